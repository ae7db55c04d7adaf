/*
 * Copies Java primitives out of the VM through JNI and passes them to a DataWriter. The three
 * public writers start alike: they take the environment from the writer and bind the shared Float
 * and Double references if floatClass is still null. Arrays then go through withElements, which
 * brackets the writing between the get and the release of the elements. Fields go through
 * writeFieldValue, where a small lambda decides between instance and static access. Both paths end
 * in writeFloat and writeDouble for floating-point values, so these two rely on the references
 * being bound already.
 */
#include "shared/DataWriterHelper.h"

#include "shared/DataWriter.h"
#include "shared/Field.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"

jclass DataWriterHelper::floatClass = nullptr;
jmethodID DataWriterHelper::floatToIntBitsMethod = nullptr;
jclass DataWriterHelper::doubleClass = nullptr;
jmethodID DataWriterHelper::doubleToLongBitsMethod = nullptr;

namespace {

// The agent's array type codes.
const int BOOLEAN_ARRAY = 4;
const int BYTE_ARRAY = 5;
const int CHAR_ARRAY = 6;
const int SHORT_ARRAY = 7;
const int INT_ARRAY = 8;
const int LONG_ARRAY = 9;
const int FLOAT_ARRAY = 10;
const int DOUBLE_ARRAY = 11;

// The VM's basic type codes of fields.
const char BOOLEAN_FIELD = 4;
// The two numberings overlap with different meanings: 5 is a byte array above but a char field
// here, and 8 is an int array but a byte field. A code must therefore stay with the switch it was
// made for.
const char CHAR_FIELD = 5;
const char FLOAT_FIELD = 6;
const char DOUBLE_FIELD = 7;
const char BYTE_FIELD = 8;
const char SHORT_FIELD = 9;
const char INT_FIELD = 10;
const char LONG_FIELD = 11;

// Hands the elements to `put` between their get and their release
// (JNI_ABORT: nothing is copied back): one access per array.
template <class A, class E, class Get, class Release, class Put>
void withElements(JNIEnv* env, jobject array, Get get, Release release, Put put) {
  // The cast is unchecked, so the caller's type code has to match the real class of the array.
  A typed = static_cast<A>(array);
  E* elements = (env->*get)(typed, nullptr);
  // A null result means the VM could not provide the elements; there is then nothing to release,
  // and put is not run.
  if (elements == nullptr) return;
  put(elements);
  (env->*release)(typed, elements, JNI_ABORT);
}

}  // namespace

void DataWriterHelper::initReferences(JNIEnv* env) {
  // The public writers test floatClass alone, so it stands for all four references: any further
  // one has to be bound here as well.
  floatClass = JniUtil::findGlobalClass(env, "java/lang/Float");
  KELMORANT_ASSERT(floatClass != nullptr);
  floatToIntBitsMethod = env->GetStaticMethodID(floatClass, "floatToIntBits", "(F)I");
  KELMORANT_ASSERT(floatToIntBitsMethod != nullptr);
  doubleClass = JniUtil::findGlobalClass(env, "java/lang/Double");
  KELMORANT_ASSERT(doubleClass != nullptr);
  doubleToLongBitsMethod = env->GetStaticMethodID(doubleClass, "doubleToLongBits", "(D)J");
  KELMORANT_ASSERT(doubleToLongBitsMethod != nullptr);
}

// The conversions never throw; a pending exception is still taken off, so
// that the next JNI call of the caller is legal.
void DataWriterHelper::writeFloat(DataWriter* writer, JNIEnv* env, jfloat value) {
  const jint bits = env->CallStaticIntMethod(floatClass, floatToIntBitsMethod, value);
  if (env->ExceptionCheck()) env->ExceptionClear();
  writer->writeU4(bits);
}

void DataWriterHelper::writeDouble(DataWriter* writer, JNIEnv* env, jdouble value) {
  // The 64-bit counterpart of writeFloat: 1.0 gives 0x3FF0000000000000.
  const jlong bits = env->CallStaticLongMethod(doubleClass, doubleToLongBitsMethod, value);
  if (env->ExceptionCheck()) env->ExceptionClear();
  writer->writeJLong(bits);
}

void DataWriterHelper::writePrimitiveArray(DataWriter* writer, jobject array, int type) {
  JNIEnv* env = writer->getJNIEnv();
  if (floatClass == nullptr) initReferences(env);
  // The array must not be null, since JNI does not check the reference here.
  const int length = env->GetArrayLength(static_cast<jarray>(array));
  // The uncapped length is written, so a reader has to apply the same cap to know how many
  // elements follow: 25000 ints give the length 25000 and then 10000 values.
  writer->writeU4(length);
  const int count = length < MAX_ARRAY_ELEMENTS ? length : MAX_ARRAY_ELEMENTS;
  switch (type) {
    case BOOLEAN_ARRAY:
      // The count of elements serves as the count of bytes because a jboolean, like a jbyte below,
      // takes exactly one byte. Wider types cannot go out as a block, as their byte order in
      // memory is the machine's own.
      withElements<jbooleanArray, jboolean>(env, array, &JNIEnv::GetBooleanArrayElements,
                                            &JNIEnv::ReleaseBooleanArrayElements,
                                            [&](jboolean* e) { writer->writeBuffered(e, count); });
      break;
    case BYTE_ARRAY:
      withElements<jbyteArray, jbyte>(env, array, &JNIEnv::GetByteArrayElements,
                                      &JNIEnv::ReleaseByteArrayElements,
                                      [&](jbyte* e) { writer->writeBuffered(e, count); });
      break;
    case CHAR_ARRAY:
      withElements<jcharArray, jchar>(env, array, &JNIEnv::GetCharArrayElements,
                                      &JNIEnv::ReleaseCharArrayElements, [&](jchar* e) {
                                        // The cast keeps all 16 bits: 0xFFFF becomes -1, which has
                                        // the same two bytes.
                                        for (int i = 0; i < count; ++i) writer->writeU2(static_cast<short>(e[i]));
                                      });
      break;
    case SHORT_ARRAY:
      withElements<jshortArray, jshort>(env, array, &JNIEnv::GetShortArrayElements,
                                        &JNIEnv::ReleaseShortArrayElements, [&](jshort* e) {
                                          for (int i = 0; i < count; ++i) writer->writeU2(e[i]);
                                        });
      break;
    case INT_ARRAY:
      withElements<jintArray, jint>(env, array, &JNIEnv::GetIntArrayElements, &JNIEnv::ReleaseIntArrayElements,
                                    [&](jint* e) {
                                      for (int i = 0; i < count; ++i) writer->writeU4(e[i]);
                                    });
      break;
    case LONG_ARRAY:
      withElements<jlongArray, jlong>(env, array, &JNIEnv::GetLongArrayElements,
                                      &JNIEnv::ReleaseLongArrayElements, [&](jlong* e) {
                                        for (int i = 0; i < count; ++i) writer->writeJLong(e[i]);
                                      });
      break;
    case FLOAT_ARRAY:
      withElements<jfloatArray, jfloat>(env, array, &JNIEnv::GetFloatArrayElements,
                                        &JNIEnv::ReleaseFloatArrayElements, [&](jfloat* e) {
                                          // A Java method is called for each element while the
                                          // array is still held. JNI permits this between Get and
                                          // Release of array elements, but not inside a
                                          // GetPrimitiveArrayCritical section, so that faster
                                          // access cannot simply be swapped in.
                                          for (int i = 0; i < count; ++i) writeFloat(writer, env, e[i]);
                                        });
      break;
    case DOUBLE_ARRAY:
      withElements<jdoubleArray, jdouble>(env, array, &JNIEnv::GetDoubleArrayElements,
                                          &JNIEnv::ReleaseDoubleArrayElements, [&](jdouble* e) {
                                            for (int i = 0; i < count; ++i) writeDouble(writer, env, e[i]);
                                          });
      break;
    default:
      break;  // object arrays: the length alone
  }
}

// One switch for both kinds of field: `read` is handed the instance and the
// static getter of the field's type and calls the one its caller needs.
template <class Read>
void DataWriterHelper::writeFieldValue(DataWriter* writer, JNIEnv* env, int fieldType,
                                       const Read& read) {
  // The getters of each case have their own types, so read must be a generic callable; it is
  // instantiated once per case and returns that case's exact JNI type. No type tag is written, so
  // a reader must know the field's type beforehand.
  switch (fieldType) {
    case BOOLEAN_FIELD:
      writer->writeByte(read(&JNIEnv::GetBooleanField, &JNIEnv::GetStaticBooleanField));
      break;
    case BYTE_FIELD:
      // jbyte is signed; the cast turns -1 into 255 with the same bits before it is widened for
      // the call.
      writer->writeByte(
          static_cast<unsigned char>(read(&JNIEnv::GetByteField, &JNIEnv::GetStaticByteField)));
      break;
    case CHAR_FIELD:
      writer->writeU2(static_cast<short>(read(&JNIEnv::GetCharField, &JNIEnv::GetStaticCharField)));
      break;
    case SHORT_FIELD:
      writer->writeU2(read(&JNIEnv::GetShortField, &JNIEnv::GetStaticShortField));
      break;
    case INT_FIELD:
      writer->writeU4(read(&JNIEnv::GetIntField, &JNIEnv::GetStaticIntField));
      break;
    case LONG_FIELD:
      writer->writeJLong(read(&JNIEnv::GetLongField, &JNIEnv::GetStaticLongField));
      break;
    case FLOAT_FIELD:
      writeFloat(writer, env, read(&JNIEnv::GetFloatField, &JNIEnv::GetStaticFloatField));
      break;
    case DOUBLE_FIELD:
      writeDouble(writer, env, read(&JNIEnv::GetDoubleField, &JNIEnv::GetStaticDoubleField));
      break;
    default:
      break;  // references: nothing
  }
}

// Both constructors of Field leave fieldId null, so it must be filled in before this call, with an
// ID that belongs to the object's class.
void DataWriterHelper::writePrimitiveField(DataWriter* writer, Field* field, jobject object) {
  JNIEnv* env = writer->getJNIEnv();
  if (floatClass == nullptr) initReferences(env);
  const jfieldID id = field->fieldId;
  writeFieldValue(writer, env, field->fieldType, [env, object, id](auto instanceGetter, auto) {
    return (env->*instanceGetter)(object, id);
  });
}

void DataWriterHelper::writePrimitiveStaticField(DataWriter* writer, Field* field, jclass cls) {
  JNIEnv* env = writer->getJNIEnv();
  if (floatClass == nullptr) initReferences(env);
  const jfieldID id = field->fieldId;
  // Mirror image of the instance case: the unnamed first parameter drops the instance getter, and
  // the class takes the object's place.
  writeFieldValue(writer, env, field->fieldType, [env, cls, id](auto, auto staticGetter) {
    return (env->*staticGetter)(cls, id);
  });
}
