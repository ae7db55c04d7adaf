#ifndef KELMORANT_SHARED_SAMPLERSESSION_H
#define KELMORANT_SHARED_SAMPLERSESSION_H

#include <jni.h>

#include <string>
#include <vector>

#include "shared/ProfilingSessionPart.h"

class DataReader;
class DataWriter;

// The sampler part of a session: thread-state counts, sampled stacks and the
// telemetry table.
class SamplerSession : public ProfilingSessionPart {
 public:
  // Fixed columns of a telemetry row, in storage and wire order.
  enum Column {
    TIME = 0,  // agent clock in units of 10 ms
    UNFILTERED_CLASSES,
    FILTERED_CLASSES,
    OBJECTS,
    ARRAYS,
    HEAP_FIGURE_1,  // kilobytes
    HEAP_FIGURE_2,
    RUNNABLE_THREADS,
    WAITING_THREADS,
    BLOCKED_THREADS,
    NET_IO_THREADS,
    FREED_OBJECTS,
    CREATED_OBJECTS,
    FIXED_COLUMNS
  };
  // Agent-clock microseconds per unit of the time column.
  static const long long TIME_UNIT_US = 10000;

  // A custom column as the Java half describes it.
  struct TelemetryDescription {
    int type;
    std::string name;
    long long value;
  };

  explicit SamplerSession(ProfilingSession* session) : ProfilingSessionPart(session) {}
  virtual ~SamplerSession() {}

  // Command 22: the telemetry record (descriptions only when the front end
  // has not had them yet), then the rows and bookmarks are emptied, so each
  // reaches the front end once. Takes the thread monitor (4).
  void handleCmdTelemetryData(DataWriter* writer);
  // Without a sampler part the answer is the empty record.
  static void handleCmdTelemetryData(SamplerSession* sampler, DataWriter* writer);
  // The telemetry record: the descriptions (or u4 0 without), the rows and
  // the bookmarks, which stay. Marks nothing as sent: a snapshot takes the
  // same record and the live front end must still get the descriptions.
  // Requires the thread monitor (4).
  void write(DataWriter* writer, bool withDescriptions);
  // Without a sampler part: no descriptions, rows, columns or bookmarks.
  static void writeEmpty(DataWriter* writer);
  // The telemetry section of a snapshot of that format version, appended to
  // what the part holds. Every counted loop ends at the first failed read
  // and no count may exceed what the reader has left; false then, with the
  // whole rows and records read so far kept.
  bool read(DataReader* reader, int version);

  // Replaces the custom descriptions by `count` new ones; the custom
  // columns follow (kept, dropped at the end, or added with 0 for the rows
  // held). The descriptions count as not sent. Takes the thread monitor (4).
  void addTelemetryDescriptions(const int* types, const char* const* names, const long long* values, int count,
                                JNIEnv* env);
  // Appends one row: the fixed values and `count` custom values, the custom
  // columns resized to `count` first (a new column gets 0 for the rows held,
  // so every column keeps one value per row). Requires the thread monitor (4).
  void appendRow(const int (&fixed)[FIXED_COLUMNS], const int* custom, int count);
  // Empties every column (the custom columns stay) and marks the
  // descriptions as not sent. Requires the thread monitor (4).
  void clearRows();

  int getRowCount() const { return static_cast<int>(_columns[TIME].size()); }
  const std::vector<int>& getColumn(int column) const { return _columns[column]; }
  const std::vector<std::vector<int>>& getCustomColumns() const { return _customColumns; }
  const std::vector<TelemetryDescription>& getTelemetryDescriptions() const { return _telemetryDescriptions; }
  bool getDescriptionsSent() const { return _descriptionsSent; }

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
  void resizeCustomColumns(int count);
  bool readBookmarks(DataReader* reader);

  std::vector<Bookmark> _bookmarks;
  std::vector<int> _columns[FIXED_COLUMNS];
  std::vector<std::vector<int>> _customColumns;
  std::vector<TelemetryDescription> _telemetryDescriptions;
  bool _descriptionsSent = false;
};

#endif
