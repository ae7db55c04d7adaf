#ifndef KELMORANT_SHARED_CSTGETEXECUTIONSITESVISTOR_H
#define KELMORANT_SHARED_CSTGETEXECUTIONSITESVISTOR_H

#include <vector>

#include "shared/CSTVisitor.h"
#include "shared/InstancePool.h"

class CallStackTree;
class DataWriter;
class ProfilingSession;
class ThreadManager;

// Writes, for each probe node of a thread's tree whose name starts with one
// of the prefixes, a site: u1 1, the thread's ID, the prefix and the call
// chain from the root down to the node as a view update, at the given
// aggregation level. Descends below probe nodes, so nested ones count too.
class CSTGetExecutionSitesVistor : public CSTVisitor {
 public:
  CSTGetExecutionSitesVistor(const std::vector<char*>* prefixes, ThreadManager* thread, DataWriter* out,
                             InstancePool<CallStackTree>* pool, ProfilingSession* session, int level)
      : _prefixes(prefixes), _thread(thread), _out(out), _pool(pool), _session(session), _level(level) {}

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree* node) override { (void)node; }

 private:
  static bool isProbeNode(const CallStackTree* node);
  // A fresh root with the values of the tree's root and one child per node
  // from the top-level ancestor down to the node itself.
  CallStackTree* buildChain(const CallStackTree* node);
  void writeSite(const char* prefix, CallStackTree* chain);

  const std::vector<char*>* _prefixes;
  ThreadManager* _thread;
  DataWriter* _out;
  InstancePool<CallStackTree>* _pool;
  ProfilingSession* _session;
  int _level;
  std::vector<const CallStackTree*> _path;  // reused between sites
};

#endif
