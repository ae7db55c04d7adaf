/*
 * Encodes the one-byte request and decodes a reply whose leading status decides which fields
 * follow it on the wire. Printing switches on that same status, so fields it does not select keep
 * their defaults and are not shown.
 */
#include "frontend/answers/SaveSnapshot.h"

namespace frontend {

std::vector<uint8_t> SaveSnapshotAnswer::request(bool byPath) {
  return WireWriter().u1(byPath ? 1 : 0).bytes();
}

std::optional<SaveSnapshotAnswer> SaveSnapshotAnswer::read(WireReader& in) {
  SaveSnapshotAnswer a;
  a.status = in.u4();
  if (a.status == 1) {
    const int64_t length = in.s8();
    // Checked before the cast, since a negative length would become a huge size_t.
    if (in.failed() || length < 0 || length > kMaxStreamBytes) return std::nullopt;
    a.stream = in.bytes(static_cast<size_t>(length));
  } else if (a.status == 2) {
    a.path = in.string();
    a.keepTempSnapshots = in.u1() != 0;
  } else if (a.status != 0) {
    return std::nullopt;
  }
  if (in.failed()) return std::nullopt;
  return a;
}

void SaveSnapshotAnswer::print(std::ostream& out) const {
  switch (status) {
    case 1:
      out << "snapshot stream: " << stream.size() << " bytes\n";
      break;
    case 2:
      out << "snapshot file: " << path << (keepTempSnapshots ? " (kept by the agent)" : "") << "\n";
      break;
    default:
      out << "no snapshot\n";
      break;
  }
}

}  // namespace frontend
