// The product is a shared library that a VM loads with dlopen; it must load
// on its own, with every symbol it uses resolved.
#include <dlfcn.h>

#include <gtest/gtest.h>

TEST(LibraryLoad, LoadsWithDlopen) {
  void* handle = dlopen(KELMORANT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_EQ(dlclose(handle), 0);
}
