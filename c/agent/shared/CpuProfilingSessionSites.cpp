// The execution sites of probe events (command 79) of the CPU part.
#include <vector>

#include "shared/CSTGetExecutionSitesVistor.h"
#include "shared/CallStackTree.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/InternalMonitor.h"
#include "shared/MessageUtil.h"
#include "shared/ProfilingSession.h"
#include "shared/ThreadManager.h"

namespace {
// The prefixes of the request, up to the first that cannot be read: a cut
// request gives the sites of what arrived. The strings are new[] copies.
std::vector<char*> readPrefixes(DataReader* in) {
  std::vector<char*> prefixes;
  const int count = in->readU4(0);
  if (count < 0 && !in->getError()) MessageUtil::refusal("Prefix count %d is not valid, ignored.", count);
  for (int i = 0; i < count; ++i) {
    char* prefix = in->readString(nullptr);
    if (prefix == nullptr || in->getError()) break;
    prefixes.push_back(prefix);
  }
  return prefixes;
}
}  // namespace

void CpuProfilingSession::handleCmdGetExecutionSites(DataWriter* out, DataReader* in) {
  JNIEnv* env = out->getJNIEnv();
  // The trees of live threads change under their own events; the thread
  // monitor keeps the parts the walk visits from being freed meanwhile.
  _session->enterMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  const int level = in->readU4(0);
  std::vector<char*> prefixes = readPrefixes(in);
  if (!prefixes.empty()) {
    for (ThreadManager* thread : getThreadManagers()) {
      // A loaded thread's trees are held in the swap file: brought back for
      // the walk and dropped again, one thread at a time.
      const bool retrieved = retrieveTrees(thread);
      // A cleared record answers the shared empty tree.
      CallStackTree* tree = thread->getCallStackTree(true, false);
      if (tree != nullptr) {
        CSTGetExecutionSitesVistor visitor(&prefixes, thread, out, &_nodePool, _session, level);
        tree->depthFirstTraversal(&visitor);
      }
      if (retrieved) thread->store(nullptr);
    }
  }
  out->writeByte(0);
  _session->exitMonitor(DEAD_THREADS_MONITOR | THREAD_MONITOR, env);
  writeDescriptions(_session, out);
  for (char* prefix : prefixes) delete[] prefix;
}
