/*
 * Runs the request loop of a connection: run establishes it when needed, process repeats
 * processSingle, and processSingle takes one frame through size vote, acknowledgement, checksum
 * and dispatch to processComand. _closed and _finished end the loop, after which run cleans up; a
 * false result from a command leaves the connection open instead. The loop looks at both flags
 * only between frames, so a command that calls finish still gets its complete reply. Writer and
 * reader must be in place before process starts.
 */
#include "shared/Communicator.h"

#include <errno.h>
#include <time.h>

#include "shared/ClassProfilingSession.h"
#include "shared/Counter.h"
#include "shared/Crc32.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/HeapProfilingSession.h"
#include "shared/Heapdump.h"
#include "shared/MessageUtil.h"
#include "shared/ProfilingSession.h"
#include "shared/SamplerSession.h"

namespace {

// These three codes are handled in processSingle before any size field is read; they never reach
// processComand.
const int CLOSE_CODE = 0;
const int BYTE_ORDER_CODE = 2;
const int VERSION_CODE = 76;
const int IDENTIFIER_WIDTH = 8;  // bytes of an identity on the wire

}  // namespace

// Writer and reader start out null; flush and writerFailed tolerate a null writer, while the frame
// code uses both unchecked.
Communicator::Communicator(ProfilingSession* session)
    : _finished(false),
      _killRequested(false),
      _interruptRequested(false),
      _closed(false),
      _listenFailed(false),
      _acknowledge(true),
      _status(STATUS_WAITING),
      _env(nullptr),
      _javaObject(nullptr),
      _writer(nullptr),
      _reader(nullptr),
      _session(session) {}

Communicator::~Communicator() {
  delete _writer;
  // During a dispatch _reader points at the member _payloadReader, which must not be deleted.
  if (_reader != &_payloadReader) {
    delete _reader;
  }
}

void Communicator::run() {
  // With STATUS_PARAMETERS_SET already set, establishConnection is skipped and serving goes on
  // over the existing connection.
  if (_status != STATUS_PARAMETERS_SET && !establishConnection()) {
    cleanupConnection();
    return;
  }
  if (!process()) {
    return;  // the connection stays open for the thread that continues it
  }
  // Any other status stays as it was, for whoever polls it.
  if (_status == STATUS_PARAMETERS_SET) {
    _status = STATUS_CLOSED;
  }
  cleanupConnection();
}

bool Communicator::process() {
  while (!_closed && !_finished) {
    if (!processSingle()) {
      return false;
    }
  }
  return true;
}

void Communicator::flush() {
  if (_writer != nullptr) {
    _writer->flush();
  }
}

void Communicator::pause(int ms) {
  // Splits into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
  struct timespec remaining = {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in remaining, so the retry sleeps only the rest;
  // any other error ends the wait.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

bool Communicator::writerFailed() const { return _writer != nullptr && _writer->getError(); }

void Communicator::writeReplyHeader(Command code, int requestId) {
  _writer->writeJLong(_session->getVmStartTime());
  _writer->writeU4(code);
  _writer->writeJLong(Counter::getUsec());
  _writer->writeU4(requestId);
}

void Communicator::writeEndOfReply() { _writer->writeID64(END_OF_REPLY); }

bool Communicator::processSingle() {
  const Command code = _reader->readU4(0);
  const int requestId = _reader->readU4(0);
  // A failed read yields the default 0, the same value as CLOSE_CODE; both end the connection
  // without a reply.
  if (_reader->getError() || code == CLOSE_CODE) {
    _closed = true;
    return endOfFrame();
  }
  if (code == BYTE_ORDER_CODE) {
    writeReplyHeader(code, requestId);
    _writer->writeU4(IDENTIFIER_WIDTH);
    // The known value 1 in eight bytes shows the receiver the byte order of identities.
    _writer->writeID64(1);
    flush();
    return endOfFrame();
  }
  if (code == VERSION_CODE) {
    writeReplyHeader(code, requestId);
    _writer->writeString(_session->getInfoString2() != nullptr ? _session->getInfoString2() : "");
    _writer->writeByte(0);
    flush();
    return endOfFrame();
  }

  const int s1 = _reader->readS4(0);
  const int s2 = _reader->readS4(0);
  const int s3 = _reader->readS4(0);
  if (_reader->getError()) {
    _closed = true;  // the peer left in the middle of the frame
    return endOfFrame();
  }
  int size = 0;
  // On disagreement size is not used: the frame is abandoned before its checksum is read.
  const bool sizesAgree = chooseSize(s1, s2, s3, &size);
  if (!sizesAgree) {
    if (s1 != s2 && s1 != s3 && s2 != s3) {
      MessageUtil::message("comm error: 3 different command sizes %d %d %d", s1, s2, s3);
    } else {
      // Two copies agree here but the value is out of range; the expression repeats the vote to
      // log the agreed value.
      MessageUtil::message("comm error: bad command size %d", s1 == s2 || s1 == s3 ? s1 : s2);
    }
    pause(BAD_FRAME_PAUSE_MS);
  }
  // The acknowledgement, 1 for bad and 0 for good, goes out before recover starts skipping input,
  // so the peer learns of the rejection first.
  if (!acknowledge(!sizesAgree) || !sizesAgree) {
    if (!sizesAgree) {
      recover();
    }
    return endOfFrame();
  }

  char* payload = nullptr;
  if (!readPayload(size, &payload)) {
    return endOfFrame();
  }
  const bool goOn = dispatch(code, requestId, payload, size);
  delete[] payload;
  // Skips endOfFrame and leaves _closed untouched, since the connection is to stay open for its
  // next user. The payload is already released.
  if (!goOn) {
    return false;
  }
  return endOfFrame();
}

// Majority vote over the three copies: 40, 7, 40 gives 40, and 40, 7, 7 gives 7. With 7, 8, 9
// nothing is stored. An agreed value is stored even when the range check then fails.
bool Communicator::chooseSize(int s1, int s2, int s3, int* size) {
  if (s1 == s2 || s1 == s3) {
    *size = s1;
  } else if (s2 == s3) {
    *size = s2;
  } else {
    return false;
  }
  return *size >= 0 && *size <= MAX_PAYLOAD_SIZE;
}

// Sends the acknowledgement byte (socket mode only); false when the
// connection failed meanwhile.
bool Communicator::acknowledge(bool bad) {
  // Without acknowledgements there is nothing to send, so even a bad frame returns true here;
  // callers therefore test their own bad flag as well.
  if (!_acknowledge) {
    return true;
  }
  _writer->writeByte(bad ? 1 : 0);
  flush();
  return !writerFailed();
}

bool Communicator::readPayload(int size, char** buffer) {
  // The checksum precedes the payload on the wire and is read even when the size is 0.
  const unsigned int received = static_cast<unsigned int>(_reader->readU4(0));
  char* payload = size > 0 ? new char[size] : nullptr;
  if (size > 0) {
    _reader->readFully(payload, size);
  }
  if (_reader->getError()) {
    delete[] payload;
    _closed = true;  // a frame cut short is never dispatched
    return false;
  }
  // Stays 0 for an empty payload, so such a frame passes only with a received checksum of 0.
  unsigned int computed = 0;
  if (size > 0) {
    unsigned int state;
    clearCRC32(&state);
    addCrc32b(&state, payload, size);
    getCRC32(&computed, &state);
  }
  const bool bad = computed != received;
  if (bad) {
    MessageUtil::message("comm error: crcs don't match %d %d", static_cast<int>(received),
                         static_cast<int>(computed));
    pause(BAD_FRAME_PAUSE_MS);
  }
  // The buffer is handed over only on the success path below; every failing path frees it here or
  // above.
  if (!acknowledge(bad) || bad) {
    delete[] payload;
    if (bad) {
      recover();
    }
    return false;
  }
  *buffer = payload;
  return true;
}

void Communicator::recover() {
  MessageUtil::message("trying to recover\n");
  if (!_acknowledge) {
    return;  // the Java half hands over one frame per buffer: nothing to skip
  }
  int zeros = 0;
  while (true) {
    const unsigned char byte = _reader->readByte(0);
    // A failed read would return the default 0 forever, so this check is what ends the loop.
    // endOfFrame, which runs next, then marks the connection closed.
    if (_reader->getError()) {
      return;
    }
    if (byte == 0) {
      ++zeros;
    } else if (byte == 1 && zeros > RECOVERY_ZEROS) {
      return;
    }
  }
}

bool Communicator::dispatch(Command code, int requestId, char* payload, int size) {
  writeReplyHeader(code, requestId);
  // Sends the header before the handler runs, so the front end sees it even while a command takes
  // long.
  flush();
  DataReader* connectionReader = _reader;
  _payloadReader.setByteArray(payload, size);
  // Confines the handler to its own payload: reading too much fails on this reader and cannot eat
  // into the next frame.
  _reader = &_payloadReader;
  const int refusalsBefore = MessageUtil::refusalsOfThisThread();
  const bool goOn = processComand(code);
  // The handler read past the payload and went on with default values; the
  // log says so once, unless the handler refused the request itself.
  if (_payloadReader.getError() && MessageUtil::refusalsOfThisThread() == refusalsBefore) {
    MessageUtil::refusal("comm error: command %d needs more than its %d bytes", code, size);
  }
  // Must be restored before endOfFrame, which judges the connection by _reader; a payload read too
  // far does not close it.
  _reader = connectionReader;
  // The caller deletes the payload next, so the reader must not keep pointing at it.
  _payloadReader.setByteArray(nullptr, 0);
  // Written for unknown codes and stopping commands too, so the peer can find the end of each
  // dispatched reply.
  writeEndOfReply();
  flush();
  return goOn;
}

bool Communicator::endOfFrame() {
  if (!_closed) {
    flush();
  }
  // Turns a stream failure into _closed, which stops the loop in process. The result is true even
  // then, because false is reserved for leaving the connection open.
  if (_closed || writerFailed() || _reader->getError()) {
    _closed = true;
  }
  return true;
}

// A command whose session part is null generally writes nothing, leaving a reply of header and
// trailer. _reader is the payload reader at this point, so handlers take their arguments from r in
// the order they were sent.
bool Communicator::processComand(Command code) {
  ProfilingSession* s = _session;
  CpuProfilingSession* cpu = s->getCpuProfilingSession();
  HeapProfilingSession* heap = s->getHeapProfilingSession();
  ClassProfilingSession* classes = s->getClassProfilingSession();
  Heapdump* heapdump = s->getHeapdump();
  SamplerSession* sampler = s->getSamplerSession();
  DataWriter* w = _writer;
  DataReader* r = _reader;
  switch (code) {
    case 3:
      if (heap) heap->handleCmdHeapUsage(w, r);
      break;
    case 4:
      if (heap) heap->handleCmdTotalHeapUsage(w, r);
      break;
    case 7:
      if (heapdump) heapdump->handleCmdHeapDump(w, r);
      break;
    case 9:
      if (cpu) cpu->handleCmdExpandInvocationNode(w, r);
      break;
    case 10:
      if (cpu) cpu->handleCmdExpandHotspotNode(w, r);
      break;
    case 11:
      if (cpu) cpu->handleCmdThreadDescriptions(w);
      break;
    case 13:
      if (heapdump) heapdump->handleCmdHeapDumpDataAllocations(w, r);
      break;
    case 20:
      if (heapdump) heapdump->handleCmdHeapDumpDataExpandAllocationNode(w, r);
      break;
    case 21:
      if (heapdump) heapdump->handleCmdHeapDumpCreateDataSet(w, r);
      break;
    case 22:
      SamplerSession::handleCmdTelemetryData(sampler, w);
      break;
    case 23:
      // Only sets a flag; dispatch still completes this reply before the loop ends.
      finish();
      break;
    case 24:
      if (heap) heap->handleCmdAllocationUpdate(w, r);
      break;
    case 25:
      if (heap) heap->handleCmdExpandAllocationNode(w, r);
      break;
    case 32:
      s->handleCmdSaveSnapshot(w, r);
      break;
    case 34:
      if (classes) classes->handleCmdSetViewFilter(r, _env);
      break;
    case 35:
      if (cpu) cpu->handleCmdMonitorUsageHistory(w, r);
      break;
    case 36:
      if (cpu) cpu->handleCmdMonitorUsageCurrent(w, r);
      break;
    case 37:
      if (cpu) cpu->handleCmdMonitorUsageStats(w, r);
      break;
    case 41:
      if (cpu) cpu->handleCmdInvocationTreeUpdate(w, r);
      break;
    case 42:
      if (cpu) cpu->handleCmdHotspotTreeUpdate(w, r);
      break;
    case 44:
      s->handleCmdGetState(w, r);
      break;
    case 46:
      _killRequested = true;
      finish();
      break;
    case 48:
      _interruptRequested = true;
      finish();
      break;
    case 50:
      if (cpu) cpu->handleCmdMethodGraph(w, r);
      break;
    case 51:
      if (heap) heap->handleCmdAllocationHotspotTreeUpdate(w, r);
      break;
    case 52:
      if (heap) heap->handleCmdExpandAllocationHotspotNode(w, r);
      break;
    case 53:
      if (heapdump) heapdump->handleCmdHeapDumpDataAllocationHotspots(w, r);
      break;
    case 57:
      if (cpu) cpu->handleCmdAnnotationHotspotUpdate(w, r);
      break;
    case 60:
      if (classes) {
        classes->writeMethodDescriptions(w, true, false);
        classes->writeClassDescriptions(w, true);
      }
      break;
    case 62:
      if (cpu) cpu->writeProbeDescriptions(w, false);
      break;
    case 65:
      if (cpu) cpu->handleCmdGetTraces(w);
      break;
    case 72:
      if (cpu) cpu->handleCmdGetMethodStatistics(w);
      break;
    case 74: {
      const bool flag = r->readByte(0) != 0;
      if (cpu) cpu->handleCmdThreadDump(w, flag);
      break;
    }
    case 75:
      if (cpu) cpu->handleCmdGetMonitorId(w, r);
      break;
    case 78: {
      void* id = r->readID(nullptr);
      // A 0 byte answers both a missing heap dump and a hotspot that was not written.
      if (heapdump == nullptr || !heapdump->writeAllocationHotspot(w, id)) {
        w->writeByte(0);
      }
      break;
    }
    case 79:
      if (cpu) cpu->handleCmdGetExecutionSites(w, r);
      break;
    case 85:
      if (cpu) cpu->handleCmdGetProbeTupleData(w, r);
      break;
    case 86:
      if (cpu) cpu->handleCmdGetProbeTelemetryData(w, r);
      break;
    default:
      break;  // no data
  }
  return true;
}
