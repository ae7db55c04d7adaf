// The entry point of every test executable. Most tests embed a Java VM, whose
// threads (compiler, cleaner, the VM-output hook's callers) keep running after
// the tests end, because a VM cannot be destroyed and created again in one
// process. Running static destructors under those threads frees what they
// may still use, so the process leaves with _exit once the results are out.
//
// For the same reason the agent never gets to remove its swap and snapshot
// files, so every test process works in a temporary folder of its own:
// TMPDIR (and gtest's TEST_TMPDIR) name it, the agent, the tests' scratch
// files and the children they start (simulated VMs, java) put their files
// there, and the folder goes with everything in it before _exit.
#include <gtest/gtest.h>

#include <errno.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set while a test process owns a folder, so a process it starts from the
// same executable (a death test's re-run) works in its parent's folder
// instead of making one that nobody would remove after it dies.
const char* const OWNED_FOLDER = "KELMORANT_TEST_FOLDER";

std::string baseFolder() {
  const char* fromEnvironment = getenv("TMPDIR");
  struct stat info;
  if (fromEnvironment != nullptr && *fromEnvironment != '\0' && stat(fromEnvironment, &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return fromEnvironment;
  }
  return "/tmp";
}

std::string programName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Makes the process's folder and points TMPDIR at it; answers its path, or an
// empty string when the process uses its parent's folder or none could be
// made (the tests then run in the shared temporary folder).
std::string enterOwnFolder(const char* program) {
  if (getenv(OWNED_FOLDER) != nullptr) return std::string();
  std::string base = baseFolder();
  if (base.back() != '/') base += '/';
  const std::string pattern = base + "kelmorant-test-" + programName(program) + "-XXXXXX";
  std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
  if (mkdtemp(name.data()) == nullptr) {
    std::fprintf(stderr, "Could not create a temporary folder from %s: %s\n", pattern.c_str(),
                 std::strerror(errno));
    return std::string();
  }
  setenv("TMPDIR", name.data(), 1);
  setenv("TEST_TMPDIR", name.data(), 1);
  setenv(OWNED_FOLDER, name.data(), 1);
  return name.data();
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (remove(path) != 0) std::fprintf(stderr, "Could not remove %s: %s\n", path, std::strerror(errno));
  return 0;  // go on with the rest
}

void removeFolder(const std::string& path) {
  if (!path.empty()) nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = enterOwnFolder(argv[0]);
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  removeFolder(folder);
  std::fflush(nullptr);
  _exit(status);
}
