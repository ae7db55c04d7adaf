// The class-load driver: every class the VM loads passes through
// doInstrumentation before the VM defines it. The first reading stage gives
// the header, the constant pool, the methods' names and the class's
// annotations, on which every decision is made; the method bodies are read
// only when a hook is about to change the class, and only such a class is
// written back.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"
#include "shared/AgentSwitches.h"
#include "shared/AnnotationInstrumentation.h"
#include "shared/ClassModifications.h"
#include "shared/Instrumenter.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MessageUtil.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"
#include "shared/StringCopy.h"
#include "shared/TempFile.h"

using dravencor::ClassFile;
using dravencor::ClassFileReader;
using dravencor::ClassFileWriter;
using dravencor::ConstantUtf8Info;
using dravencor::MethodInfo;

// Names added by doInstrumentation: classes with annotation hooks, component classes and the
// AbstractQueued lock classes. Key and value are the same object, so the map serves as a set.
HashMap<kelmorant::String, kelmorant::String>* LiveClassProfilingHelper::annoAndOptionalClasses =
    new HashMap<kelmorant::String, kelmorant::String>(11, 0.75f);
// Special classes that doInstrumentation met while CPU recording was off, or while neither dynamic
// collection nor the transformer called for hooks. Their names are noted here instead of hooks
// being added.
HashMap<kelmorant::String, kelmorant::String>* LiveClassProfilingHelper::possiblySpecialInstrumentedClasses =
    new HashMap<kelmorant::String, kelmorant::String>(11, 0.75f);

namespace {

typedef LiveClassProfilingHelper Helper;

const int ACC_PUBLIC = 0x0001;
const int ACC_STATIC = 0x0008;
const int ACC_INTERFACE = 0x0200;
// Flags the special-method rules ignore: synchronized, final, varargs.
const int IGNORED_FLAGS = 0x0020 | 0x0010 | 0x0080;
const int VERBOSE_LINE = 8192;

const char* const COMPONENT_CLASSES[] = {"javax/servlet/http/HttpServlet", "javax/servlet/jsp/HttpJspPage"};

struct NamedMethod {
  const char* name;
  const char* descriptor;
};

const NamedMethod COMPONENT_MARKER_METHODS[] = {{"getEJBHome", "()Ljavax/ejb/EJBHome;"},
                                                {"getEJBLocalHome", "()Ljavax/ejb/EJBLocalHome;"},
                                                {"remove", "(Ljava/lang/Object;)V"}};

struct ComponentAnnotation {
  const char* type;
  int code;
};

const ComponentAnnotation COMPONENT_ANNOTATIONS[] = {{"Ljavax/ejb/Stateful;", 6},
                                                     {"Ljavax/ejb/Stateless;", 7},
                                                     {"Ljavax/ejb/MessageDriven;", 8},
                                                     {"Ljavax/persistence/Entity;", 9}};

// An empty prefix matches every text, because zero characters are compared.
bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool equals(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Class-file texts come with a length, so they are compared by length first and memcmp then stays
// inside both texts. A null text matches nothing.
bool isText(const char* text, int length, const char* wanted) {
  return text != nullptr && length == static_cast<int>(std::strlen(wanted)) &&
         std::memcmp(text, wanted, static_cast<size_t>(length)) == 0;
}

// Gives null when there is no live session, so callers test the result before reading a setting.
SessionConfig* currentConfig() {
  LiveProfilingSession* session = Instrumenter::liveProfilingSession;
  return session != nullptr ? session->getSessionConfig() : nullptr;
}

// Adds a copy of the name to a set of names (key and value at once).
void addName(HashMap<kelmorant::String, kelmorant::String>* set, const char* className) {
  // The lookup uses a key on the stack, so a name that is already in the set costs no lasting
  // allocation.
  kelmorant::String key;
  key.initInstance(className, static_cast<int>(std::strlen(className)));
  if (set->get(&key) != nullptr) return;
  // The stored name is built on a heap copy because the caller's text may be short-lived:
  // doInstrumentation passes the buffer of a local string, while the set stays for later classes.
  char* copy = copyString(className);
  kelmorant::String* name = new kelmorant::String();
  name->initInstance(copy, static_cast<int>(std::strlen(copy)));
  set->put(name, name);
}

void logPoolTooLarge(const char* className) {
  MessageUtil::message("Warning: class %s could not be instrumented.", className);
  MessageUtil::message("%s", "because the constant pool is already too large.");
}

// One class on its way through the driver: its bytes, the class file and
// whether its body was read (which makes it written back).
struct LoadingClass {
  const unsigned char* bytes;
  int length;
  // Set by the first reading stage to the number of bytes it used; readBody continues from there.
  int headLength = 0;
  ClassFile* cf = nullptr;
  bool bodyRead = false;

  // Reads the second stage into the same class file. With 5000 bytes and a head of 1200, it reads
  // the 3800 bytes that start at offset 1200. Repeated calls do nothing, so each hook can ask for
  // the body without knowing whether an earlier one did. Callers must check getReadError
  // afterwards, since a failure is not returned.
  void readBody() {
    if (bodyRead) return;
    // Set before the read, so a body that fails to parse still reaches the closing block of
    // doInstrumentation, which drops the pending states and reports the class as unreadable.
    bodyRead = true;
    ClassFileReader::readFromByteArray(bytes + headLength, length - headLength, nullptr, false, true, cf);
  }
};

}  // namespace

void LiveClassProfilingHelper::verboseOut(const char* format, ...) {
  if (!verboseInstrumentation) return;
  // Text beyond 8191 characters is cut off, as vsnprintf keeps the last byte for the terminator.
  char line[VERBOSE_LINE];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  // The finished line goes through "%s", so a percent sign inside a class name is not taken for a
  // format.
  MessageUtil::message("%s", line);
}

void LiveClassProfilingHelper::getClassName(ClassFile* cf, char* buffer, int size) {
  Instrumenter::getClassNameFromConstantPool(buffer, size, cf, cf->getThisClass(), false);
}

void LiveClassProfilingHelper::writeClassFile(const char* className, const char* suffix, const unsigned char* bytes,
                                              int length) {
  // The directory is made when the first class is saved and then kept in the static field, so
  // later classes land beside it.
  if (debugInstrClassDir == nullptr) {
    std::string directory;
    if (!TempFile::createDirectory("km_cls", &directory)) {
      MessageUtil::message("ERROR: no directory for saved classes could be made.");
      return;
    }
    debugInstrClassDir = copyString(directory.c_str());
  }
  std::string path = std::string(debugInstrClassDir) + "/";
  // Slashes become dots to keep the files in one flat directory: a/b/C with the suffix .orig is
  // saved as a.b.C.orig.class.
  for (const char* c = className; *c != '\0'; ++c) path.push_back(*c == '/' ? '.' : *c);
  path += suffix;
  path += ".class";
  // A file that is there already belongs to someone else: never written through.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL makes open fail on an existing file, so a second save under the same name and suffix is
  // logged and the first file stays as it is.
  if (fd < 0) {
    dravencor::Log::error("%s can not be written", path.c_str());
    return;
  }
  int written = 0;
  while (written < length) {
    // write may take fewer bytes than asked, so the loop goes on from the count reached so far. An
    // interrupted call is simply repeated.
    const ssize_t n = write(fd, bytes + written, static_cast<size_t>(length - written));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; otherwise a descriptor that accepts nothing would keep the
    // loop running forever.
    if (n <= 0) {
      dravencor::Log::error("write error");
      break;
    }
    written += static_cast<int>(n);
  }
  // A close error is logged only after a complete write, so a failed write does not produce a
  // second message.
  if (close(fd) != 0 && written == length) dravencor::Log::error("close error");
}

void LiveClassProfilingHelper::addToAnnoAndOptionalClasses(const char* className) {
  addName(annoAndOptionalClasses, className);
}

void LiveClassProfilingHelper::addToPossiblyInstrumentedClasses(const char* className) {
  addName(possiblySpecialInstrumentedClasses, className);
}

// Accepts the name with slashes as well as with dots, so callers may pass either form.
bool LiveClassProfilingHelper::isSpecialMainClass(const char* className) {
  return equals(className, "sun/plugin/JavaRunTime") || equals(className, "sun.plugin.JavaRunTime");
}

// Compares the class's own name, so a subclass of HttpServlet is not recognised here.
bool LiveClassProfilingHelper::isComponentClass(const char* className) {
  for (const char* name : COMPONENT_CLASSES) {
    if (equals(name, className)) return true;
  }
  return false;
}

// The ignored bits are taken out of the candidate's flags but not out of the wanted ones, so flags
// must be passed without them. A public final synchronized candidate, 0x0031, becomes 0x0001 and
// matches a wanted 0x0001.
bool LiveClassProfilingHelper::isMethodEqual(const char* name, const char* descriptor, int flags,
                                             const char* candidateName, int candidateNameLength,
                                             const char* candidateDescriptor, int candidateDescriptorLength,
                                             int candidateFlags) {
  return (candidateFlags & ~0xB0) == flags && isText(candidateName, candidateNameLength, name) &&
         isText(candidateDescriptor, candidateDescriptorLength, descriptor);
}

bool LiveClassProfilingHelper::isComponentMarkerMethod(const char* name, int nameLength, const char* descriptor,
                                                       int descriptorLength, int accessFlags) {
  // This is an equality test, not a bit test: public final (0x0011) is reduced to 0x0001 and
  // passes, while public static (0x0009) is refused.
  if ((accessFlags & ~IGNORED_FLAGS) != ACC_PUBLIC) return false;
  for (const NamedMethod& marker : COMPONENT_MARKER_METHODS) {
    if (isText(name, nameLength, marker.name) && isText(descriptor, descriptorLength, marker.descriptor)) {
      return true;
    }
  }
  return false;
}

namespace {

// Needs exactly public and static once the ignored flags are gone, so a main declared with
// varargs, 0x0089, is reduced to 0x0009 and matches.
bool isMainMethod(MethodInfo* method) {
  return (method->getAccessFlags() & ~IGNORED_FLAGS) == (ACC_PUBLIC | ACC_STATIC) &&
         isText(method->getName(), method->getNameLength(), "main") &&
         isText(method->getSignature(), method->getSignatureLength(), "([Ljava/lang/String;)V");
}

}  // namespace

// The special main classes count without a look at their methods.
bool LiveClassProfilingHelper::hasMainMethod(ClassFile* cf, const char* className) {
  if (isSpecialMainClass(className)) return true;
  for (MethodInfo* method : cf->getMethods()) {
    if (isMainMethod(method)) return true;
  }
  return false;
}

// Sorts a class by its methods' names, descriptors and flags, which the first reading stage
// already supplies. The result says whether the class is special, meaning that doInstrumentation
// may hook it even when it is filtered. For other than the special main classes, main and
// classLoaderOverride are reported through the references but do not make a class special. Early
// returns leave the remaining references untouched, so the caller must initialise them.
bool LiveClassProfilingHelper::checkForSpecialMethods(JNIEnv* env, const char* className, ClassFile* cf, bool& main,
                                                      bool& componentMarker, bool& jsp, bool& nativeWrapped,
                                                      bool& classLoaderOverride) {
  if (isSpecialMainClass(className)) {
    main = true;
    return true;
  }
  if (startsWith(className, "com/kelmorant/agent/") || startsWith(className, "com/kelmorant/api/") ||
      startsWith(className, "apple/") || isMainClassException(className)) {
    return false;
  }
  // jsp, nativeWrapped and classLoaderOverride are not reset here; the loop only ever turns them
  // on.
  main = false;
  componentMarker = false;
  // The tests form one else-if chain, so a method counts for the first rule it meets. The record
  // lookup comes after the plain text comparisons and is skipped for methods they have already
  // claimed.
  for (MethodInfo* method : cf->getMethods()) {
    const char* name = method->getName();
    const int nameLength = method->getNameLength();
    const char* descriptor = method->getSignature();
    const int descriptorLength = method->getSignatureLength();
    if (name == nullptr || descriptor == nullptr) continue;
    const int flags = method->getAccessFlags() & ~IGNORED_FLAGS;
    if (isMainMethod(method)) {
      main = true;
    } else if (flags == ACC_PUBLIC && isText(name, nameLength, "_jspService") &&
               isText(descriptor, descriptorLength,
                      "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V")) {
      jsp = true;
    } else if (isComponentMarkerMethod(name, nameLength, descriptor, descriptorLength, method->getAccessFlags())) {
      componentMarker = true;
    } else if (MethodDesc* record =
                   Instrumenter::getMethodDesc(env, className, name, nameLength, descriptor, descriptorLength, false);
               record != nullptr && record->nativeInstrumented) {
      nativeWrapped = true;
    } else if (isText(name, nameLength, "loadClass") &&
               ((flags == ACC_PUBLIC && isText(descriptor, descriptorLength, "(Ljava/lang/String;)Ljava/lang/Class;")) ||
                isText(descriptor, descriptorLength, "(Ljava/lang/String;Z)Ljava/lang/Class;")) &&
               !startsWith(className, "java") && !startsWith(className, "sun/misc") &&
               (method->getAccessFlags() & ACC_STATIC) == 0) {
      // The one-argument loadClass must be public, while the form with the extra boolean is taken
      // with any visibility, since ClassLoader declares it protected. Static methods and classes
      // whose names start with java, which includes javax, are left out.
      classLoaderOverride = true;
    }
  }
  return jsp || componentMarker || nativeWrapped;
}

// Returns the code of the first listed annotation in the class's own order, or 0 if there is none:
// a class marked Stateless gives 7. With several listed annotations the later ones are not looked
// at.
int LiveClassProfilingHelper::checkAnnotatedComponentClass(ClassFile* cf, const char* className,
                                                           bool fromTransformer) {
  for (ConstantUtf8Info* type : cf->getAnnotationTypes()) {
    if (type == nullptr) continue;
    for (const ComponentAnnotation& annotation : COMPONENT_ANNOTATIONS) {
      if (!isText(type->getString(), type->getStringLength(), annotation.type)) continue;
      // The name is remembered only on the class-load path; a transformer call just gets the code.
      if (!fromTransformer) rememberComponentName(className, annotation.code);
      return annotation.code;
    }
  }
  return 0;
}

// Returns the component annotation code, not a success flag; what happened to the class is left in
// lastOutcome. newBytes and newLength are written only when the class was rewritten, and the
// caller then owns the array and releases it with delete[]. Once the class file has been read,
// every return must free it first.
int LiveClassProfilingHelper::doInstrumentation(JNIEnv* env, const unsigned char* bytes, int length,
                                                unsigned char** newBytes, int* newLength, bool redefining,
                                                bool fromTransformer, bool transformerAccepts) {
  // Reset at the start, so a path that returns without setting an outcome reports an unchanged
  // class and not the previous class's result.
  lastOutcome = UNCHANGED;
  LoadingClass loading{bytes, length};
  loading.cf = ClassFileReader::readFromByteArray(bytes, length, &loading.headLength, true, false, nullptr);
  ClassFile* cf = loading.cf;
  if (cf->getReadError()) {
    MessageUtil::message("ERROR: class could not be read");
    cf->freeInstance();
    lastOutcome = UNREADABLE;
    return 0;
  }
  std::string nameText(static_cast<size_t>(Instrumenter::getClassNameFromConstantPool(
                           nullptr, 0, cf, cf->getThisClass(), false)),
                       '\0');
  // The call above, with a null buffer, gives the length that sizes the string. This one fills it,
  // and the extra 1 in the size is for the terminator, which falls on the string's own.
  getClassName(cf, &nameText[0], static_cast<int>(nameText.size()) + 1);
  const char* name = nameText.c_str();
  // With saveAllClasses the original is written before any decision, so classes that end up
  // unhooked are saved too. The closing block then skips its own .orig copy.
  if (saveInstrumentedClasses && saveAllClasses) {
    writeClassFile(name, ".orig", bytes, length);
    MessageUtil::message("writing %s", name);
  }
  // Tested before any hook is built, because hooks need further constants. A pool that overflows
  // later, while hooks are added, is reported as POOL_FULL instead.
  if (cf->getConstantPoolCount() > MAX_CONSTANT_POOL_COUNT) {
    logPoolTooLarge(name);
    cf->freeInstance();
    lastOutcome = POOL_TOO_LARGE;
    return 0;
  }
  // The VM needs Object's constructor as it is, and a finalize with a body
  // would make every object finalizable.
  if (equals(name, "java/lang/Object")) {
    cf->freeInstance();
    return 0;
  }
  LiveClassProfilingSession* classPart = liveClassProfilingSession;
  LiveProfilingSession* session = Instrumenter::liveProfilingSession;
  SessionConfig* config = currentConfig();
  // Determined before the filters and hooks, so the code is returned even for a class that is left
  // unchanged.
  const int result = checkAnnotatedComponentClass(cf, name, fromTransformer);

  if (redefining) {
    char* dotted = copyReplacing(name, '/', '.');
    // The new definition arrives without the earlier hooks, so state that its method records kept
    // from the last pass is set back to 0 before hooks are added again. The lookup uses the dotted
    // class name here.
    for (MethodInfo* method : cf->getMethods()) {
      MethodDesc* record = Instrumenter::getMethodDesc(env, dotted, method->getName(), method->getNameLength(),
                                                       method->getSignature(), method->getSignatureLength(), true);
      if (record != nullptr) record->instrumentationState = 0;
    }
    delete[] dotted;
  }

  bool main = false;
  bool componentMarker = false;
  bool jsp = false;
  bool nativeWrapped = false;
  bool classLoaderOverride = false;
  bool special = false;
  bool componentClass = false;
  // Transformer calls skip these tests, so the flags above stay false for them and a filtered
  // class cannot get in as special.
  if (!fromTransformer) {
    special = checkForSpecialMethods(env, name, cf, main, componentMarker, jsp, nativeWrapped, classLoaderOverride);
    componentClass = isComponentClass(name);
  }
  // Without the profiling interface no main class is picked below. A mainClassName that is already
  // set still works, since that branch calls hasMainMethod itself.
  if (g_profilingInterface == nullptr) main = false;

  const bool hardFiltered = isHardFilteredClass(name);
  bool filtered = hardFiltered;
  if (!hardFiltered && classPart != nullptr && classPart->areFiltersSet()) {
    // The slash is passed only when component detection is on and the class is not a JSP;
    // otherwise 0 is passed.
    const char separator = config != nullptr && config->componentDetection && !jsp ? '/' : 0;
    filtered = classPart->isUserFilteredClassName(name, true, separator);
  }
  // For a transformer call the user filter's answer is replaced: the transformer decides, but a
  // hard-filtered class stays filtered even if it was accepted.
  if (fromTransformer) filtered = hardFiltered || !transformerAccepts;
  const bool isInterface = (cf->getAccessFlags() & ACC_INTERFACE) != 0;

  // Probe hooks inside methods, inside the call-tree hooks.
  int annotationType = 0;
  if (!isInterface) {
    annotationType = AnnotationInstrumentation::getAnnotationInstrType(cf, name, fromTransformer);
    if (annotationType != 0) addToAnnoAndOptionalClasses(name);
    // Bit 1 asks for this inner pass and bit 2 for the outer pass further down. A value of 3 runs
    // both, with the call-tree hooks placed in between, and that order is what nests them.
    if ((annotationType & 1) != 0) {
      verboseOut("ANNOTATION INNER: %s", name);
      loading.readBody();
      if (!cf->getReadError()) {
        AnnotationInstrumentation::addProfilingHooks(env, cf, name, filtered, special, redefining, 1,
                                                     fromTransformer);
      }
    }
  }

  std::vector<int> threadSleepRefs;
  std::vector<int> otherSleepRefs;
  std::vector<int> parkRefs;
  if (g_attach && !fromTransformer && !isInterface && !startsWith(name, "com/kelmorant/agent/")) {
    // Works on the head alone, so a class without sleep or park references does not have its body
    // read on this account.
    ClassModifications::findSleepRefs(cf, threadSleepRefs, otherSleepRefs, parkRefs);
    // LockSupport is where park is implemented, so its own park references get no hooks.
    if (equals(name, "java/util/concurrent/locks/LockSupport")) parkRefs.clear();
    if (!threadSleepRefs.empty() || !otherSleepRefs.empty() || !parkRefs.empty()) {
      verboseOut("THREAD SLEEP: %s (%d, %d, %d)", name, static_cast<int>(threadSleepRefs.size()),
                 static_cast<int>(otherSleepRefs.size()), static_cast<int>(parkRefs.size()));
    }
  }
  // A null pointer stands for an empty list, both in the tests below and in the calls to
  // instrumentClassFile.
  const std::vector<int>* otherSleep = otherSleepRefs.empty() ? nullptr : &otherSleepRefs;
  const std::vector<int>* park = parkRefs.empty() ? nullptr : &parkRefs;

  // Once set, the separate sleep and park pass is skipped, because the call-tree pass has already
  // been given both lists.
  bool callTreeHooked = false;
  if (!isInterface && (!filtered || special)) {
    const bool cpuOn = config != nullptr && !config->disableCPUProfiling;
    const bool dynamic = session != nullptr && session->getCallTreeCollectionMethod() == 1;
    if (cpuOn && (dynamic || transformerAccepts)) {
      // A special class that is filtered goes through in the restricted mode: special and filtered
      // gives SPECIAL, while an unfiltered class gives INSTR whether it is special or not.
      const bool specialOnly = special && filtered;
      const bool filtersSet = classPart != nullptr && classPart->areFiltersSet();
      // Before any filters are set, filtered reflects just the hard filter, so an ordinary class
      // is not hooked yet; a special class that is hard-filtered still is.
      if (filtersSet || specialOnly) {
        verboseOut("%s: %s ", specialOnly ? "SPECIAL" : "INSTR", name);
        loading.readBody();
        if (!cf->getReadError()) {
          Instrumenter::instrumentClassFile(env, name, true, specialOnly, otherSleep, park, cf, redefining,
                                            fromTransformer);
        }
        // Also set when the body could not be read, so the pass below does not try the same class
        // file again.
        callTreeHooked = true;
      }
    } else if (special) {
      // This branch belongs to the CPU test, not to the filter test: a special class that merely
      // waits for filters is not noted here.
      addToPossiblyInstrumentedClasses(name);
    }
  }
  if (!isInterface && !callTreeHooked && (otherSleep != nullptr || park != nullptr)) {
    loading.readBody();
    if (!cf->getReadError()) {
      // The first false leaves out the call-tree hooks, so the class gets just its sleep and park
      // handling.
      Instrumenter::instrumentClassFile(env, name, false, false, otherSleep, park, cf, redefining, fromTransformer);
    }
  }

  // Main class, components, net I/O, locks and class loaders: their
  // builders change nothing yet and read no body.
  if (!fromTransformer && mainClassName == nullptr && !hardFiltered && !isMainClassException(name) && main &&
      !g_attach && hasMainMethod(cf, name)) {
    // The first class that qualifies becomes the main class; the null test keeps later ones with a
    // main method from replacing it. The name is copied because nameText ends with this call.
    mainClassName = copyString(name);
  }
  if (mainClassName != nullptr && equals(mainClassName, name) && hasMainMethod(cf, name)) {
    verboseOut("MAIN: %s", name);
    ClassModifications::mainClassModifications(mainClassName, cf);
  }
  if (!fromTransformer && (componentMarker || componentClass)) {
    addToAnnoAndOptionalClasses(name);
    if (config != nullptr && config->componentDetection) {
      verboseOut("COMPONENT: %s", name);
      if (startsWith(name, "$Proxy")) {
        ClassModifications::addRegisterClassHookToClinit(name, cf);
      } else {
        ClassModifications::addRegisterClassHook(name, cf);
      }
    }
  }
  if (Instrumenter::isNetIoClass(name) && !fromTransformer) verboseOut("NETIO: %s", name);
  if ((annotationType & 2) != 0) {
    // Around the call-tree hooks.
    verboseOut("ANNOTATION OUTER: %s", name);
    loading.readBody();
    if (!cf->getReadError()) {
      AnnotationInstrumentation::addProfilingHooks(env, cf, name, filtered, special, redefining, 2, fromTransformer);
    }
  }
  // The prefix takes in AbstractQueuedSynchronizer and AbstractQueuedLongSynchronizer as well as
  // their nested classes.
  if (startsWith(name, "java/util/concurrent/locks/AbstractQueued") && !fromTransformer) {
    addToAnnoAndOptionalClasses(name);
    if (config != nullptr && config->utilConcurrentHandling) {
      verboseOut("PARK: %s", name);
      ClassModifications::instrumentLocking(name, cf);
    }
  }
  if (classLoaderOverride && !isInterface && !equals(name, "com/ibm/oti/vm/BootstrapClassLoader")) {
    verboseOut("LOAD CLASS: %s", name);
    ClassModifications::instrumentLoadClass(cf);
  }

  if (loading.bodyRead) {
    char* written = nullptr;
    // After a read error the writer is not called, and the null array leads to the else branch, so
    // a half-read class is not handed to the VM.
    const int writtenLength = cf->getReadError() ? 0 : ClassFileWriter::writeToByteArray(&written, cf);
    if (written != nullptr && writtenLength > 0) {
      *newBytes = reinterpret_cast<unsigned char*>(written);
      *newLength = writtenLength;
      // Pending states are committed only once the writer has delivered bytes; the other branch
      // drops them, so records are not marked for hooks that were never written.
      Instrumenter::commitInstrumentationStates();
      lastOutcome = REWRITTEN;
      if (saveInstrumentedClasses) {
        if (!saveAllClasses) writeClassFile(name, ".orig", bytes, length);
        writeClassFile(name, "", *newBytes, *newLength);
      }
    } else {
      // A constant the pool could not take leaves the class as it was.
      Instrumenter::dropInstrumentationStates();
      // The full pool is checked before the read error. If neither applies, the outcome stays
      // UNCHANGED.
      if (cf->hasConstantPoolError()) {
        logPoolTooLarge(name);
        lastOutcome = POOL_FULL;
      } else if (cf->getReadError()) {
        MessageUtil::message("ERROR: class could not be read");
        lastOutcome = UNREADABLE;
      }
    }
  }
  cf->freeInstance();
  return result;
}
