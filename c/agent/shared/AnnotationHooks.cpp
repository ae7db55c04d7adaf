// Probe, trigger and exceptional-method hooks: which hooks of the table apply
// to a class, and the code that reports a hooked method's entry (with its
// arguments), its results and its exceptions to the agent's Java callee.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dravencorc/bytecode/AbstractInstruction_dv.h"
#include "dravencorc/bytecode/BytecodePools_dv.h"
#include "dravencorc/bytecode/CodeInsertion_dv.h"
#include "dravencorc/bytecode/DescriptorHelper_dv.h"
#include "dravencorc/bytecode/ImmediateByteInstruction_dv.h"
#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"
#include "dravencorc/bytecode/SimpleInstruction_dv.h"
#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/io/ByteCodeWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"
#include "shared/AgentSwitches.h"
#include "shared/AnnotationInstrumentation.h"
#include "shared/AnnotationMethod.h"
#include "shared/HashMap.h"
#include "shared/Instrumenter.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"
#include "shared/SessionConfig.h"

using namespace dravencor;

namespace {

const int NOP = 0;
const int ACONST_NULL = 1;
const int ICONST_0 = 3;
const int BIPUSH = 16;
const int SIPUSH = 17;
const int LDC_W = 19;
const int ALOAD_0 = 42;
const int AASTORE = 83;
const int DUP = 89;
const int DUP2 = 92;
const int IRETURN = 172;
const int RETURN = 177;
const int INVOKESTATIC = 184;
const int ANEWARRAY = 189;
const int WIDE = 196;
const int ATHROW = 191;
const int ACC_STATIC = 0x0008;
const int ACC_ABSTRACT = 0x0400;
const int MAX_STACK = 65535;
// Enough for the deepest entry code, which starts on an empty stack: six identity values, the
// argument array, its duplicate, an index and a two-slot long or double make 11.
const int MIN_HOOKED_STACK = 15;
const int STACK_GROWTH = 10;
// Must equal the byte size of what createFinallyInstructions builds: dup 1, hook id 3, aconst_null
// 1, two nops 2, three names 9, object 1, invokestatic 3, athrow 1.
const int CATCH_ALL_SIZE = 21;
const int FLAG_OUTER = 2;
const int FLAG_NOT_POSSIBLE = 4;
const int FLAG_SUBSTRING = 8;
const int FLAG_ONLY_TRANSFORMER = 16;
const int FLAG_NEVER_TRANSFORMER = 32;
const int JDBC = -1;
const int SERVLET = -4;
const int TRIGGER = -7;
const int EXCEPTIONAL = -8;
const int FILE_PROBE = -10;
const int PROCESS_PROBE = -12;
const int FILE_AND_PROCESS = -30;
const int TRIGGER_LIKE = -31;
const int THREAD_INTERCEPTOR = -6;
// Bounds the index into the session's switches: ids -1 to -127 read entries 1 to 127.
const int LOWEST_BUILT_IN = -127;

const char* const CALLEE = "com/kelmorant/agent/InstrumentationCallee";
const char* const WRAPPER = "com/kelmorant/agent/util/PrimitiveWrapper";
const char* const AGENT_PACKAGE = "com/kelmorant/agent/";
const char* const ENTER_NAME = "__kelmorant_annotationEnterMethod";
const char* const EXIT_NAME = "__kelmorant_annotationExitMethod";
const char* const ENTER_BOXED =
    "(ILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;[Ljava/lang/Object;)V";
const char* const EXIT_OBJECT =
    "(Ljava/lang/Object;ILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V";
const char* const ENTER_INT =
    "(ILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;I)V";
const char* const EXIT_INT =
    "(IILjava/lang/Class;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V";
const char* const JDBC_SKIPPED[] = {"java/", "javax/", "com/sun/xml/", "com/sun/org/", "com/sun/java/help/"};

typedef AnnotationInstrumentation::AnnotationTask Task;

bool startsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// These types occupy one slot as an int in the JVM, so a plain iload can fetch any of them.
bool isIntLike(char type) { return type == 'B' || type == 'C' || type == 'I' || type == 'S' || type == 'Z'; }
bool isPrimitive(char type) { return isIntLike(type) || type == 'D' || type == 'F' || type == 'J'; }

// Null while no session exists; isEnabled then treats every switch as off.
const SessionConfig* config() {
  LiveProfilingSession* session = Instrumenter::liveProfilingSession;
  return session != nullptr ? session->getSessionConfig() : nullptr;
}

// The hooked method's parameter and result types, read once; a descriptor
// that cannot be read leaves `valid` false.
struct Signature {
  std::vector<char> parameters;
  char result = 0;
  bool valid = false;

  Signature(const char* descriptor, int length) {
    const char* end = descriptor + length;
    // The shortest descriptor is "()V", three characters.
    if (length < 3 || descriptor[0] != '(') return;
    const char* p = descriptor + 1;
    // The reader passes over characters it does not know: they are refused first.
    while (p < end && *p != ')') {
      if (std::strchr("BCDFIJSZL[", *p) == nullptr) return;
      const char type = DescriptorHelper::getNextParameterType(&p, end, nullptr);
      if (type == 0) return;
      parameters.push_back(type);
    }
    // Here p is at the closing bracket or at the end; the result type has to follow it.
    if (p + 1 >= end || std::strchr("BCDFIJSZVL[", p[1]) == nullptr) return;
    result = DescriptorHelper::getNextParameterType(&p, end, nullptr);
    valid = result != 0 && p == end;
  }
};

// What one class's hooks share: the callee's four Methodrefs (added with
// the class's first hook) and the wrappers of primitive values.
struct ClassHooks {
  ClassFile* cf;
  int enterBoxed = 0;
  int enterInt = 0;
  int exitObject = 0;
  int exitInt = 0;

  explicit ClassHooks(ClassFile* file) : cf(file) {}
  void addCalleeRefs() {
    // Index 0 is never a valid constant pool entry, so a zero here means that the references have
    // not been added yet.
    if (enterBoxed != 0) return;
    enterBoxed = ConstantPoolUtil::addConstantMethodrefInfo(cf, CALLEE, ENTER_NAME, ENTER_BOXED);
    exitObject = ConstantPoolUtil::addConstantMethodrefInfo(cf, CALLEE, EXIT_NAME, EXIT_OBJECT);
    enterInt = ConstantPoolUtil::addConstantMethodrefInfo(cf, CALLEE, ENTER_NAME, ENTER_INT);
    exitInt = ConstantPoolUtil::addConstantMethodrefInfo(cf, CALLEE, EXIT_NAME, EXIT_INT);
  }
};

// Instruction sequences with their byte size.
class Sequence {
 public:
  // The list comes from a pool and belongs to the sequence until take() hands it to the caller.
  Sequence() : list(instructionVectorPool.getInstance()) {}
  InstructionVector* take() {
    InstructionVector* taken = list;
    list = nullptr;
    return taken;
  }
  // Cleans up a sequence that was given up half built, as when createInitInstructions returns
  // false. After take() there is nothing left to free.
  ~Sequence() {
    if (list == nullptr) return;
    for (AbstractInstruction* instruction : *list) instruction->freeInstance();
    instructionVectorPool.freeInstance(list);
  }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  void simple(int opcode) { add(SimpleInstruction::getInstance(opcode), 1); }
  void shortOperand(int opcode, int operand) { add(ImmediateShortInstruction::getInstance(opcode, operand), 3); }
  // A hook id: sipush when it fits 16 bits, else an Integer constant.
  void hookId(ClassFile* cf, int id) {
    // Both forms take three bytes, which keeps the catch-all handler at its fixed size whatever
    // the id. Id 70000, for example, does not fit sipush and becomes an ldc_w of a constant.
    if (id >= -32768 && id <= 32767) {
      shortOperand(SIPUSH, id);
    } else {
      shortOperand(LDC_W, ConstantPoolUtil::addConstantIntegerInfo(cf, id));
    }
  }
  // A count or index (never negative): bipush up to 127, else sipush.
  void small(int value) {
    // The bipush operand is a signed byte: 128 would be pushed as -128.
    if (value <= 127) {
      add(ImmediateByteInstruction::getInstance(BIPUSH, false, value), 2);
    } else {
      shortOperand(SIPUSH, value);
    }
  }
  // A load from a local-variable slot; beyond 255 behind a wide prefix.
  void load(int opcode, int slot) {
    // The prefix counts as an instruction of its own with one byte, and the load then carries a
    // two-byte index. Slot 300 therefore takes 1 + 3 = 4 bytes, slot 5 only 2.
    const bool wide = slot > 255;
    if (wide) simple(WIDE);
    add(ImmediateByteInstruction::getInstance(opcode, wide, slot), wide ? 3 : 2);
  }
  int size() const { return bytes; }

 private:
  void add(AbstractInstruction* instruction, int length) {
    list->push_back(instruction);
    bytes += length;
  }
  InstructionVector* list;
  int bytes = 0;
};

// Everything the hook of one method pushes.
struct HookSite {
  // Held by reference, like the signature below, so a site must not outlive the ClassHooks and
  // Signature it was made from.
  ClassHooks& hooks;
  int id;
  int classString;
  int nameString;
  int descriptorString;
  bool instance;
  bool constructor;
  const Signature& signature;
};

// Gives 0, no valid pool index, for a type that is not primitive; callers test the type before
// they use the result.
int wrapperRef(ClassFile* cf, char type) {
  switch (type) {
    case 'B': return ConstantPoolUtil::addConstantMethodrefInfo(cf, WRAPPER, "__kelmorant_wrap", "(B)Ljava/lang/Byte;");
    case 'C':
      return ConstantPoolUtil::addConstantMethodrefInfo(cf, WRAPPER, "__kelmorant_wrap", "(C)Ljava/lang/Character;");
    case 'D': return ConstantPoolUtil::addConstantMethodrefInfo(cf, WRAPPER, "__kelmorant_wrap", "(D)Ljava/lang/Double;");
    case 'F': return ConstantPoolUtil::addConstantMethodrefInfo(cf, WRAPPER, "__kelmorant_wrap", "(F)Ljava/lang/Float;");
    case 'I':
      return ConstantPoolUtil::addConstantMethodrefInfo(cf, WRAPPER, "__kelmorant_wrap", "(I)Ljava/lang/Integer;");
    case 'J': return ConstantPoolUtil::addConstantMethodrefInfo(cf, WRAPPER, "__kelmorant_wrap", "(J)Ljava/lang/Long;");
    case 'S': return ConstantPoolUtil::addConstantMethodrefInfo(cf, WRAPPER, "__kelmorant_wrap", "(S)Ljava/lang/Short;");
    case 'Z':
      return ConstantPoolUtil::addConstantMethodrefInfo(cf, WRAPPER, "__kelmorant_wrap", "(Z)Ljava/lang/Boolean;");
    default: return 0;
  }
}

// The hook id, the Class (null), the three names and the object.
void pushIdentity(Sequence& s, const HookSite& site, bool objectIsThis) {
  s.hookId(site.hooks.cf, site.id);
  s.simple(ACONST_NULL);
  s.shortOperand(LDC_W, site.classString);
  s.shortOperand(LDC_W, site.nameString);
  s.shortOperand(LDC_W, site.descriptorString);
  s.simple(objectIsThis ? ALOAD_0 : ACONST_NULL);
}

// The entry call; false when the task type names a slot without an int.
bool createInitInstructions(Sequence& s, const HookSite& site, int type) {
  // On entry to a constructor, slot 0 still holds an uninitialised object, which the verifier does
  // not allow as an argument; null is passed instead.
  pushIdentity(s, site, site.instance && !site.constructor);
  const std::vector<char>& parameters = site.signature.parameters;
  // The task type selects what is reported: below -1 all arguments boxed in an Object array, -1
  // the constant int 0, and from 0 up the one int parameter found at that slot, counted without
  // the receiver.
  if (type < -1) {
    s.small(static_cast<int>(parameters.size()));
    s.shortOperand(ANEWARRAY, ConstantPoolUtil::getConstantClassInfo(site.hooks.cf, "java/lang/Object"));
    // Slot 0 holds the receiver of an instance method, so its parameters start at 1.
    int slot = site.instance ? 1 : 0;
    for (size_t i = 0; i < parameters.size(); ++i) {
      const char parameter = parameters[i];
      // Each round leaves the array on the stack: aastore consumes the duplicate, the index and
      // the value.
      s.simple(DUP);
      s.small(static_cast<int>(i));
      // Copied first because getLoadOpcode moves slot on to the next parameter, and the order in
      // which the arguments of load are evaluated is not fixed.
      const int at = slot;
      s.load(Instrumenter::getLoadOpcode(parameter, slot), at);
      // An Object array takes references only, so a primitive goes through its wrapper before it
      // is stored.
      if (isPrimitive(parameter)) s.shortOperand(INVOKESTATIC, wrapperRef(site.hooks.cf, parameter));
      s.simple(AASTORE);
    }
    s.shortOperand(INVOKESTATIC, site.hooks.enterBoxed);
    return true;
  }
  if (type == -1) {
    s.simple(ICONST_0);
  } else {
    // For an instance method "(JI)V" with type 2, wanted is 3: the long starts at slot 1 and fills
    // two slots, so the int sits at slot 3 and iload 3 is generated.
    const int wanted = type + (site.instance ? 1 : 0);
    int slot = site.instance ? 1 : 0;
    bool found = false;
    for (char parameter : parameters) {
      const int at = slot;
      // Called only for its effect on slot; the opcode is not needed here.
      Instrumenter::getLoadOpcode(parameter, slot);
      if (at == wanted) {
        found = isIntLike(parameter);
        break;
      }
    }
    // Reached when the slot holds another type, lies past the last parameter or is the second half
    // of a long or double. Nothing but the identity has been generated then, and the caller
    // discards it.
    if (!found) return false;
    s.load(21, wanted);  // iload
  }
  s.shortOperand(INVOKESTATIC, site.hooks.enterInt);
  return true;
}

// Before a return: the result (ints as they are, other primitives boxed,
// null for void) and the identity, to the exit call.
InstructionVector* createReturnInstructions(const HookSite& site) {
  Sequence s;
  const char result = site.signature.result;
  bool asInt = false;
  if (result == 'V') {
    s.simple(ACONST_NULL);
  } else if (result == 'I') {
    s.simple(DUP);
    asInt = true;
  } else if (result == 'J' || result == 'D') {
    // A long or double fills two stack slots, so it takes dup2 to copy; the wrapper call then
    // turns the copy into one reference.
    s.simple(DUP2);
    s.shortOperand(INVOKESTATIC, wrapperRef(site.hooks.cf, result));
  } else {
    s.simple(DUP);
    if (isPrimitive(result)) s.shortOperand(INVOKESTATIC, wrapperRef(site.hooks.cf, result));
  }
  // Unlike at entry, a constructor passes its object here: by the time it returns, the object has
  // been initialised.
  pushIdentity(s, site, site.instance);
  s.shortOperand(INVOKESTATIC, asInt ? site.hooks.exitInt : site.hooks.exitObject);
  return s.take();
}

// The catch-all handler (21 bytes): the exception to the exit call, thrown on.
InstructionVector* createFinallyInstructions(const HookSite& site) {
  Sequence s;
  // The exit call consumes the copy, and the original exception remains for athrow.
  s.simple(DUP);
  s.hookId(site.hooks.cf, site.id);
  s.simple(ACONST_NULL);
  // The two nops are part of the size that CATCH_ALL_SIZE announces to CodeInsertion::apply and to
  // the exception table. Without them both would be off by two bytes.
  s.simple(NOP);
  s.simple(NOP);
  s.shortOperand(LDC_W, site.classString);
  s.shortOperand(LDC_W, site.nameString);
  s.shortOperand(LDC_W, site.descriptorString);
  s.simple(site.instance && !site.constructor ? ALOAD_0 : ACONST_NULL);
  s.shortOperand(INVOKESTATIC, site.hooks.exitObject);
  s.simple(ATHROW);
  return s.take();
}

// Takes an explicit length, so the characters need no terminator; null gives an empty string.
std::string text(const char* chars, int length) {
  return chars != nullptr ? std::string(chars, static_cast<size_t>(length)) : std::string();
}

// One hook into the method's code; false when it was refused or the code
// could not take it (the method stays as it was).
bool addHook(CodeAttribute* code, MethodInfo* method, const char* className, ClassHooks& hooks, int id, int type,
             const Signature& signature) {
  const std::string name = text(method->getName(), method->getNameLength());
  const std::string descriptor = text(method->getSignature(), method->getSignatureLength());
  // The class file stores the stack depth in 16 bits. With a growth of 10, a method at 65525 is
  // still accepted and one at 65526 is refused.
  if (code->getMaxStack() > MAX_STACK - STACK_GROWTH) return false;
  char* bytes = nullptr;
  const int length = code->getCode(&bytes);
  InstructionVector* list = ByteCodeReader::readByteCodeWithPlaceholder(bytes, length);
  if (list == nullptr) return false;
  // Entry 0 of the list is the placeholder, so fewer than two entries means that there is no
  // instruction to hook.
  if (list->size() < 2) {
    releaseInstructionList(list);
    return false;
  }
  const bool constructor = name == "<init>";
  const HookSite site{hooks,
                      id,
                      ConstantPoolUtil::addConstantStringInfo(hooks.cf, className),
                      ConstantPoolUtil::addConstantStringInfo(hooks.cf, name.c_str()),
                      ConstantPoolUtil::addConstantStringInfo(hooks.cf, descriptor.c_str()),
                      (method->getAccessFlags() & ACC_STATIC) == 0,
                      constructor,
                      signature};
  Sequence entry;
  // A refusal has to come before any insertion is planned: the code is untouched at this point,
  // and only the list needs releasing, since entry frees its own instructions. Constants already
  // added stay in the pool.
  if (!createInitInstructions(entry, site, type)) {
    releaseInstructionList(list);
    MessageUtil::message("WARNING: The probe %d is not added to %s.%s%s: its parameter %d is no int.", id, className,
                         name.c_str(), descriptor.c_str(), type);
    return false;
  }
  // Remembered for the exception table step at the end, when the entry code has long been handed
  // over.
  const int entrySize = entry.size();
  CodeInsertionVector* insertions = codeInsertionVectorPool.getInstance();
  // Position 0 is the placeholder ahead of the first real instruction, which puts this code at the
  // method's entry.
  insertions->push_back(CodeInsertion::getInstance(0, entry.take(), nullptr, false));
  // Starts behind the placeholder. Insertions are appended in rising position, which the look at
  // the last one below relies on.
  for (size_t i = 1; i < list->size(); ++i) {
    const int opcode = (*list)[i]->getOpcode();
    // Opcodes 172 to 177 are the six return instructions, from ireturn to the plain return; each
    // of them gets its own copy of the exit code.
    if (opcode >= IRETURN && opcode <= RETURN) {
      insertions->push_back(CodeInsertion::getInstance(static_cast<int>(i), createReturnInstructions(site), nullptr,
                                                       true));
    }
  }
  // A constructor gets entry and return hooks only: an exception that leaves it is not reported.
  if (!constructor) {
    const int last = static_cast<int>(list->size()) - 1;
    InstructionVector* pre = nullptr;
    // A method usually ends in a return, which then has exit code planned at this same position.
    // That insertion is replaced by one that carries both, the exit code before the instruction
    // and the handler after it. The entry insertion cannot match, since last is at least 1 and its
    // position is 0.
    if (insertions->back()->getPosition() == last) {
      CodeInsertion* planned = insertions->back();
      insertions->pop_back();
      // Has to be done before planned is freed, because it reads the instructions from it.
      pre = CodeInsertion::mergeInstructions(planned->getPreInstructions(), nullptr);
      planned->freeInstance();
    }
    insertions->push_back(CodeInsertion::getInstance(last, pre, createFinallyInstructions(site), true));
  }
  int error = CodeInsertion::OK;
  // The handler size is passed as 0 for a constructor because no handler was planned for it.
  InstructionVector* rewritten =
      CodeInsertion::apply(list, insertions, code, method, constructor ? 0 : CATCH_ALL_SIZE, -1, error);
  longInstructionVectorPool.freeInstance(list);
  const bool hooked = rewritten != nullptr && error == CodeInsertion::OK;
  if (hooked) {
    char* newCode = nullptr;
    const int newLength = ByteCodeWriter::writeByteCode(&newCode, rewritten);
    code->setCode(newCode, newLength);
    // A stack depth of 2 grows to 12 and is lifted to 15; a depth of 8 becomes 18. The growth
    // covers what exit code puts on top of the method's own values, at most seven slots for a
    // boxed result and the identity.
    const int raised = code->getMaxStack() + STACK_GROWTH;
    code->setMaxStack(raised > MIN_HOOKED_STACK ? raised : MIN_HOOKED_STACK);
    // Type annotations on code refer to bytecode offsets and local-variable ranges, which no
    // longer fit once instructions have been inserted.
    code->removeAttributeWithName("RuntimeVisibleTypeAnnotations");
    code->removeAttributeWithName("RuntimeInvisibleTypeAnnotations");
    if (!constructor) {
      // Needs the rewritten list, so it has to run before the release below.
      Instrumenter::addFinallyHandlerToExceptionTable(hooks.cf, code, rewritten, entrySize, CATCH_ALL_SIZE);
    }
  }
  if (rewritten != nullptr) releaseInstructionList(rewritten);
  CodeInsertion::releaseInsertions(insertions);
  return hooked;
}

// The key is made of method name and descriptor only. Methods of unrelated classes therefore find
// the same tasks, and isEnabled has to sort them out by class name. Null means that no task names
// this method.
std::vector<Task>* tasksOf(MethodInfo* method) {
  AnnotationInstrumentation::AnnotationMethod key;
  key.setNames(method->getName(), method->getNameLength(), method->getSignature(), method->getSignatureLength());
  return AnnotationInstrumentation::annotationMethodMap->get(&key);
}

void warnNoBody(const char* className, const std::string& name) {
  MessageUtil::message("*******************************************************************");
  MessageUtil::message("WARNING: %s.%s", className, name.c_str());
  MessageUtil::message("could not be instrumented because it contains no method body.");
  MessageUtil::message("Triggers and probes are not available for this method.");
  MessageUtil::message("*******************************************************************");
}

}  // namespace

// Decides in two stages. The first part tests what is fixed for the task, the class and the
// agent's environment; with possible set, passing it is enough. The rest asks whether the hook is
// wanted under the current session settings, so a task can be possible without being enabled.
bool AnnotationInstrumentation::isEnabled(const AnnotationTask& task, const char* className, bool possible,
                                          bool fromTransformer) {
  if (g_ibm && (task.id == FILE_PROBE || task.id == FILE_AND_PROCESS)) return false;
  if ((task.flags & FLAG_ONLY_TRANSFORMER) != 0 && !fromTransformer) return false;
  if ((task.flags & FLAG_NEVER_TRANSFORMER) != 0 && fromTransformer) return false;
  // A task without a class name applies to every class. With the substring flag, "Http" matches
  // "com/x/HttpClient"; without it the names must be equal. A null class name matches no named
  // task.
  if (task.className != nullptr) {
    const bool matches = (task.flags & FLAG_SUBSTRING) != 0
                             ? className != nullptr && std::strstr(className, task.className) != nullptr
                             : className != nullptr && std::strcmp(className, task.className) == 0;
    if (!matches) return false;
  }
  if (g_attach && task.id == FILE_PROBE) return false;
  if (possible) return true;
  // A JDBC task that names no class would match by method alone, so classes under these prefixes
  // are left out. A task that does name its class is not restricted.
  if (task.id == JDBC && task.className == nullptr) {
    for (const char* prefix : JDBC_SKIPPED) {
      if (startsWith(className, prefix)) return false;
    }
  }
  // These hooks have no switch of their own in the session settings: having passed the tests
  // above, they are on.
  if (task.id > 0 || task.id == THREAD_INTERCEPTOR || task.id == TRIGGER_LIKE || task.id == TRIGGER ||
      task.id == EXCEPTIONAL) {
    return true;
  }
  // Outside the transformer the file hooks go in whatever the session says, even when there is no
  // session yet; within it they depend on the switch below.
  if (!fromTransformer && (task.id == FILE_PROBE || task.id == FILE_AND_PROCESS)) return true;
  // Only the built-in probe types have flags to read.
  if (task.id >= 0 || task.id < LOWEST_BUILT_IN) return false;
  const SessionConfig* current = config();
  if (current == nullptr) return false;
  if (current->_annotationEnabled[-task.id]) return true;
  // Component detection turns the servlet hooks on even when their own switch is off.
  return task.id == SERVLET && current->componentDetection;
}

bool AnnotationInstrumentation::isPossibleAnnotationClass(const char* className, const char* methodName,
                                                          const char* signature) {
  // Asks as a caller outside the transformer, so tasks reserved for the transformer never count
  // here, and neither do those flagged as not possible. The session settings play no part, because
  // isEnabled is called with possible set.
  AnnotationMethod key;
  key.setNames(methodName, static_cast<int>(std::strlen(methodName)), signature,
               static_cast<int>(std::strlen(signature)));
  std::vector<AnnotationTask>* tasks = annotationMethodMap->get(&key);
  if (tasks == nullptr) return false;
  for (const AnnotationTask& task : *tasks) {
    if ((task.flags & FLAG_NOT_POSSIBLE) == 0 && isEnabled(task, className, true, false)) return true;
  }
  return false;
}

int AnnotationInstrumentation::getAnnotationInstrType(ClassFile* cf, const char* className, bool fromTransformer) {
  if (startsWith(className, AGENT_PACKAGE)) return 0;
  // A set of bits: 1 for an enabled ordinary task, 2 for an enabled outer one, 4 for a task that
  // could apply but is switched off. They combine over all methods, so one enabled ordinary task
  // and one switched-off task give 5.
  int kind = 0;
  for (MethodInfo* method : cf->getMethods()) {
    if ((method->getAccessFlags() & ACC_ABSTRACT) != 0) continue;
    std::vector<AnnotationTask>* tasks = tasksOf(method);
    if (tasks == nullptr) continue;
    for (const AnnotationTask& task : *tasks) {
      if (isEnabled(task, className, false, fromTransformer)) {
        kind |= (task.flags & FLAG_OUTER) != 0 ? 2 : 1;
      } else if (isEnabled(task, className, true, fromTransformer)) {
        kind |= 4;
      }
    }
  }
  return kind;
}

// Works method by method: it collects the ids of the enabled tasks, settles on one argument type
// for them, and then rewrites the code once per id through addHook.
void AnnotationInstrumentation::addProfilingHooks(JNIEnv* env, ClassFile* cf, const char* className, bool filtered,
                                                  bool special, bool redefining, int kind, bool fromTransformer) {
  if (startsWith(className, AGENT_PACKAGE)) return;
  const bool objectClass = std::strcmp(className, "java/lang/Object") == 0;
  ClassHooks hooks(cf);
  for (MethodInfo* method : cf->getMethods()) {
    std::vector<AnnotationTask>* tasks = tasksOf(method);
    if (tasks == nullptr) continue;
    const std::string name = text(method->getName(), method->getNameLength());
    // Every constructor chain ends in this one, so a hook here would run for each object created,
    // including those made by the callee itself.
    if (objectClass && name == "<init>") continue;
    std::vector<int> ids;
    bool file = false;
    bool process = false;
    bool warnWithoutBody = false;
    int taken = 0;
    int type = -2;
    for (const AnnotationTask& task : *tasks) {
      // A call handles either the outer tasks, with kind 2, or the ordinary ones, with any other
      // value. A combined value such as 3 selects the ordinary ones.
      if (((task.flags & FLAG_OUTER) != 0) != (kind == 2)) continue;
      if (!isEnabled(task, className, false, fromTransformer)) continue;
      // In a filtered class, exceptional-method hooks are left out unless the class is special and
      // this very method is instrumented.
      if (task.id == EXCEPTIONAL && filtered &&
          !(special && Instrumenter::isInstrumented(env, true, className, cf, method, false))) {
        continue;
      }
      // Only tasks with a positive id that name their class lead to the warning about a missing
      // body; a general probe may well meet abstract methods.
      if (task.className != nullptr && task.id > 0) warnWithoutBody = true;
      // The last task wins, which matters only while a single id is left; see below.
      type = task.type;
      ++taken;
      if (task.id == PROCESS_PROBE) {
        process = true;
      } else if (task.id == FILE_PROBE) {
        file = true;
      } else {
        ids.push_back(task.id);
      }
    }
    // A method claimed by both probes gets one hook with the combined id instead of two separate
    // ones.
    if (process && file) {
      ids.push_back(FILE_AND_PROCESS);
    } else if (process) {
      ids.push_back(PROCESS_PROBE);
    } else if (file) {
      ids.push_back(FILE_PROBE);
    }
    if (ids.empty()) continue;
    // The hooks of one method share one type. With several ids, a type that picks a single int for
    // one task would not suit the others, so all of them get the boxed arguments.
    if (ids.size() > 1 || taken == 0) type = -2;
    // Read only when there is a hook to add, so an unreadable descriptor is reported just for
    // methods that were to be hooked. Its error leaves the other methods unaffected.
    const Signature signature(method->getSignature(), method->getSignatureLength());
    if (!signature.valid) {
      MessageUtil::message("ERROR: The descriptor of %s.%s%s cannot be read; no probe hook is added.", className,
                           name.c_str(), text(method->getSignature(), method->getSignatureLength()).c_str());
      continue;
    }
    for (int id : ids) {
      // Fetched anew for each id, because the hook before may have replaced the code; each one is
      // added to what the previous one left.
      CodeAttribute* code = (method->getAccessFlags() & ACC_ABSTRACT) != 0
                                ? nullptr
                                : Instrumenter::getCodeAttributeOrCreateForNativeMethod(env, className, cf, method,
                                                                                        redefining);
      if (code == nullptr) {
        if (warnWithoutBody) warnNoBody(className, name);
        // Without a body none of the remaining ids can be added either, so one warning covers them
        // all.
        break;
      }
      // Done only once a body is at hand, so a class that ends up without hooks does not get these
      // constants.
      hooks.addCalleeRefs();
      // After a constant pool error the indexes can no longer be relied on, so the whole class is
      // given up at this point, not just the method.
      if (cf->hasConstantPoolError()) return;
      // The result is not needed: a refused hook leaves the code as it was, and the next id is
      // tried.
      addHook(code, method, className, hooks, id, type, signature);
    }
  }
}
