/*
 * Lets recorder tests run without a VM, on clocks they set themselves, and shows the resulting
 * call trees and stacks as short strings. ManualClocks replaces the time sources while it exists,
 * and Methods owns the class and method records that tree nodes point to, so it has to outlive the
 * use of those trees. The clock values are static: creating a second ManualClocks resets the time
 * for the first as well.
 */
#include "CpuTestSupport.h"

#include <cstring>
#include <sstream>

#include "shared/LiveProfiling.h"
#include "shared/RecordingClock.h"

namespace cputest {

long long ManualClocks::s_now = 0;
long long ManualClocks::s_cpuNanos = 0;

long long ManualClocks::now_() { return s_now; }
jlong ManualClocks::cpuTime_() { return s_cpuNanos; }

// The interface table starts out zeroed and gets a single function, so code under test that calls
// another JVMPI function through it would hit a null pointer. The previous table is remembered for
// the destructor.
ManualClocks::ManualClocks() : _jvmpi(), _previousJvmpi(g_profilingInterface) {
  s_now = 1000000;
  s_cpuNanos = 0;
  RecordingClock::setSource(&ManualClocks::now_);
  _jvmpi.GetCurrentThreadCpuTime = &ManualClocks::cpuTime_;
  g_profilingInterface = &_jvmpi;
}

ManualClocks::~ManualClocks() {
  RecordingClock::setSource(nullptr);
  // The global would otherwise keep pointing into this destroyed object.
  g_profilingInterface = _previousJvmpi;
}

TestSession::TestSession() {
  SessionConfig* config = new SessionConfig();
  config->instrumentationType = 2;
  config->timeType = 1;
  _session.setSessionConfig(config);
}

Methods::~Methods() {
  // Methods first: a class's pseudo records belong to the method list.
  _methods.clear();
  _classes.clear();
}

ClassData* Methods::classOf(const std::string& className, int kind) {
  // The kind counts only when the class is first created; a later call with another kind returns
  // the existing record unchanged.
  for (auto& existing : _classes) {
    if (className == existing->getClassName()) return existing.get();
  }
  _classes.emplace_back(new ClassData(className.c_str(), kind));
  return _classes.back().get();
}

// "demo.Shop.serve" gives the method "serve" of "demo.Shop", while a bare "serve" belongs to the
// class "Test". Asking again returns the same record, so tests can compare pointers.
MethodDesc* Methods::get(const std::string& qualified) {
  const size_t dot = qualified.rfind('.');
  const std::string className = dot == std::string::npos ? "Test" : qualified.substr(0, dot);
  const std::string methodName = dot == std::string::npos ? qualified : qualified.substr(dot + 1);
  ClassData* owner = classOf(className);
  for (auto& existing : _methods) {
    if (existing->getClassData() == owner && methodName == existing->getMethodName()) return existing.get();
  }
  _methods.emplace_back(new MethodDesc(owner, methodName.c_str(), static_cast<int>(methodName.size()), "()V", 3,
                                       nullptr, nullptr));
  return _methods.back().get();
}

MethodDesc* Methods::filtered(const std::string& qualified) {
  MethodDesc* method = get(qualified);
  // The flag stays on the shared record, so a later get with this name returns the filtered method
  // too.
  method->isFiltered = true;
  return method;
}

// Gives a class one record for itself and one for its package, both under the cumulation class.
// For "demo.Shop" these are "demo.Shop" and "demo"; a later "demo.Cart" gets its own class record
// but shares "demo".
void Methods::addPseudoMethods(ClassData* classData) {
  const std::string className = classData->getClassName();
  const size_t dot = className.rfind('.');
  const std::string packageName = dot == std::string::npos ? "" : className.substr(0, dot);
  _methods.emplace_back(new MethodDesc(&_cumulation, className.c_str(), static_cast<int>(className.size()), "()V",
                                       3, nullptr, nullptr));
  classData->classMethodDesc = _methods.back().get();
  for (auto& existing : _methods) {
    // The owner check keeps a real method that happens to have the package's name from being
    // taken, and the last condition excludes the class record added just above.
    if (existing->getClassData() == &_cumulation && packageName == existing->getMethodName() &&
        existing.get() != classData->classMethodDesc) {
      classData->packageMethodDesc = existing.get();
      return;
    }
  }
  _methods.emplace_back(new MethodDesc(&_cumulation, packageName.c_str(), static_cast<int>(packageName.size()),
                                       "()V", 3, nullptr, nullptr));
  classData->packageMethodDesc = _methods.back().get();
}

std::string nameOf(const CallStackTree* node) {
  const MethodDesc* method = node->getMethodDesc();
  // A node without a method is the root only if it has no parent; further down it shows as "0".
  if (method == nullptr) return node->getParent() == nullptr ? "root" : "0";
  if (method == CallStackTree::unrecordedMarker()) return "1";
  return method->getMethodName();
}

namespace {

void renderInto(std::ostringstream& out, const CallStackTree* node, bool withLines, bool withValues) {
  out << nameOf(node);
  if (withLines) out << ':' << node->getLineNumber();
  if (withValues) out << '(' << node->getSecondValue() << ',' << node->getValue() << ')';
  if (!node->hasChildren()) return;
  out << '[';
  // Children appear in list order, unsorted, so that order is part of the expected text, as in
  // "root(0,0)[b(1,5) a(2,7)]".
  for (const CallStackTree* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (child != node->getFirstChild()) out << ' ';
    renderInto(out, child, withLines, withValues);
  }
  out << ']';
}

}  // namespace

std::string render(const CallStackTree* node, bool withLines, bool withValues) {
  std::ostringstream out;
  renderInto(out, node, withLines, withValues);
  return out.str();
}

CallStackTree* newRoot(InstancePool<CallStackTree>* pool) {
  CallStackTree* root = pool->getInstance();
  root->initialize(nullptr, nullptr, nullptr, 0);
  return root;
}

CallStackTree* path(CallStackTree* node, const std::vector<MethodDesc*>& methods,
                    InstancePool<CallStackTree>* pool) {
  // Existing children are reused, so two paths with a common beginning share those nodes. An empty
  // list returns the starting node.
  for (MethodDesc* method : methods) node = node->getOrAddChild(method, 0, pool);
  return node;
}

RecorderTest::RecorderTest() { newThread(); }

// The recorder was built on the session, so it goes first.
RecorderTest::~RecorderTest() { thread_.reset(); }

LiveThreadManager* RecorderTest::newThread() {
  // Destroys the previous recorder, so pointers from an earlier call are no longer valid.
  thread_.reset(new LiveThreadManager(session_.get(), nullptr, nullptr));
  thread_->setInstrumentationRecord(true);
  return thread_.get();
}

std::string RecorderTest::frames() const {
  std::string text;
  // Frames occupy slots 1 to the depth inclusive; slot 0 is not shown, and a depth of 0 gives an
  // empty text.
  for (int i = 1; i <= thread_->getDepth(); ++i) {
    if (!text.empty()) text += ' ';
    text += thread_->getFrameStack()[i]->getMethodName();
  }
  return text;
}

}  // namespace cputest
