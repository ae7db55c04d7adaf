/*
 * Runs a profiling connection over one of two transports chosen by the port: non-zero uses the
 * inherited socket code, zero pulls request frames from Java through static JNI references. In
 * both cases processComand is the dispatch point, passing the reader and writer to the session,
 * CPU and heap handlers or falling back to the base table. A false result from it ends the serving
 * loop, which is how an open connection is handed to another thread. With port zero,
 * setJavaPointers must come before establishConnection, since writer and frame loop both use that
 * environment.
 */
#include "shared/LiveCommunicator.h"

#include <signal.h>
#include <stdlib.h>

#include "shared/AgentSwitches.h"
#include "shared/Counter.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/JavaDataWriter.h"
#include "shared/JniUtil.h"
#include "shared/LiveCommunicatorHelper.h"
#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/MessageUtil.h"

LiveCommunicator::LiveCommunicator(LiveProfilingSession* session, int port)
    : SocketCommunicator(session, port),
      _commandSeen(false),
      _handOverAtParameters(false),
      _bufferReader(nullptr),
      _framesRead(0) {
  LiveCommunicatorHelper::port = port;
  if (port != 0) {
    MessageUtil::message("Listening on port: %d.", port);
  } else {
    // Port 0 exchanges whole frames with Java, so the acknowledgement is switched off.
    _acknowledge = false;
  }
}

LiveProfilingSession* LiveCommunicator::liveSession() const {
  return static_cast<LiveProfilingSession*>(_session);
}

void LiveCommunicator::setJavaPointers(JNIEnv* env, jobject javaObject) {
  _env = env;
  _javaObject = javaObject;
  // Before establishConnection there may be no writer yet; one that exists must follow the serving
  // thread, because a JNIEnv is valid only on its own thread.
  if (_writer != nullptr) {
    _writer->setJavaPointers(env, javaObject);
  }
}

void LiveCommunicator::pause(int ms) { liveSession()->sleep(ms, _env); }

bool LiveCommunicator::establishConnection() {
  if (_listenPort != 0) {
    return SocketCommunicator::establishConnection();
  }
  // Refuses before anything is allocated, and sets _closed so that the frame loop would not run.
  if (_env == nullptr) {
    MessageUtil::message("ERROR: The Java communication channel needs a Java thread.");
    _closed = true;
    return false;
  }
  _closed = false;
  _writer = new JavaDataWriter(_env, _javaObject);
  _bufferReader = new ByteArrayDataReader();
  _reader = _bufferReader;
  LiveCommunicatorHelper::initMethods(_env);
  return true;
}

bool LiveCommunicator::process() {
  if (_listenPort != 0) {
    return Communicator::process();
  }
  return processJavaBuffers();
}

// Returns true when the frames run out or the channel closes, and false only when processSingle
// asks to stop serving.
bool LiveCommunicator::processJavaBuffers() {
  JNIEnv* env = _env;
  while (!_closed && !_finished) {
    jobject buffer = env->CallStaticObjectMethod(LiveCommunicatorHelper::javaCommunicationClass,
                                                 LiveCommunicatorHelper::readCommandMethod);
    if (JniUtil::clearException(env) || buffer == nullptr) {
      return true;  // the Java half has no further frames
    }
    ++_framesRead;
    const jint length =
        env->CallNonvirtualIntMethod(buffer, LiveCommunicatorHelper::bufferClass,
                                     LiveCommunicatorHelper::limitMethod);
    // The exception is cleared before the next JNI call, and its result kept, because the length
    // is meaningless if limit() threw.
    const bool failed = JniUtil::clearException(env);
    void* address = env->GetDirectBufferAddress(buffer);
    if (failed || address == nullptr) {
      MessageUtil::message("ERROR: The Java half handed over a frame without a direct buffer.");
      env->DeleteLocalRef(buffer);
      _closed = true;
      return true;
    }
    _bufferReader->setByteArray(static_cast<const char*>(address), length);
    // An empty frame still counts in _framesRead but is skipped without ending the loop. The
    // buffer reference is released only after processSingle, which keeps the direct memory
    // reachable while the command is read.
    const bool goOn = length <= 0 || processSingle();
    // This native loop can run for the whole connection, so local references would pile up without
    // the explicit delete.
    env->DeleteLocalRef(buffer);
    if (!goOn) {
      return false;
    }
  }
  return true;
}

void LiveCommunicator::stampConnection() {
  _session->updateVmStartTime(Counter::getUsec(), true);
}

// Prefers the profiling interface and otherwise calls System.gc() through JNI, using the writer's
// environment before its own. Without either environment the request has no effect.
void LiveCommunicator::runGc() {
  if (g_profilingInterface != nullptr) {
    g_profilingInterface->RunGC();
    return;
  }
  JNIEnv* env = _writer != nullptr ? _writer->getJNIEnv() : _env;
  if (env == nullptr) {
    return;
  }
  jclass system = env->FindClass("java/lang/System");
  if (system == nullptr) {
    JniUtil::clearException(env);
    return;
  }
  jmethodID gc = env->GetStaticMethodID(system, "gc", "()V");
  if (gc != nullptr) {
    env->CallStaticVoidMethod(system, gc);
  }
  // Covers both a failed method lookup and an exception thrown by the call, so neither stays
  // pending for later JNI use.
  JniUtil::clearException(env);
  env->DeleteLocalRef(system);
}

bool LiveCommunicator::processComand(Command code) {
  // With g_jvmti11 set and g_ibm clear, earlier commands leave the start time alone and only
  // command 1 stamps it. In the other combinations the first command stamps it, and command 1 does
  // so again.
  if (!_commandSeen && !(g_jvmti11 && !g_ibm)) {
    stampConnection();
    _commandSeen = true;
  }
  // Code 91 goes straight to the base table, while 90 is handled below and an unlisted code such
  // as 60 gets there through the default case.
  if (code > 90) {
    return Communicator::processComand(code);
  }
  LiveProfilingSession* session = liveSession();
  LiveCpuProfilingSession* cpu = session->getLiveCpuProfilingSession();
  LiveHeapProfilingSession* heap = session->getLiveHeapProfilingSession();
  DataWriter* w = _writer;
  DataReader* r = _reader;
  JNIEnv* writerEnv = w->getJNIEnv();
  switch (code) {
    case 1:
      session->handleCmdSetParameters(w, r);
      stampConnection();
      _status = STATUS_PARAMETERS_SET;
      _commandSeen = true;
      // The reply has to leave before a false return ends this loop and another thread takes over
      // the connection.
      flush();
      return !_handOverAtParameters;
    case 30:
      runGc();
      return true;
    case 38:
      if (cpu) cpu->handleCmdSetRecordCpu(r);
      return true;
    case 45:
      session->handleCmdGetParameters(w);
      return true;
    case 49:
      if (heap) heap->handleCmdSetRecordAlloc(r, _env);
      return true;
    case 59:
      session->handleCmdGetVMState(w);
      return true;
    case 61:
      LiveProfiling::setThreadProfiling(r->readByte(0) != 0, writerEnv);
      return true;
    case 63:
      LiveProfiling::handleCmdHprofDump(r, w);
      return true;
    case 64:
      LiveCpuProfilingHelper::handleCmdSetTraceRecord(r);
      return true;
    case 66:
      LiveProfiling::enableTriggers(writerEnv, r->readByte(0) != 0);
      return true;
    case 67:
      LiveProfiling::handleCmdEnableTriggerGroups(r, w);
      return true;
    case 71:
      LiveCpuProfilingHelper::handleCmdSetRecordMethodStatistics(r);
      return true;
    case 73: {
      const bool on = r->readByte(0) != 0;
      // The two thresholds follow only a non-zero switch byte. They are read even without a CPU
      // session, so the reader moves past them, and are set before monitor profiling is turned on.
      if (on) {
        const int blockThreshold = r->readU4(0);
        const int waitThreshold = r->readU4(0);
        if (cpu) cpu->setMonitorThresholds(blockThreshold, waitThreshold);
      }
      LiveProfiling::setMonitorProfiling(on, _env);
      return true;
    }
    case 77:
      LiveProfiling::handleCmdGetLoadInfo(w);
      return true;
    case 87:
    case 90:
      LiveCpuProfilingHelper::handleProbeCommand(code, writerEnv, r);
      return true;
    default:
      return Communicator::processComand(code);
  }
}

void LiveCommunicator::cleanupConnection() {
  _status = STATUS_CLOSED;
  if (_listenPort != 0) {
    LiveProfiling::registerConnection(_env, false);
  }
  if (LiveProfiling::waitsForDisconnect) {
    LiveProfiling::cleanup();
  }
  LiveProfiling::shouldWakeup = true;
  // Also when the peer went first: the descriptor is closed once per connection.
  closeClientSocket();
  // A kill request wins if both flags are set, since exit does not return. Both paths first close
  // the listening socket too and stop the sampler.
  if (_killRequested || _interruptRequested) {
    realCleanupConnection();
    LiveSamplerHelper::stop(_env);
    LiveProfiling::cleanup();
    if (_killRequested) {
      MessageUtil::message("Killing process");
      exit(0);
    }
    raise(SIGINT);
  }
}
