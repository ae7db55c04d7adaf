// The method graph (command 50) of the CPU part.
#include "shared/CSTMethodGraphVistor.h"
#include "shared/CallStackTree.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/ProfilingSession.h"
#include "shared/ThreadStateMode.h"

namespace {
const int MAP_CAPACITY = 11;
const float LOAD_FACTOR = 0.75f;
}  // namespace

// The parameters are read first because reading them brings the displayed tree up to date. One
// walk over that tree then fills both maps, and the answer is written from them: edges, methods,
// descriptions.
void CpuProfilingSession::handleCmdMethodGraph(DataWriter* out, DataReader* in) {
  RequestState& state = _treeRequest;
  readCpuUpdateParameters(in, out->getJNIEnv(), state, false);
  CSTMethodGraphVistor::EdgeMap edges(MAP_CAPACITY, LOAD_FACTOR);
  CSTMethodGraphVistor::MethodMap methods(MAP_CAPACITY, LOAD_FACTOR);
  // Waiting, blocked and net-I/O times of nested calls overlap their
  // callers', so only outermost invocations count there.
  const bool countOutermostOnly = state.mode != ThreadStateMode::RUNNABLE && state.mode != ThreadStateMode::ALL_STATES;
  CSTMethodGraphVistor visitor(countOutermostOnly, &edges, &methods);
  CallStackTree* tree = state.getDisplayedTree();
  // Without a tree both maps stay empty, and the answer is just the two end bytes and the
  // descriptions.
  if (tree != nullptr) tree->depthFirstTraversal(&visitor);

  ContentMapIterator<MethodGraphEdge, MethodGraphEdge*>* edgeIt = edges.getHMIterator();
  while (edgeIt->hasNext()) {
    MethodGraphEdge* edge = edgeIt->next();
    edge->write(out);
  }
  delete edgeIt;
  edges.clear();
  // This zero separates the two lists: what follows it is read as methods, each led by a 1.
  out->writeByte(0);

  PHMIterator<MethodGraphNodeData, void*> methodIt(&methods);
  while (methodIt.hasNext()) {
    MethodGraphNodeData* data = methodIt.next();
    out->writeByte(1);
    out->writeID(data->method);
    out->writeJLong(data->totalTime);
    out->writeJLong(data->selfTime);
    out->writeU4(static_cast<int>(data->count));
  }
  methods.clear();
  out->writeByte(0);
  // This comes last, so that it can cover the methods named by the IDs written above.
  _session->writeNewDescriptions(out);
}
