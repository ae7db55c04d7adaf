#include "shared/WriterHandles.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "shared/DataWriter.h"

namespace {

// Few writers are out at once (one per command that calls into Java), so a
// list serves.
std::recursive_mutex s_lock;
std::vector<DataWriter*> s_handedOut;

}  // namespace

jlong WriterHandles::handOut(DataWriter* writer) {
  std::lock_guard<std::recursive_mutex> guard(s_lock);
  s_handedOut.push_back(writer);
  return static_cast<jlong>(reinterpret_cast<intptr_t>(writer));
}

void WriterHandles::withdraw(DataWriter* writer) {
  std::lock_guard<std::recursive_mutex> guard(s_lock);
  for (size_t i = s_handedOut.size(); i > 0; --i) {
    if (s_handedOut[i - 1] == writer) {
      s_handedOut.erase(s_handedOut.begin() + static_cast<long>(i - 1));
      return;
    }
  }
}

bool WriterHandles::append(jlong handle, const void* bytes, int length) {
  // Held while writing, so that the writer cannot be withdrawn meanwhile.
  std::lock_guard<std::recursive_mutex> guard(s_lock);
  for (DataWriter* writer : s_handedOut) {
    if (static_cast<jlong>(reinterpret_cast<intptr_t>(writer)) == handle) {
      writer->writeBuffered(bytes, length);
      writer->flush();
      return true;
    }
  }
  return false;
}
