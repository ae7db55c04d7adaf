#ifndef KELMORANT_SHARED_SAMPLERSESSION_H
#define KELMORANT_SHARED_SAMPLERSESSION_H

#include <string>
#include <vector>

#include "shared/ProfilingSessionPart.h"

class DataWriter;

// The sampler part of a session: thread-state counts, sampled stacks and the
// telemetry table.
class SamplerSession : public ProfilingSessionPart {
 public:
  explicit SamplerSession(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~SamplerSession() {}

  // Command 22: the new telemetry rows.
  void handleCmdTelemetryData(DataWriter* writer) { (void)writer; }

  // A bookmark at the agent clock's present time (-1 when the clock fails)
  // with a copy of the text (null: empty). Requires the thread monitor (4).
  void addBookmark(const char* text);
  // The bookmark list: u4 count, then per bookmark jlong time and string
  // text, in the order they were added; with take the list is emptied, so
  // each bookmark reaches the front end once. Requires the thread monitor (4).
  void writeBookmarks(DataWriter* writer, bool take);
  // Without a sampler part the list is the empty one.
  static void writeBookmarks(SamplerSession* sampler, DataWriter* writer, bool take);

 private:
  struct Bookmark {
    long long time;  // agent-clock microseconds, -1 when unknown
    std::string text;
  };
  std::vector<Bookmark> _bookmarks;
};

#endif
