// The telemetry table of the sampler part: custom descriptions, rows, the
// telemetry record of command 22 and of snapshots, and its reader.
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/InternalMonitor.h"
#include "shared/ProfilingSession.h"
#include "shared/ReadBounds.h"
#include "shared/SamplerSession.h"

namespace {

// The minimum sizes bound the counts read from the data: with 140 bytes left, at most 10
// descriptions of 14 bytes can follow.
const int DESCRIPTION_MIN_BYTES = 4 + 2 + 8;  // type, empty name, value
const int BOOKMARK_MIN_BYTES = 8 + 2;         // time, empty text
// The time travels as 8 bytes and the 12 other fixed columns as 4 each, 56 in all; write and read
// must agree on this.
const int ROW_FIXED_BYTES = 8 + 12 * 4;       // from format version 14 on
// Six figures up to HEAP_FIGURE_2 and four further values follow the time, 48 bytes in all.
const int OLD_ROW_BYTES = 8 + 10 * 4;         // up to version 13
const int FIRST_VERSION_WITH_DESCRIPTIONS = 14;

// Strings travel with a u2 length; a longer text is cut there.
void writeText(DataWriter* writer, const std::string& text) {
  const size_t length = text.size() > 0xFFFF ? 0xFFFF : text.size();
  writer->writeString(text.data(), static_cast<int>(length));
}

// A counted string read whole, or false.
bool readText(DataReader* reader, std::string* text) {
  // The array returned here is freed on both paths; delete[] accepts null.
  char* read = reader->readString(nullptr);
  if (reader->getError()) {
    delete[] read;
    return false;
  }
  *text = read != nullptr ? read : "";
  delete[] read;
  return true;
}

// Whether `count` items of `minBytes` each can follow; 64-bit, since a row
// with many custom columns is long (see countFits for readers of unknown
// length).
bool bytesFit(DataReader* reader, int count, long long minBytes) {
  if (count < 0) return false;
  const int available = reader->available();
  // A reader that reports 0 or 1 byte is not held to the count; the row loop then ends at its
  // first failed read.
  if (available <= 1) return true;
  // With 100 custom columns a row takes 456 bytes, so 10,000,000 rows would need 4,560,000,000,
  // more than 32 bits hold.
  return static_cast<long long>(count) * minBytes <= available;
}

}  // namespace

// Columns are matched by position: going from 3 to 2 drops the last one with its values, and the
// others keep theirs.
void SamplerSession::resizeCustomColumns(int count) {
  if (count < 0) count = 0;
  // A new column gets 0 for every row already held.
  _customColumns.resize(static_cast<size_t>(count), std::vector<int>(_columns[TIME].size(), 0));
}

void SamplerSession::addTelemetryDescriptions(const int* types, const char* const* names, const long long* values,
                                              int count, JNIEnv* env) {
  if (count < 0) count = 0;
  // Descriptions, columns and the sent flag change under one hold of the monitor, so a telemetry
  // answer sees either the old set or the new one.
  _session->enterMonitor(THREAD_MONITOR, env);
  _telemetryDescriptions.clear();
  for (int i = 0; i < count; ++i) {
    const char* name = names[i] != nullptr ? names[i] : "";
    _telemetryDescriptions.push_back(TelemetryDescription{types[i], name, values[i]});
  }
  resizeCustomColumns(count);
  _descriptionsSent = false;
  _session->exitMonitor(THREAD_MONITOR, env);
}

void SamplerSession::appendRow(const int (&fixed)[FIXED_COLUMNS], const int* custom, int count) {
  if (custom == nullptr || count < 0) count = 0;
  // Must precede the pushes, because the padding follows the present row count. With 5 rows held a
  // new column gets 5 zeros and then its value as the sixth; after the TIME push it would end up
  // one too long.
  resizeCustomColumns(count);
  for (int c = 0; c < FIXED_COLUMNS; ++c) _columns[c].push_back(fixed[c]);
  for (int c = 0; c < count; ++c) _customColumns[static_cast<size_t>(c)].push_back(custom[c]);
}

// Bookmarks are left alone, and the custom columns remain as empty vectors, so later records still
// state their number.
void SamplerSession::clearRows() {
  for (std::vector<int>& column : _columns) column.clear();
  for (std::vector<int>& column : _customColumns) column.clear();
  _descriptionsSent = false;
}

void SamplerSession::write(DataWriter* writer, bool withDescriptions) {
  if (withDescriptions) {
    writer->writeU4(static_cast<int>(_telemetryDescriptions.size()));
    for (const TelemetryDescription& description : _telemetryDescriptions) {
      writer->writeU4(description.type);
      writeText(writer, description.name);
      writer->writeJLong(description.value);
    }
  } else {
    writer->writeU4(0);
  }
  const size_t rows = _columns[TIME].size();
  writer->writeU4(static_cast<int>(rows));
  writer->writeU4(static_cast<int>(_customColumns.size()));
  for (size_t row = 0; row < rows; ++row) {
    // Widened before the multiplication: 150 units give 1,500,000 microseconds, but in 32 bits the
    // product would overflow above 214,748 units, about 36 minutes.
    writer->writeJLong(static_cast<long long>(_columns[TIME][row]) * TIME_UNIT_US);
    for (int c = TIME + 1; c < FIXED_COLUMNS; ++c) writer->writeU4(_columns[c][row]);
    for (const std::vector<int>& column : _customColumns) writer->writeU4(column[row]);
  }
  writeBookmarks(writer, false);
}

void SamplerSession::writeEmpty(DataWriter* writer) {
  for (int i = 0; i < 4; ++i) writer->writeU4(0);
}

void SamplerSession::handleCmdTelemetryData(DataWriter* writer) {
  JNIEnv* env = writer->getJNIEnv();
  _session->enterMonitor(THREAD_MONITOR, env);
  // Read and set within the same hold of the monitor, so descriptions replaced by another thread
  // cannot be marked as sent unseen.
  const bool withDescriptions = !_descriptionsSent;
  write(writer, withDescriptions);
  if (withDescriptions) _descriptionsSent = true;
  // Emptied here and not through clearRows, which would mark the descriptions as unsent and repeat
  // them in every answer.
  for (std::vector<int>& column : _columns) column.clear();
  for (std::vector<int>& column : _customColumns) column.clear();
  _bookmarks.clear();
  _session->exitMonitor(THREAD_MONITOR, env);
}

void SamplerSession::handleCmdTelemetryData(SamplerSession* sampler, DataWriter* writer) {
  if (sampler == nullptr) {
    writeEmpty(writer);
    return;
  }
  sampler->handleCmdTelemetryData(writer);
}

bool SamplerSession::read(DataReader* reader, int version) {
  const bool withDescriptions = version >= FIRST_VERSION_WITH_DESCRIPTIONS;
  if (withDescriptions) {
    const int count = reader->readU4(0);
    if (reader->getError() || !countFits(reader, count, DESCRIPTION_MIN_BYTES)) return false;
    // Gathered in a local list, so a failure halfway leaves the part's former descriptions in
    // place.
    std::vector<TelemetryDescription> descriptions;
    for (int i = 0; i < count; ++i) {
      TelemetryDescription description{reader->readU4(0), std::string(), 0};
      if (!readText(reader, &description.name)) return false;
      description.value = reader->readJLong(0);
      if (reader->getError()) return false;
      descriptions.push_back(description);
    }
    _telemetryDescriptions = descriptions;
  }
  const int rows = reader->readU4(0);
  const int customCount = withDescriptions ? reader->readU4(0) : 0;
  if (reader->getError() || customCount < 0) return false;
  // Even without rows a column count beyond the bytes left is damage, and
  // each column costs memory.
  if (!countFits(reader, customCount, 4)) return false;
  const long long rowBytes = (withDescriptions ? ROW_FIXED_BYTES : OLD_ROW_BYTES) + 4LL * customCount;
  if (!bytesFit(reader, rows, rowBytes)) return false;
  // Done before the loop so that the columns exist even when the record has no rows.
  if (withDescriptions) resizeCustomColumns(customCount);
  std::vector<int> custom(static_cast<size_t>(withDescriptions ? customCount : 0));
  for (int row = 0; row < rows; ++row) {
    // Zeroed because older rows carry no value for BLOCKED_THREADS, NET_IO_THREADS and
    // CREATED_OBJECTS.
    int fixed[FIXED_COLUMNS] = {};
    // The division drops what is below one unit: 1,509,999 becomes 150 and would be written again
    // as 1,500,000.
    fixed[TIME] = static_cast<int>(reader->readJLong(0) / TIME_UNIT_US);
    for (int c = UNFILTERED_CLASSES; c <= HEAP_FIGURE_2; ++c) fixed[c] = reader->readU4(0);
    if (withDescriptions) {
      for (int c = RUNNABLE_THREADS; c <= CREATED_OBJECTS; ++c) fixed[c] = reader->readU4(0);
    } else {
      // Older rows held fewer thread counts and one figure no longer kept.
      fixed[WAITING_THREADS] = reader->readU4(0);
      fixed[RUNNABLE_THREADS] = reader->readU4(0);
      fixed[FREED_OBJECTS] = reader->readU4(0);
      // Read only to move past it, so that the next row starts at the right byte.
      reader->readU4(0);
    }
    for (int& value : custom) value = reader->readU4(0);
    if (reader->getError()) return false;
    // For an older version custom is empty and its data() may be null, which appendRow takes as no
    // custom values.
    appendRow(fixed, custom.data(), static_cast<int>(custom.size()));
  }
  return readBookmarks(reader);
}

// Adds to the bookmarks already held; those read before a failure stay.
bool SamplerSession::readBookmarks(DataReader* reader) {
  const int count = reader->readU4(0);
  if (reader->getError() || !countFits(reader, count, BOOKMARK_MIN_BYTES)) return false;
  for (int i = 0; i < count; ++i) {
    Bookmark bookmark{reader->readJLong(0), std::string()};
    if (!readText(reader, &bookmark.text)) return false;
    _bookmarks.push_back(bookmark);
  }
  return true;
}
