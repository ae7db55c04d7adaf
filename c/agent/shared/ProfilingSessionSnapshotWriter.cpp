// The snapshot writer of the session: the stream is built in a plain
// temporary file, so that the section table can be rewritten in place once
// every section is known, and only then streamed into its destination (a
// reply, a gzip file).
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <string>

#include "shared/AgentSwitches.h"
#include "shared/ClassProfilingSession.h"
#include "shared/Counter.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataWriter.h"
#include "shared/FileDataWriter.h"
#include "shared/HeapProfilingSession.h"
#include "shared/Heapdump.h"
#include "shared/MessageUtil.h"
#include "shared/ProfilingSession.h"
#include "shared/ProfilingSessionHelper.h"
#include "shared/SamplerSession.h"
#include "shared/TempFile.h"
#include "shared/TempFileCopy.h"

namespace {

const int MAGIC = static_cast<int>(0xCAFED00Du);
const int SECTION_COUNT = 7;
const int IDENTIFIER_WIDTH = 8;   // bytes of every identity this agent writes
const int CPU_ONLY_METHOD = 5;    // collection method in a CPU-only header
const int VEDRASK_METHOD = 4;     // collection method of a Java-half recording

// Section indexes.
const int CLASS_SECTION = 0;
const int HEAP_SECTION = 1;
const int ALLOCATION_TREE_SECTION = 2;
const int CPU_SECTION = 3;
const int HEAP_DUMP_SECTION = 4;
const int TELEMETRY_SECTION = 5;
const int JAVA_SECTION = 6;

// The Java part's temporary file and the Java half's save calls are one per
// process: builds of the front end's command and of the Java half's save
// natives take turns.
std::mutex s_buildLock;

// Empty forms of the sections whose parts do not write their own yet; each
// reads back as "nothing recorded".

// Heap section: the live and the collected class-statistics lists ended at
// once, no live-object data, no requested collected and live trees.
void writeEmptyHeapSection(DataWriter* writer) {
  for (int i = 0; i < 5; ++i) writer->writeByte(0);
}

// Allocation tree of the heap dump: no tree.
void writeEmptyAllocationTreeSection(DataWriter* writer) { writer->writeByte(0); }

// CPU section of a session without CPU part: no probe descriptions, no CPU
// data, no threads, three empty monitor-entry lists, no object and no raw
// monitors, no call traces, both monitor thresholds 0.
void writeEmptyCpuSection(DataWriter* writer, int collectionMethod) {
  writer->writeU4(0);
  writer->writeByte(g_vedraskRecording ? 0 : 1);
  writer->writeU4(g_vedraskRecording ? VEDRASK_METHOD : collectionMethod);
  writer->writeByte(0);
  for (int i = 0; i < 3; ++i) writer->writeU4(0);
  writer->writeByte(0);
  writer->writeByte(0);
  for (int i = 0; i < 3; ++i) writer->writeU4(0);
}

// Telemetry section: the whole record with its descriptions; rows and
// bookmarks stay for the front end. Requires the thread monitor (4).
void writeTelemetrySection(DataWriter* writer, SamplerSession* sampler) {
  if (sampler == nullptr) {
    SamplerSession::writeEmpty(writer);
    return;
  }
  sampler->write(writer, true);
}

// Heap-dump section: no captured dump waits for the front end, so the body
// stays empty.
struct SectionEntry {
  long long length = 0;  // of the body, the magic not counted
  long long offset = 0;  // of the magic
  unsigned int crc = 0;  // of the body
};

// One stream under construction in its temporary file.
class SnapshotBuild {
 public:
  SnapshotBuild() : _file(nullptr), _writer(nullptr), _tablePosition(0), _length(0) {}
  ~SnapshotBuild() { discard(); }
  SnapshotBuild(const SnapshotBuild&) = delete;
  SnapshotBuild& operator=(const SnapshotBuild&) = delete;

  bool create(JNIEnv* env, jobject javaObject) {
    if (TempFile::directory().empty()) {
      MessageUtil::message(
          "Could not get temp file name. Please check your TMP and TMPDIR environment variables.");
      return false;
    }
    _file = TempFile::open("kms", 0600, "w+b", &_path);
    if (_file == nullptr) {
      MessageUtil::message(
          "Could not create temp file %s.  Please check your TMP and TMPDIR environment "
          "variables.",
          TempFile::pattern("kms").c_str());
      return false;
    }
    _writer = new FileDataWriter(env, javaObject, _file);
    return true;
  }

  FileDataWriter* writer() const { return _writer; }

  void writeEmptyTable() {
    _tablePosition = _writer->getPos();
    for (int i = 0; i < SECTION_COUNT; ++i) writeEntry(SectionEntry());
  }

  // The magic, then a fresh checksum for the body.
  void beginSection(int index) {
    _sections[index].offset = _writer->getPos();
    _writer->writeU4(MAGIC);
    _writer->resetCRC32();
  }

  void endSection(int index) {
    SectionEntry& entry = _sections[index];
    entry.crc = _writer->getCRC32();
    entry.length = _writer->getPos() - entry.offset - 4;
  }

  // Notes the stream's length and rewrites the table; false after logging.
  bool finish() {
    _length = _writer->getPos();
    if (_writer->getError()) {
      MessageUtil::message("Could not write temp file %s. Maybe your disk is full.", _path.c_str());
      MessageUtil::message("Please check your TMP and TMPDIR environment variables.");
      return false;
    }
    if (_writer->seek(_tablePosition, SEEK_SET) != 0) {
      MessageUtil::message(
          "Could not seek tmp file. Please check your TMP and TMPDIR environment variables.");
      return false;
    }
    for (int i = 0; i < SECTION_COUNT; ++i) writeEntry(_sections[i]);
    _writer->flush();
    if (_writer->getError()) {
      MessageUtil::message(
          "Could not write temp file %s. Please check your TMP and TMPDIR environment variables.",
          _path.c_str());
      return false;
    }
    if (_writer->seek(0, SEEK_SET) != 0) {
      MessageUtil::message("ERROR: Could not seek tmp file.");
      return false;
    }
    return true;
  }

  // By path: the file stays for the front end, which only reads it.
  void handOnByPath(DataWriter* out) {
    // The descriptor, not the name: the mode goes to the file this build made.
    if (_file != nullptr) fchmod(fileno(_file), TempFile::FRONT_END_MODE);
    closeFile();
    out->writeU4(2);
    out->writeString(_path.c_str());
    out->writeByte(ProfilingSessionHelper::keepTempSnapshots ? 1 : 0);
    _path.clear();
  }

  // The stream's bytes, after the status and length unless offline; false
  // when the copy fell short.
  bool handOnBytes(DataWriter* out, bool offline) {
    if (!offline) {
      out->writeU4(1);
      out->writeJLong(_length);
    }
    return TempFileCopy::toWriter(_file, _length, out);
  }

  const std::string& path() const { return _path; }

  // Closes the file; removes it unless temporary snapshots are kept or it
  // was handed on by path.
  void discard() {
    closeFile();
    if (!_path.empty() && !ProfilingSessionHelper::keepTempSnapshots) remove(_path.c_str());
    _path.clear();
  }

 private:
  void writeEntry(const SectionEntry& entry) {
    _writer->writeJLong(entry.length);
    _writer->writeJLong(entry.offset);
    _writer->writeU4(static_cast<int>(entry.crc));
  }

  void closeFile() {
    delete _writer;
    _writer = nullptr;
    if (_file != nullptr) fclose(_file);
    _file = nullptr;
  }

  FILE* _file;
  std::string _path;
  FileDataWriter* _writer;
  long _tablePosition;
  long long _length;
  SectionEntry _sections[SECTION_COUNT];
};

}  // namespace

void ProfilingSession::writeHeader(DataWriter* writer, bool cpuOnly) {
  JNIEnv* env = writer->getJNIEnv();
  writer->writeU4(MAGIC);
  writer->writeU4(_protocolVersion);
  writeFlagsAndInfo(writer);
  writer->writeU4(getAllocTreeRecordingType());
  writer->writeJLong(Counter::getUsec());
  writer->writeU4(IDENTIFIER_WIDTH);
  writer->writeJLong(_vmStartTime);
  writer->writeByte(isAllUrls() ? 1 : 0);
  int method = getCallTreeCollectionMethod();
  if (cpuOnly) {
    method = CPU_ONLY_METHOD;
  } else if (g_vedraskRecording) {
    method = VEDRASK_METHOD;
  }
  writer->writeU4(method);
  writer->writeU4(getExceptionalCap());
  writer->writeU4(getExceptionalTimeType());
  writer->writeByte(isArrayAllocations() ? 1 : 0);
  writer->writeJLong(static_cast<long long>(time(nullptr)));
  writer->writeJLong(_vmStartTimeSeconds);
  writer->writeJLong(getVmIdentifier(env));
}

bool ProfilingSession::write(DataWriter* out, bool byPath, bool offline, bool cpuOnly,
                             bool savePayloads, jobjectArray payloadNames) {
  std::lock_guard<std::mutex> oneBuild(s_buildLock);
  JNIEnv* env = out->getJNIEnv();
  prepareSnapshot(env);
  SnapshotBuild build;
  if (!build.create(env, out->getJavaObject())) {
    out->writeU4(0);
    return false;
  }
  FileDataWriter* w = build.writer();
  ProfilingSessionHelper::startJavaPart(env, cpuOnly, payloadNames);
  writeHeader(w, cpuOnly);
  enterMonitor(ALL_MONITORS, env);
  build.writeEmptyTable();
  if (!cpuOnly) {
    build.beginSection(HEAP_SECTION);
    if (_heapProfilingSession != nullptr) {
      _heapProfilingSession->write(w);
    } else {
      writeEmptyHeapSection(w);
    }
    build.endSection(HEAP_SECTION);
    build.beginSection(ALLOCATION_TREE_SECTION);
    if (_heapdump != nullptr) {
      _heapdump->writeAllocationTree(w);
    } else {
      writeEmptyAllocationTreeSection(w);
    }
    build.endSection(ALLOCATION_TREE_SECTION);
  }
  exitMonitor(ALL_MONITORS, env);
  ProfilingSessionHelper::savePayloads(env, savePayloads);

  build.beginSection(CPU_SECTION);
  if (_cpuProfilingSession != nullptr) _cpuProfilingSession->writeWithoutMonitors(w);
  enterMonitor(ALL_MONITORS, env);
  if (_cpuProfilingSession != nullptr) {
    _cpuProfilingSession->write(w);
  } else {
    writeEmptyCpuSection(w, getCallTreeCollectionMethod());
  }
  build.endSection(CPU_SECTION);
  build.beginSection(CLASS_SECTION);
  if (_classProfilingSession != nullptr) {
    _classProfilingSession->write(w);
  } else {
    // No registry: no classes, no methods, no filters.
    w->writeByte(0);
    w->writeByte(0);
    w->writeU4(0);
    w->writeByte(0);
  }
  build.endSection(CLASS_SECTION);
  if (!cpuOnly) {
    build.beginSection(HEAP_DUMP_SECTION);
    // The dump file while the front end has not fetched it; else empty.
    if (_heapdump != nullptr) _heapdump->write(w);
    build.endSection(HEAP_DUMP_SECTION);
    build.beginSection(TELEMETRY_SECTION);
    writeTelemetrySection(w, _samplerSession);
    build.endSection(TELEMETRY_SECTION);
  }
  exitMonitor(ALL_MONITORS, env);
  build.beginSection(JAVA_SECTION);
  ProfilingSessionHelper::finishJavaPart(w);
  build.endSection(JAVA_SECTION);

  if (!build.finish()) {
    out->writeU4(0);
    return false;
  }
  if (byPath) {
    if (ProfilingSessionHelper::keepTempSnapshots) {
      MessageUtil::message("Keeping temp snapshot %s", build.path().c_str());
    }
    build.handOnByPath(out);
    return true;
  }
  const bool whole = build.handOnBytes(out, offline);
  if (whole && ProfilingSessionHelper::keepTempSnapshots) {
    MessageUtil::message("Keeping temp snapshot %s", build.path().c_str());
  }
  build.discard();
  return whole;
}
