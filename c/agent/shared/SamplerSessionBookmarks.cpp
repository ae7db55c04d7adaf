// The bookmarks of the sampler part.
#include "shared/DataWriter.h"
#include "shared/RecordingClock.h"
#include "shared/SamplerSession.h"

void SamplerSession::addBookmark(const char* text) {
  _bookmarks.push_back(Bookmark{RecordingClock::now(), text != nullptr ? text : ""});
}

void SamplerSession::writeBookmarks(DataWriter* writer, bool take) {
  writer->writeU4(static_cast<int>(_bookmarks.size()));
  for (const Bookmark& bookmark : _bookmarks) {
    writer->writeJLong(bookmark.time);
    // A string travels with a u2 length; a longer text is cut there.
    const size_t length = bookmark.text.size() > 0xFFFF ? 0xFFFF : bookmark.text.size();
    writer->writeString(bookmark.text.data(), static_cast<int>(length));
  }
  if (take) _bookmarks.clear();
}

void SamplerSession::writeBookmarks(SamplerSession* sampler, DataWriter* writer, bool take) {
  if (sampler == nullptr) {
    writer->writeU4(0);
    return;
  }
  sampler->writeBookmarks(writer, take);
}
