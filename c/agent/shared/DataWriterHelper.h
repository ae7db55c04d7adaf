#ifndef KELMORANT_SHARED_DATAWRITERHELPER_H
#define KELMORANT_SHARED_DATAWRITERHELPER_H

#include <jni.h>

class DataWriter;
class Field;

// Java primitive values straight from the VM into a writer: the elements of
// a primitive array, an instance field, a static field. Integers go out
// big-endian; floats and doubles as the canonical bit patterns that
// Float.floatToIntBits and Double.doubleToLongBits give (every NaN alike).
// All JNI calls go through the writer's environment, so these run on the
// writer's thread. A Java exception of a call is not looked at.
class DataWriterHelper {
 public:
  // Elements beyond this many are not written; the length comes first.
  static const int MAX_ARRAY_ELEMENTS = 10000;

  // java/lang/Float and java/lang/Double (global references) and their
  // conversion methods, bound once for the process; their absence is a
  // broken invariant of the Java platform.
  static jclass floatClass;
  static jmethodID floatToIntBitsMethod;
  static jclass doubleClass;
  static jmethodID doubleToLongBitsMethod;

  static void initReferences(JNIEnv* env);

  // u4 the array's full length, then at most MAX_ARRAY_ELEMENTS elements
  // for the agent's array type codes 4 boolean, 5 byte, 6 char, 7 short,
  // 8 int, 9 long, 10 float, 11 double (booleans and bytes as one block).
  // Other codes (object arrays) write the length alone.
  static void writePrimitiveArray(DataWriter* writer, jobject array, int type);
  // The field's value by the VM basic type of the field (4 boolean, 5 char,
  // 6 float, 7 double, 8 byte, 9 short, 10 int, 11 long); nothing for
  // reference fields.
  static void writePrimitiveField(DataWriter* writer, Field* field, jobject object);
  static void writePrimitiveStaticField(DataWriter* writer, Field* field, jclass cls);

 private:
  template <class Read>
  static void writeFieldValue(DataWriter* writer, JNIEnv* env, int fieldType, const Read& read);
  static void writeFloat(DataWriter* writer, JNIEnv* env, jfloat value);
  static void writeDouble(DataWriter* writer, JNIEnv* env, jdouble value);
};

#endif
