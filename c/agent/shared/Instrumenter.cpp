/*
 * Rewrites the bytecode of a class so that its methods report entry, exit, filtered calls, caught
 * exceptions and sleeps to static hook methods of a callee class. For each chosen method the code
 * is read into an instruction list, a list of insertions is planned in ascending position, and the
 * insertions are applied before the code is written back. The hooks identify methods by number, so
 * registries shared by all calls map class names and method signatures to records and records to
 * ids. New instrumentation states are only planned during the rewrite; they reach the method
 * records when they are committed and vanish when they are dropped. The registries create records
 * only after initialize has supplied a class part.
 */
#include "shared/Instrumenter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dravencorc/bytecode/AbstractInstruction_dv.h"
#include "dravencorc/bytecode/CodeInsertion_dv.h"
#include "dravencorc/bytecode/DescriptorHelper_dv.h"
#include "dravencorc/bytecode/ImmediateShortInstruction_dv.h"
#include "dravencorc/bytecode/SimpleInstruction_dv.h"
#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/io/ByteCodeWriter_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantClassInfo_dv.h"
#include "dravencorc/structures/ConstantNameAndTypeInfo_dv.h"
#include "dravencorc/structures/ConstantPoolUtil_dv.h"
#include "dravencorc/structures/ConstantReference_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"
#include "dravencorc/structures/ExceptionTableEntry_dv.h"
#include "dravencorc/structures/LineNumberTableAttribute_dv.h"
#include "dravencorc/structures/LineNumberTableEntry_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"
#include "shared/ClassData.h"
#include "shared/ClassProfilingHelper.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

using namespace dravencor;

// Scratch space shared by toBuffer and addProfilingHookToMethod. A pointer into it is good only
// until the next of these writes, so a name that must last is taken from a ClassData instead.
char Instrumenter::classNameBuffer[CLASS_NAME_BUFFER_SIZE];
HashMap<kelmorant::String, ClassData>* Instrumenter::classNameToClassData =
    new HashMap<kelmorant::String, ClassData>(11, 0.75f);
HashMap<MethodIdentifier, MethodDesc>* Instrumenter::methodIdentifierToMethodDesc =
    new HashMap<MethodIdentifier, MethodDesc>(11, 0.75f);
// The id itself is stored in the pointer value, not an address, so a null result means that no id
// has been given yet.
PointerHashMap<void, MethodDesc*>* Instrumenter::methodDescToId =
    new PointerHashMap<void, MethodDesc*>(METHOD_TO_ID_BUCKETS, 0.0f);
MethodIdTable* Instrumenter::idToMethodDesc = new MethodIdTable();
int Instrumenter::currentId = FIRST_METHOD_ID;
Instrumenter::Statistics Instrumenter::statistics;
// Pairs of record and new state, waiting for commitInstrumentationStates or
// dropInstrumentationStates.
std::vector<std::pair<MethodDesc*, int>>* Instrumenter::plannedStates =
    new std::vector<std::pair<MethodDesc*, int>>();

namespace {

// The opcode values are those of the JVM instruction set. The range tests below rely on the six
// return opcodes being consecutive from 172 to 177, and the four invokes from 182 to 185.
const int SIPUSH = 17;
const int NOP = 0;
const int ATHROW = 191;
const int INVOKEVIRTUAL = 182;
const int INVOKESPECIAL = 183;
const int INVOKESTATIC = 184;
const int INVOKEINTERFACE = 185;
const int IRETURN = 172;
const int RETURN = 177;
const int ACC_PRIVATE = 0x0002;
const int ACC_SYNCHRONIZED = 0x0020;
// The class file stores max_stack in an unsigned 16-bit field.
const int MAX_STACK = 65535;
// The entry hooks take three shorts, the most that an inserted call pushes at once. The exit hooks
// push two, on top of a return value or exception that is already there.
const int STACK_GROWTH = 3;

const char* const JSP_SERVICE = "_jspService";
const char* const JSP_SERVICE_SIGNATURE =
    "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V";
const char* const INVOCATION_EVENT = "java.awt.event.InvocationEvent";
const char* const SLEEP_REDIRECT = "__kelmorant_sleep";

// Describes one hook by its name for each of the two modes. The signature is shared, so a
// transformer variant has to take the same arguments as the normal one.
struct CalleeMethod {
  const char* name;
  const char* transformerName;  // null: not made for the Java transformer
  const char* signature;
};

// The callee's methods by slot.
const CalleeMethod CALLEE_METHODS[Instrumenter::SLOT_COUNT] = {
    {"__kelmorant_enterConstructor", nullptr, "(SSS)V"},
    {"__kelmorant_enterMethod", "__kelmorant_vedrask_enterMethod", "(SSS)V"},
    {"__kelmorant_exitMethod", "__kelmorant_vedrask_exitMethod", "(SS)V"},
    {"__kelmorant_filter_enterMethod", nullptr, "(SSS)V"},
    {"__kelmorant_filter_exitMethod", nullptr, "(SS)V"},
    {"__kelmorant_linenumber_hint", nullptr, "(S)V"},
    {"__kelmorant_exceptionHandlerMethod", nullptr, "(SS)V"},
    {"__kelmorant_enterSleep", nullptr, "()V"},
    {"__kelmorant_exitSleep", nullptr, "()V"},
};

// The text need not end in a zero byte. The length is compared first so that memcmp does not read
// past the end of a shorter text.
bool startsWith(const char* text, int length, const char* prefix) {
  const int prefixLength = static_cast<int>(std::strlen(prefix));
  return length >= prefixLength && std::memcmp(text, prefix, static_cast<size_t>(prefixLength)) == 0;
}

// Compares a counted text with a terminated one; a null text matches nothing.
bool isText(const char* text, int length, const char* wanted) {
  return text != nullptr && length == static_cast<int>(std::strlen(wanted)) &&
         std::memcmp(text, wanted, static_cast<size_t>(length)) == 0;
}

// Two characters are enough: "<init>" has an 'i' in second place, whereas "<clinit>" has a 'c' and
// is not taken for a constructor.
bool isConstructorName(const char* name, int length) { return length > 1 && name[0] == '<' && name[1] == 'i'; }

SessionConfig* config() {
  LiveProfilingSession* session = Instrumenter::liveProfilingSession;
  return session != nullptr ? session->getSessionConfig() : nullptr;
}

bool lineNumbersOn() {
  SessionConfig* current = config();
  return current != nullptr && current->lineNumbers;
}

// The value is cut to a signed 16-bit operand, which is why ids travel as two halves.
AbstractInstruction* sipush(int value) {
  return ImmediateShortInstruction::getInstance(SIPUSH, static_cast<short>(value));
}

AbstractInstruction* invokestatic(unsigned int index) {
  return ImmediateShortInstruction::getInstance(INVOKESTATIC, static_cast<int>(index));
}

// The halves an id is pushed as, low first.
int lowHalf(int id) { return static_cast<short>(id & 0xFFFF); }
// The id 100000 (0x186A0) gives the low half 0x86A0, pushed as -31072, and the high half 1.
// Because the low half can be negative, putting the id together again takes (high << 16) | (low &
// 0xFFFF).
int highHalf(int id) { return static_cast<short>((static_cast<unsigned int>(id) >> 16) & 0xFFFF); }

InstructionVector* newSequence() { return instructionVectorPool.getInstance(); }

// The slot has to name a hook with the signature (SS)V. The sequence is 9 bytes long, three
// instructions of 3 bytes each, and createFinallyInstructions counts on that.
void pushExit(InstructionVector* sequence, const Instrumenter::MethodIndices& indices, int slot, int low,
              int high) {
  sequence->push_back(sipush(low));
  sequence->push_back(sipush(high));
  sequence->push_back(invokestatic(indices[slot]));
}

// A null list stands for no references at all, so callers need not test it first.
bool contains(const Instrumenter::ReferenceList* list, int value) {
  if (list == nullptr) return false;
  for (int entry : *list) {
    if (entry == value) return true;
  }
  return false;
}

// Only for instructions with a 16-bit operand, since the cast is unchecked; callers look at the
// opcode first. The mask undoes sign extension: an index of 40000 held as -25536 comes back as
// 40000.
int constantPoolOperand(AbstractInstruction* instruction) {
  return static_cast<ImmediateShortInstruction*>(instruction)->getImmediateShort() & 0xFFFF;
}

// The range ends at invokeinterface, so invokedynamic (186) is not treated as a call site.
bool isInvoke(int opcode) { return opcode >= INVOKEVIRTUAL && opcode <= INVOKEINTERFACE; }

// Dotted copy of a slash-form name into the shared buffer, cut to fit.
const char* toBuffer(const char* name, int length) {
  // One byte is kept for the terminator. A longer name is cut, and the cut name is then what the
  // registry sees.
  if (length > Instrumenter::CLASS_NAME_BUFFER_SIZE - 1) length = Instrumenter::CLASS_NAME_BUFFER_SIZE - 1;
  for (int i = 0; i < length; ++i) Instrumenter::classNameBuffer[i] = name[i] == '/' ? '.' : name[i];
  Instrumenter::classNameBuffer[length] = '\0';
  return Instrumenter::classNameBuffer;
}

// Code-level type annotations carry pcs that the insertion does not move.
void dropTypeAnnotations(CodeAttribute* code) {
  code->removeAttributeWithName("RuntimeVisibleTypeAnnotations");
  code->removeAttributeWithName("RuntimeInvisibleTypeAnnotations");
}

}  // namespace

// Only stores the two pointers and takes no ownership. Either may be null: without a class part no
// records are created, and without a session there is no configuration to consult.
void Instrumenter::initialize(LiveClassProfilingSession* classPart, LiveProfilingSession* session) {
  liveClassProfilingSession = classPart;
  liveProfilingSession = session;
}

// ---- registries and ids

ClassData* Instrumenter::getClassData(JNIEnv* env, const char* className, bool create) {
  if (className == nullptr) return nullptr;
  kelmorant::String key;
  key.initInstance(className, static_cast<int>(std::strlen(className)));
  ClassData* classData = classNameToClassData->get(&key);
  // Without a class part a lookup still finds existing records, but create has no effect and the
  // answer is null.
  if (classData != nullptr || !create || liveClassProfilingSession == nullptr) return classData;
  classData = new ClassData(className, liveClassProfilingSession);
  kelmorant::String* permanent = new kelmorant::String();
  // The permanent key points at the record's own className rather than the caller's text, which
  // may be the shared buffer and about to be overwritten.
  permanent->initInstance(classData->className, static_cast<int>(std::strlen(classData->className)));
  classNameToClassData->put(permanent, classData);
  liveClassProfilingSession->addClassData(classData, env);
  return classData;
}

// Finds the record for a class, name and signature, and with create also makes the missing class
// and method records. Name and signature are counted texts, as they come from the constant pool.
// The answer is null when either is null or the class has no record.
MethodDesc* Instrumenter::getMethodDesc(JNIEnv* env, const char* className, const char* name, int nameLength,
                                        const char* signature, int signatureLength, bool create) {
  if (name == nullptr || signature == nullptr) return nullptr;
  // Calls redirected to the agent's sleep keep the record of Thread.sleep.
  if (isText(name, nameLength, SLEEP_REDIRECT)) {
    // Only class and name are replaced; the signature stays that of the call. The length must
    // change with the name, because the key below is built from both.
    className = "java.lang.Thread";
    name = "sleep";
    nameLength = 5;
  }
  ClassData* classData = getClassData(env, className, create);
  if (classData == nullptr) return nullptr;
  MethodIdentifier key(classData, name, nameLength, signature, signatureLength);
  MethodDesc* methodDesc = methodIdentifierToMethodDesc->get(&key);
  if (methodDesc != nullptr || !create) return methodDesc;
  methodDesc = new MethodDesc(classData, name, nameLength, signature, signatureLength, liveClassProfilingSession,
                              classData->className);
  liveClassProfilingSession->addMethodDesc(methodDesc, env);
  // Built from the record's own name and signature, so that the key in the map does not depend on
  // the caller's buffers.
  MethodIdentifier* permanent =
      new MethodIdentifier(classData, methodDesc->methodName, nameLength, methodDesc->methodSignature,
                           signatureLength);
  methodIdentifierToMethodDesc->put(permanent, methodDesc);
  return methodDesc;
}

// Finds the record in this registry that has the same class, name and signature as the given one.
// The answer is null if the given record is incomplete or nothing matches.
MethodDesc* Instrumenter::getInstrumenterMethodDesc(MethodDesc* methodDesc) {
  if (methodDesc == nullptr || methodDesc->classData == nullptr || methodDesc->methodName == nullptr ||
      methodDesc->methodSignature == nullptr) {
    return nullptr;
  }
  const char* name = methodDesc->methodName;
  const char* signature = methodDesc->methodSignature;
  const char* className = methodDesc->classData->className;
  if (std::strcmp(name, SLEEP_REDIRECT) == 0) {
    className = "java.lang.Thread";
    name = "sleep";
    // The registry entry for the sleep is looked up with the one-argument signature, whatever
    // signature the redirected record carries.
    signature = "(J)V";
  }
  // With create off the lookup returns before it would announce a new record, which is why a null
  // env is enough.
  return getMethodDesc(nullptr, className, name, static_cast<int>(std::strlen(name)), signature,
                       static_cast<int>(std::strlen(signature)), false);
}

// Gives a method its number on first request and the same number from then on. 0 is reserved for a
// null record.
int Instrumenter::getMethodId(MethodDesc* methodDesc) {
  if (methodDesc == nullptr) return 0;
  const int known = static_cast<int>(reinterpret_cast<std::intptr_t>(methodDescToId->get(methodDesc)));
  if (known != 0) return known;
  const int id = currentId++;
  // Both directions are filled together; an id missing from idToMethodDesc could be pushed by
  // hooks but not be turned back into a method.
  methodDescToId->put(methodDesc, reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
  idToMethodDesc->put(id, methodDesc);
  return id;
}

// The record keeps its old state for now, because a hooked method does not yet mean that the whole
// class will be used.
void Instrumenter::planInstrumentationState(MethodDesc* methodDesc, int state) {
  plannedStates->push_back({methodDesc, state});
}

void Instrumenter::commitInstrumentationStates() {
  // Entries are applied in planning order, so if a method was planned twice the later state wins.
  for (const auto& planned : *plannedStates) planned.first->instrumentationState = planned.second;
  plannedStates->clear();
}

void Instrumenter::dropInstrumentationStates() { plannedStates->clear(); }

// ---- method tests

bool Instrumenter::isIgnoredMethod(const char* className, const char* name, int nameLength, const char* signature,
                                   int signatureLength) {
  // Without a class name nothing can match, so the method counts as not ignored.
  if (className == nullptr) return false;
  // Both spellings are tested because class names arrive here with slashes or with dots. For this
  // class only dispatch is kept, with any signature, and the session's ignore list is not
  // consulted.
  if (std::strcmp(className, "java/awt/event/InvocationEvent") == 0 ||
      std::strcmp(className, INVOCATION_EVENT) == 0) {
    return !isText(name, nameLength, "dispatch");
  }
  SessionConfig* current = config();
  if (current == nullptr) return false;
  SessionConfig::MethodKey key;
  const int classNameLength = static_cast<int>(std::strlen(className));
  key.setNames(className, classNameLength, name, nameLength, signature, signatureLength);
  if (current->_ignoredMethods.get(&key) != nullptr) return true;
  // After the exact method, the entry with a star for name and signature is tried, which covers
  // every method of the class.
  key.setNames(className, classNameLength, "*", 1, "*", 1);
  return current->_ignoredMethods.get(&key) != nullptr;
}

// Decides whether calls to a method are bracketed with the filter hooks. The ignored flag is
// written on each path, so the caller can tell an ignored method from one that is merely not
// filtered. The class name must be dotted and not null.
bool Instrumenter::isFilterInstrMethod(const char* className, const char* name, int nameLength,
                                       const char* signature, int signatureLength, bool* ignored) {
  if (isIgnoredMethod(className, name, nameLength, signature, signatureLength)) {
    *ignored = true;
    return false;
  }
  *ignored = false;
  if (std::strcmp(className, "java.lang.reflect.InvocationHandler") == 0) return false;
  if (std::strcmp(className, "java.lang.Object") == 0 && isText(name, nameLength, "<init>")) return false;
  // The prefix has 12 characters. This keeps calls to the agent's own hook methods from being
  // wrapped in further hooks.
  if (nameLength > 11 && startsWith(name, nameLength, "__kelmorant_")) return false;
  // Hard-filtered classes count as filtered only under this collection method; otherwise the
  // user's filters alone decide.
  if (liveProfilingSession != nullptr && liveProfilingSession->getCallTreeCollectionMethod() == 1 &&
      LiveClassProfilingHelper::isHardFilteredClass(className)) {
    return true;
  }
  if (liveClassProfilingSession == nullptr) return false;
  return liveClassProfilingSession->isUserFilteredClassName(className, false, '.');
}

// The flags must match exactly apart from the synchronized bit: for 0x0001 a public synchronized
// method (0x0021) passes, but a public final one (0x0011) does not.
bool Instrumenter::checkForSpecialMethod(ClassFile* cf, MethodInfo* method, const char* name,
                                         const char* descriptor, int flags) {
  (void)cf;
  return (method->getAccessFlags() & ~ACC_SYNCHRONIZED) == flags &&
         isText(method->getName(), method->getNameLength(), name) &&
         isText(method->getSignature(), method->getSignatureLength(), descriptor);
}

// Looks the method up without creating it, so a method never seen before is simply not native
// instrumented.
bool Instrumenter::isNativeInstrumented(JNIEnv* env, const char* className, ConstantUtf8Info* name,
                                        ConstantUtf8Info* descriptor) {
  if (name == nullptr || descriptor == nullptr) return false;
  MethodDesc* methodDesc = getMethodDesc(env, className, name->getString(), name->getStringLength(),
                                         descriptor->getString(), descriptor->getStringLength(), false);
  return methodDesc != nullptr && methodDesc->nativeInstrumented;
}

// Decides whether the body of a method gets hooks. The ignore list is asked first and holds in
// both modes.
bool Instrumenter::isInstrumented(JNIEnv* env, bool specialOnly, const char* className, ClassFile* cf,
                                  MethodInfo* method, bool fromTransformer) {
  const char* name = method->getName();
  const int nameLength = method->getNameLength();
  if (name == nullptr || method->getSignature() == nullptr) return false;
  if (isIgnoredMethod(className, name, nameLength, method->getSignature(), method->getSignatureLength())) {
    return false;
  }
  // Private methods, constructors and static initializers are left out here. The transformer lets
  // them through, though createCodeInsertions still gives a constructor no entry or exit hook.
  if (!fromTransformer && ((method->getAccessFlags() & ACC_PRIVATE) != 0 || isText(name, nameLength, "<init>") ||
                           isText(name, nameLength, "<clinit>"))) {
    return false;
  }
  // From here on only the JSP service method and methods marked as native instrumented qualify.
  if (!specialOnly) return true;
  if (checkForSpecialMethod(cf, method, JSP_SERVICE, JSP_SERVICE_SIGNATURE, 0x0001)) return true;
  MethodDesc* methodDesc = getMethodDesc(env, className, name, nameLength, method->getSignature(),
                                         method->getSignatureLength(), false);
  return methodDesc != nullptr && methodDesc->nativeInstrumented;
}

// ---- the rewrite

void Instrumenter::instrumentClassFile(JNIEnv* env, const char* className, bool callTree, bool specialOnly,
                                       const ReferenceList* otherSleepRefs, const ReferenceList* parkRefs,
                                       ClassFile* cf, bool redefining, bool fromTransformer) {
  // A slot with index 0 means that the hook is not available. The later steps test for 0 to decide
  // which code to insert, and constant pool indices start at 1, so the value cannot clash with a
  // real entry.
  MethodIndices indices;
  if (callTree) {
    for (int slot = ENTER_CONSTRUCTOR; slot <= EXCEPTION_HANDLER; ++slot) {
      const CalleeMethod& callee = CALLEE_METHODS[slot];
      const char* name = fromTransformer ? callee.transformerName : callee.name;
      // In transformer mode only the plain enter and exit hooks have a name. The other slots stay
      // 0, which switches off call-site wrapping, line number hints and exception handler code.
      if (name == nullptr) continue;
      indices[slot] = static_cast<unsigned int>(
          ConstantPoolUtil::addConstantMethodrefInfo(cf, CALLEE_CLASS, name, callee.signature));
    }
  }
  // The sleep hooks do not depend on callTree, so a class can be rewritten for its sleeps alone.
  if (otherSleepRefs != nullptr || parkRefs != nullptr) {
    for (int slot : {ENTER_SLEEP, EXIT_SLEEP}) {
      indices[slot] = static_cast<unsigned int>(ConstantPoolUtil::addConstantMethodrefInfo(
          cf, CALLEE_CLASS, CALLEE_METHODS[slot].name, CALLEE_METHODS[slot].signature));
    }
  }
  // A pool that cannot take the callee's entries makes the class unwritable;
  // its methods would point at nothing.
  if (cf->hasConstantPoolError()) return;
  for (MethodInfo* method : cf->getMethods()) {
    if (!isInstrumented(env, specialOnly, className, cf, method, fromTransformer)) continue;
    int result = addProfilingHookToMethod(env, className, cf, method, indices, specialOnly, otherSleepRefs,
                                          parkRefs, false, redefining, fromTransformer);
    // 0 covers both a method that was hooked and one that was left alone.
    if (result == 0) continue;
    const std::string methodText(method->getName(), static_cast<size_t>(method->getNameLength()));
    // The first call, with no buffer, only measures the name; the second fills the string. The
    // size is one more than the length so that the terminator lands on the string's own closing
    // zero.
    std::string ownText(static_cast<size_t>(getClassNameFromConstantPool(nullptr, 0, cf, cf->getThisClass(), false)),
                        '\0');
    getClassNameFromConstantPool(&ownText[0], static_cast<int>(ownText.size()) + 1, cf, cf->getThisClass(), false);
    const char* ownName = ownText.c_str();
    const char* methodName = methodText.c_str();
    if (result == CodeInsertion::CODE_TOO_LARGE) {
      if (fromTransformer) continue;
      Log::warning(
          "Filtered calls in %s.%s \ncannot be instrumented due to excessive method size.\n"
          "If needed, please switch to sampling or remove appropriate filters.\n",
          ownName, methodName);
      // The second attempt runs with specialOnly on, which leaves out the call-site wrappers and
      // so adds far less code. The failed first attempt did not change the method, so the original
      // code is read again.
      const int hookedBefore = statistics.hooked;
      addProfilingHookToMethod(env, ownName, cf, method, indices, true, otherSleepRefs, parkRefs, false,
                               redefining, false);
      // A rise shows that the second attempt succeeded. It is then moved from the hooked count to
      // withoutWrappers, so that the method is not counted in both.
      if (statistics.hooked != hookedBefore) {
        statistics.hooked = hookedBefore;
        statistics.withoutWrappers++;
      }
    } else if (result == CodeInsertion::UNMAPPABLE_EXCEPTION) {
      Log::warning(
          "The method %s.%s \ncannot be instrumented because its exception table is illegal.\n"
          "If needed, please switch to sampling or remove appropriate filters.\n",
          ownName, methodName);
    } else {
      Log::warning(
          "There was an error when instrumenting the method %s.%s.\n"
          "If needed, please switch to sampling or remove appropriate filters.\n",
          ownName, methodName);
    }
  }
}

// Reads, plans, applies and writes back the code of one method. The answer is 0 when the method
// was hooked or has nothing to hook, otherwise a CodeInsertion error code; with an error the
// method's code stays as it was.
int Instrumenter::addProfilingHookToMethod(JNIEnv* env, const char* className, ClassFile* cf, MethodInfo* method,
                                           MethodIndices& indices, bool specialOnly,
                                           const ReferenceList* otherSleepRefs, const ReferenceList* parkRefs,
                                           bool netIo, bool redefining, bool fromTransformer) {
  CodeAttribute* code = getCodeAttributeOrCreateForNativeMethod(env, className, cf, method, redefining);
  // Abstract and native methods have no code attribute and are passed over without an error.
  if (code == nullptr) return 0;
  char* bytes = nullptr;
  const int length = code->getCode(&bytes);
  InstructionVector* list = ByteCodeReader::readByteCodeWithPlaceholder(bytes, length);
  if (list == nullptr) {
    statistics.kept[CodeInsertion::INVALID_BRANCH_TARGET]++;
    return CodeInsertion::INVALID_BRANCH_TARGET;
  }
  // The list begins with a placeholder, so a single entry means there is no real instruction.
  if (list->size() < 2) {
    releaseInstructionList(list);
    return 0;
  }
  // The rewritten code needs three more stack slots.
  if (code->getMaxStack() > MAX_STACK - STACK_GROWTH) {
    releaseInstructionList(list);
    statistics.kept[CodeInsertion::CODE_TOO_LARGE]++;
    return CodeInsertion::CODE_TOO_LARGE;
  }
  // The name is used by the next call and must not be read later, since planning the call sites
  // writes callee names into the same buffer.
  getClassNameFromConstantPool(classNameBuffer, CLASS_NAME_BUFFER_SIZE, cf, cf->getThisClass(), true);
  MethodDesc* methodDesc = getMethodDesc(env, classNameBuffer, method->getName(), method->getNameLength(),
                                         method->getSignature(), method->getSignatureLength(), true);
  int catchAllSize = 0;
  CodeInsertionVector* insertions =
      createCodeInsertions(env, cf, method, code, list, indices, specialOnly, otherSleepRefs, parkRefs, netIo,
                           methodDesc, catchAllSize, fromTransformer);
  int error = CodeInsertion::OK;
  InstructionVector* rewritten = CodeInsertion::apply(list, insertions, code, method, catchAllSize, -1, error);
  // The instructions belong to the new list now, or have been released.
  longInstructionVectorPool.freeInstance(list);
  if (rewritten != nullptr && error == CodeInsertion::OK) {
    char* newCode = nullptr;
    const int newLength = ByteCodeWriter::writeByteCode(&newCode, rewritten);
    code->setCode(newCode, newLength);
    code->setMaxStack(code->getMaxStack() + STACK_GROWTH);
    dropTypeAnnotations(code);
    // The 12 is the byte length of the entry hook: three sipush and one invokestatic, 3 bytes
    // each. It has to be changed together with the entry sequence in createCodeInsertions. A size
    // of 0 means that no finally code was planned, as for constructors.
    if (catchAllSize != 0) {
      addFinallyHandlerToExceptionTable(cf, code, rewritten, indices[ENTER_METHOD] != 0 ? 12 : 1, catchAllSize);
    }
    if (indices[ENTER_METHOD] != 0 && methodDesc != nullptr) {
      // State 2 marks a method hooked without call-site wrappers, state 1 one with the full set.
      planInstrumentationState(methodDesc, specialOnly ? 2 : 1);
    }
    statistics.hooked++;
  } else if (rewritten != nullptr) {
    releaseInstructionList(rewritten);
    rewritten = nullptr;
  }
  if (rewritten != nullptr) releaseInstructionList(rewritten);
  CodeInsertion::releaseInsertions(insertions);
  // OK is not a failure and is left out of the count; codes from 5 upwards are returned but not
  // counted.
  if (error != CodeInsertion::OK && error < 5) statistics.kept[error]++;
  return error;
}

// Plans the insertions for one method in ascending position: the entry hook at 0, then whatever
// scanInstructions finds from 1 on, and last the finally code. The final step looks only at the
// back of the list, so this order must be kept. catchAllSize is set only when finally code is
// planned.
CodeInsertionVector* Instrumenter::createCodeInsertions(JNIEnv* env, ClassFile* cf, MethodInfo* method,
                                                        CodeAttribute* code, InstructionVector* list,
                                                        MethodIndices& indices, bool specialOnly,
                                                        const ReferenceList* otherSleepRefs,
                                                        const ReferenceList* parkRefs, bool netIo,
                                                        MethodDesc* methodDesc, int& catchAllSize,
                                                        bool fromTransformer) {
  CodeInsertionVector* insertions = codeInsertionVectorPool.getInstance();
  const bool constructor = isConstructorName(method->getName(), method->getNameLength());
  int low = 0;
  int high = 0;
  ClassData* classData = methodDesc != nullptr ? methodDesc->classData : nullptr;
  if (indices[ENTER_METHOD] != 0) {
    // In transformer mode all methods of a class share the id of its class-wide record; otherwise
    // each method has its own.
    MethodDesc* key = fromTransformer && classData != nullptr ? classData->classMethodDesc.load() : methodDesc;
    const int id = getMethodId(key);
    low = lowHalf(id);
    high = highHalf(id);
    // A constructor gets no entry hook in its body. Its run is reported by the caller instead,
    // where createFilterCodeInsertion brackets the constructor call.
    if (!constructor) {
      InstructionVector* entry = newSequence();
      if (netIo) {
        entry->push_back(sipush(1));
        entry->push_back(sipush(0));
        for (int i = 0; i < 3; ++i) entry->push_back(SimpleInstruction::getInstance(NOP));
      } else {
        entry->push_back(sipush(low));
        entry->push_back(sipush(high));
        // The third argument is the line number at call sites; a method's own entry has none and
        // passes -1.
        entry->push_back(sipush(-1));
      }
      entry->push_back(invokestatic(indices[ENTER_METHOD]));
      insertions->push_back(CodeInsertion::getInstance(0, entry, nullptr, false));
    }
  }
  if (netIo) {
    low = 0;
    high = 0;
  }
  // With call sites switched off only sleep calls are still bracketed. The retry for oversized
  // methods depends on this to save space.
  const bool noCallSites =
      specialOnly || (classData != nullptr && std::strcmp(classData->className, INVOCATION_EVENT) == 0);
  // Note the argument order: high comes before low here and in the return and handler insertions,
  // but low before high in createFinallyInstructions and pushExit.
  const bool hasSleep = scanInstructions(env, insertions, cf, list, indices, high, low, code, noCallSites,
                                         otherSleepRefs, parkRefs, constructor, classData);
  if (constructor) return insertions;
  if (hasSleep || indices[EXIT_METHOD] != 0) {
    const int last = static_cast<int>(list->size()) - 1;
    InstructionVector* finallyCode = createFinallyInstructions(indices, hasSleep, low, high, catchAllSize);
    InstructionVector* pre = nullptr;
    // The last instruction is often a return that already has an exit hook planned. That insertion
    // is taken off and its instructions are carried into the new one, so the position keeps a
    // single insertion holding both the exit hook and the finally code.
    if (!insertions->empty() && insertions->back()->getPosition() == last) {
      CodeInsertion* planned = insertions->back();
      insertions->pop_back();
      // The copy holds the planned instructions now; the insertion's own
      // vectors go back to their pool without them.
      pre = CodeInsertion::mergeInstructions(planned->getPreInstructions(), nullptr);
      planned->freeInstance();
    }
    // The finally code goes behind the last instruction. Valid bytecode does not run past its end,
    // so this code is reached only through the exception table.
    insertions->push_back(CodeInsertion::getInstance(last, pre, finallyCode, true));
  }
  return insertions;
}

// Walks the instructions once and plans insertions at returns, calls and exception handlers. The
// result tells the caller whether the method sleeps, because the finally code must then end the
// sleep too.
bool Instrumenter::scanInstructions(JNIEnv* env, CodeInsertionVector* insertions, ClassFile* cf,
                                    InstructionVector* list, MethodIndices& indices, int high, int low,
                                    CodeAttribute* code, bool noCallSites, const ReferenceList* otherSleepRefs,
                                    const ReferenceList* parkRefs, bool constructor, ClassData* callerClass) {
  // A constructor counts as having no sleep whatever it calls, which switches off the sleep code
  // at its calls, returns and handlers.
  const bool hasSleep = (otherSleepRefs != nullptr || parkRefs != nullptr) && !constructor &&
                        hasSleepCall(list, otherSleepRefs, parkRefs, cf);
  // Has only the two sleep slots filled. Passed to createFilterCodeInsertion, it makes the filter
  // and line number branches fall through, so that only the sleep brackets remain.
  MethodIndices sleepOnly;
  sleepOnly[ENTER_SLEEP] = indices[ENTER_SLEEP];
  sleepOnly[EXIT_SLEEP] = indices[EXIT_SLEEP];
  const bool lineNumbers = lineNumbersOn();
  // Entry 0 is the leading placeholder, which shares pc 0 with the first
  // real instruction: nothing is anchored on it here.
  for (size_t i = 1; i < list->size(); ++i) {
    AbstractInstruction* instruction = (*list)[i];
    const int opcode = instruction->getOpcode();
    const int index = static_cast<int>(i);
    CodeInsertion* site = nullptr;
    if (opcode >= IRETURN && opcode <= RETURN) {
      if (constructor ? hasSleep : (indices[EXIT_METHOD] != 0 || hasSleep)) {
        site = createReturnCodeInsertion(index, opcode, indices, hasSleep, high, low);
      }
    } else if (isInvoke(opcode)) {
      const int cp = constantPoolOperand(instruction);
      // Each list belongs to one kind of call: otherSleepRefs to static calls and parkRefs to
      // virtual ones. The same index under another opcode does not count.
      const bool sleepSite = hasSleep && ((opcode == INVOKESTATIC && contains(otherSleepRefs, cp)) ||
                                          (opcode == INVOKEVIRTUAL && contains(parkRefs, cp)));
      if (noCallSites || indices[FILTER_ENTER] == 0) {
        if (sleepSite) site = createFilterCodeInsertion(env, cf, index, cp, sleepOnly, true, 0, callerClass);
      } else {
        // The offset is the one in the original code, which still matches the line number table at
        // this stage.
        const int line = lineNumbers ? getLineNumber(code, instruction->getOffset()) : 0;
        site = createFilterCodeInsertion(env, cf, index, cp, indices, sleepSite, line, callerClass);
      }
    }
    CodeInsertion* handler = nullptr;
    // An exception thrown out of a bracketed call jumps over that call's exit hooks. The code
    // placed at the start of the handler reports where control has arrived and ends a sleep that
    // may still be open.
    if (indices[EXCEPTION_HANDLER] != 0 || hasSleep) {
      for (ExceptionTableEntry* entry : code->getExceptionTable()) {
        if (entry->getHandlerPc() == instruction->getOffset()) {
          handler = createExceptionHandlerInsertion(index, indices, hasSleep, high, low);
          // Several table entries can lead to the same handler, which must still get its code only
          // once.
          break;
        }
      }
    }
    // An instruction can be a call or return and also the start of a handler. Both parts are
    // joined so that each position has at most one insertion; the result is null when there is
    // neither.
    CodeInsertion* merged = CodeInsertion::merge(index, true, site, handler);
    if (merged != nullptr) insertions->push_back(merged);
  }
  return hasSleep;
}

// Plans the code around one call. A filtered callee or a constructor is bracketed with enter and
// exit hooks; failing that, the call gets a line number hint, or just the sleep brackets. The
// answer is null for a call that needs none of these.
CodeInsertion* Instrumenter::createFilterCodeInsertion(JNIEnv* env, ClassFile* cf, int index, int cpIndex,
                                                       MethodIndices& indices, bool sleepSite, int line,
                                                       ClassData* callerClass) {
  bool ignored = false;
  if (indices[FILTER_ENTER] != 0) {
    // Methodrefs and InterfaceMethodrefs alike; anything else is left alone.
    ConstantReference* reference =
        static_cast<ConstantReference*>(cf->findConstantPoolEntry(cpIndex, "ConstantReference"));
    ConstantClassInfo* owner =
        reference != nullptr
            ? static_cast<ConstantClassInfo*>(cf->findConstantPoolEntry(reference->getClassIndex(), "ConstantClassInfo"))
            : nullptr;
    ConstantNameAndTypeInfo* nameAndType =
        reference != nullptr ? static_cast<ConstantNameAndTypeInfo*>(
                                   cf->findConstantPoolEntry(reference->getNameAndTypeIndex(), "ConstantNameAndTypeInfo"))
                             : nullptr;
    ConstantUtf8Info* name = nameAndType != nullptr ? cf->findConstantPoolUtf8Entry(nameAndType->getNameIndex()) : nullptr;
    ConstantUtf8Info* signature =
        nameAndType != nullptr ? cf->findConstantPoolUtf8Entry(nameAndType->getDescriptorIndex()) : nullptr;
    // If any link of the chain from reference to owner, name and signature is missing, the call is
    // not wrapped, but the hint and sleep branches below still apply.
    if (owner != nullptr && owner->getName() != nullptr && name != nullptr && signature != nullptr &&
        !reference->instanceOf("ConstantFieldrefInfo")) {
      // The buffer serves only for the next lookup; after that the class name is read from the
      // record.
      const char* calleeClass = toBuffer(owner->getName(), owner->getNameLength());
      MethodDesc* callee = getMethodDesc(env, calleeClass, name->getString(), name->getStringLength(),
                                         signature->getString(), signature->getStringLength(), true);
      if (callee != nullptr) {
        // The caller is noted for each resolved callee, whether or not the call ends up wrapped.
        if (callerClass != nullptr && callee->callerClasses != nullptr) callee->callerClasses->add(callerClass);
        const char* calleeClassName = callee->classData->className;
        // The names come from the record and not from the constant pool. A call redirected to the
        // agent's sleep is therefore judged as java.lang.Thread.sleep and is not caught by the
        // test for the agent's own prefix.
        const bool filtered = isFilterInstrMethod(calleeClassName, callee->methodName,
                                                  static_cast<int>(std::strlen(callee->methodName)),
                                                  callee->methodSignature,
                                                  static_cast<int>(std::strlen(callee->methodSignature)), &ignored);
        const bool constructorCall = isConstructorName(name->getString(), name->getStringLength());
        // Constructor calls are wrapped even without a filter, because constructors have no entry
        // hook of their own. Object's constructor is excepted, as every chain of constructors ends
        // in it.
        if (filtered || (constructorCall && !callee->classData->isJavaLangObject)) {
          const int id = getMethodId(callee);
          InstructionVector* pre = newSequence();
          pre->push_back(sipush(lowHalf(id)));
          pre->push_back(sipush(highHalf(id)));
          pre->push_back(sipush(line));
          pre->push_back(invokestatic(indices[filtered ? FILTER_ENTER : ENTER_CONSTRUCTOR]));
          // The sleep is opened inside the method's bracket and closed before it, so the two nest
          // properly.
          if (sleepSite) pre->push_back(invokestatic(indices[ENTER_SLEEP]));
          InstructionVector* post = newSequence();
          if (sleepSite) post->push_back(invokestatic(indices[EXIT_SLEEP]));
          // The exit hook must pair with the enter hook chosen above: filter with filter, and a
          // constructor with the plain method exit.
          pushExit(post, indices, filtered ? FILTER_EXIT : EXIT_METHOD, lowHalf(id), highHalf(id));
          // The hooks consume all they push, so the receiver and arguments of the real call lie
          // untouched on the stack, as does its result afterwards.
          return CodeInsertion::getInstance(index, pre, post, true);
        }
      }
    }
  }
  // Reached by calls that were not wrapped. The wrapped ones already passed their line to the
  // enter hook, and calls to ignored methods get no hint.
  if (lineNumbersOn() && indices[LINE_NUMBER_HINT] != 0 && !ignored) {
    InstructionVector* pre = newSequence();
    pre->push_back(sipush(line));
    pre->push_back(invokestatic(indices[LINE_NUMBER_HINT]));
    InstructionVector* post = nullptr;
    if (sleepSite) {
      pre->push_back(invokestatic(indices[ENTER_SLEEP]));
      post = newSequence();
      post->push_back(invokestatic(indices[EXIT_SLEEP]));
    }
    return CodeInsertion::getInstance(index, pre, post, true);
  }
  if (!sleepSite) return nullptr;
  InstructionVector* pre = newSequence();
  pre->push_back(invokestatic(indices[ENTER_SLEEP]));
  InstructionVector* post = newSequence();
  post->push_back(invokestatic(indices[EXIT_SLEEP]));
  return CodeInsertion::getInstance(index, pre, post, true);
}

// Works for all return opcodes alike: the hooks run before the return and leave a value waiting on
// the stack in place.
CodeInsertion* Instrumenter::createReturnCodeInsertion(int index, int opcode, MethodIndices& indices,
                                                       bool hasSleep, int high, int low) {
  (void)opcode;
  InstructionVector* pre = newSequence();
  if (hasSleep) pre->push_back(invokestatic(indices[EXIT_SLEEP]));
  if (indices[EXIT_METHOD] != 0) pushExit(pre, indices, EXIT_METHOD, low, high);
  return CodeInsertion::getInstance(index, pre, nullptr, true);
}

// Runs before the handler's first instruction, with the caught exception staying on the stack
// beneath the hook's arguments.
CodeInsertion* Instrumenter::createExceptionHandlerInsertion(int index, MethodIndices& indices, bool hasSleep,
                                                             int high, int low) {
  InstructionVector* pre = newSequence();
  if (hasSleep) pre->push_back(invokestatic(indices[EXIT_SLEEP]));
  if (indices[EXCEPTION_HANDLER] != 0) pushExit(pre, indices, EXCEPTION_HANDLER, low, high);
  return CodeInsertion::getInstance(index, pre, nullptr, true);
}

// Builds the code that runs when an exception leaves the method: the exit hooks, then a rethrow of
// the exception that has stayed on the stack.
InstructionVector* Instrumenter::createFinallyInstructions(MethodIndices& indices, bool hasSleep, int low,
                                                           int high, int& size) {
  InstructionVector* sequence = newSequence();
  // Counts the bytes of the sequence: 1 for athrow, 3 for the sleep exit and 9 for the method
  // exit, so 13 with both and 10 without a sleep. Any change to the sequence must be matched here,
  // since the exception table entry is made from this size.
  size = 1;
  if (hasSleep) {
    sequence->push_back(invokestatic(indices[EXIT_SLEEP]));
    size += 3;
  }
  if (indices[EXIT_METHOD] != 0) {
    pushExit(sequence, indices, EXIT_METHOD, low, high);
    size += 9;
  }
  sequence->push_back(SimpleInstruction::getInstance(ATHROW));
  return sequence;
}

// ---- helpers

bool Instrumenter::hasSleepCall(InstructionVector* list, const ReferenceList* otherSleepRefs,
                                const ReferenceList* parkRefs, ClassFile* cf) {
  (void)cf;
  for (AbstractInstruction* instruction : *list) {
    const int opcode = instruction->getOpcode();
    // The opcode is tested first because constantPoolOperand may only be used on instructions with
    // a 16-bit operand.
    if (opcode == INVOKESTATIC && contains(otherSleepRefs, constantPoolOperand(instruction))) return true;
    if (opcode == INVOKEVIRTUAL && contains(parkRefs, constantPoolOperand(instruction))) return true;
  }
  return false;
}

int Instrumenter::getLineNumber(CodeAttribute* code, int offset) {
  int bestStart = -1;
  int line = 0;
  for (AttributeInfo* attribute : code->getAttributes()) {
    if (!attribute->instanceOf("LineNumberTableAttribute")) continue;
    for (LineNumberTableEntry* entry :
         static_cast<LineNumberTableAttribute*>(attribute)->getLineNumberTable()) {
      if (entry->getStartPc() <= offset && entry->getStartPc() > bestStart) {
        bestStart = entry->getStartPc();
        line = entry->getLineNumber();
      }
    }
  }
  return line;
}

// Copies as much of the name as fits and answers its full length, so a caller can measure with
// size 0 and a null buffer. With size 4 the name "a/Foo" gives "a.F" when dots is set, and the
// answer is 5. A missing class entry counts as an empty name.
int Instrumenter::getClassNameFromConstantPool(char* buffer, int size, ClassFile* cf, int classIndex, bool dots) {
  ConstantClassInfo* info = static_cast<ConstantClassInfo*>(cf->findConstantPoolEntry(classIndex, "ConstantClassInfo"));
  const char* name = info != nullptr ? info->getName() : nullptr;
  const int length = name != nullptr ? info->getNameLength() : 0;
  int copied = length < size - 1 ? length : size - 1;
  if (copied < 0) copied = 0;
  for (int i = 0; i < copied; ++i) buffer[i] = dots && name[i] == '/' ? '.' : name[i];
  if (size > 0) buffer[copied] = '\0';
  return length;
}

// Answers the load instruction for a type letter and moves slot past the argument, by two for long
// and double. Arrays have to be passed as 'L', because any letter not listed ends the process.
char Instrumenter::getLoadOpcode(char type, int& slot) {
  switch (type) {
    case 'B': case 'C': case 'I': case 'S': case 'Z':
      slot += 1;
      return 21;
    case 'D':
      slot += 2;
      return 24;
    case 'F':
      slot += 1;
      return 23;
    case 'J':
      slot += 2;
      return 22;
    case 'L':
      slot += 1;
      return 25;
    default:
      std::abort();
  }
}

// Type letters are grouped as in getLoadOpcode, with 'V' added; here too an array must come as
// 'L', since an unlisted letter aborts.
int Instrumenter::getReturnOpcode(char type, int* width) {
  switch (type) {
    case 'B': case 'C': case 'I': case 'S': case 'Z':
      *width = 1;
      return 172;
    case 'D':
      *width = 2;
      return 175;
    case 'F':
      *width = 2;
      return 174;
    case 'J':
      *width = 2;
      return 173;
    case 'L':
      *width = 1;
      return 176;
    case 'V':
      *width = 0;
      return 177;
    default:
      std::abort();
  }
}

// The source needs no terminator. The copy belongs to the caller, who frees it with delete[].
char* Instrumenter::getStringCopy(const char* chars, int length) {
  char* copy = new char[static_cast<size_t>(length) + 1];
  std::memcpy(copy, chars, static_cast<size_t>(length));
  copy[length] = '\0';
  return copy;
}

// The comparison works in one direction only: "a/B" as the first argument equals "a.B" as the
// second, but not the other way round.
bool Instrumenter::isEqualWithoutSlash(const char* a, const char* b) {
  if (std::strlen(a) != std::strlen(b)) return false;
  // The lengths are equal by now, so watching the end of one text is enough.
  for (; *a != '\0'; ++a, ++b) {
    if (*a != *b && !(*a == '/' && *b == '.')) return false;
  }
  return true;
}

// Only looks for an existing attribute and does not create one, so native methods give null and
// the caller leaves them alone.
CodeAttribute* Instrumenter::getCodeAttributeOrCreateForNativeMethod(JNIEnv* env, const char* className,
                                                                    ClassFile* cf, MethodInfo* method,
                                                                    bool redefining) {
  (void)env;
  (void)className;
  (void)cf;
  (void)redefining;
  return static_cast<CodeAttribute*>(method->findAttribute("CodeAttribute"));
}

// ---- component registrations

void Instrumenter::registerComponentType(const char* className, int type) {
  if (className == nullptr) return;
  kelmorant::String key;
  key.initInstance(className, static_cast<int>(std::strlen(className)));
  ClassData* classData = classNameToClassData->get(&key);
  // A type for a class without a record is dropped here, not kept for later.
  if (classData == nullptr) return;
  classData->setKind(type);
}

// Sets the name on an existing record and answers that record, or null when the class is unknown
// or an argument is null. The component type is not touched here.
ClassData* Instrumenter::registerDisplayName(const char* className, const char* displayName) {
  if (className == nullptr || displayName == nullptr) return nullptr;
  kelmorant::String key;
  key.initInstance(className, static_cast<int>(std::strlen(className)));
  ClassData* classData = classNameToClassData->get(&key);
  if (classData == nullptr) return nullptr;
  classData->setDisplayName(displayName);
  return classData;
}
