#ifndef DRAVENCOR_STRUCTURES_ATTRIBUTEHELPER_DV_H
#define DRAVENCOR_STRUCTURES_ATTRIBUTEHELPER_DV_H

namespace dravencor {

class ClassFile;
class DataInput;

// The attribute header (u2 name index, u4 length), decoded in one place for
// the readers that build attributes and for those that pass over them.
class AttributeHelper {
 public:
  // Reads a header and checks it: the name must be a Utf8 entry of cf and
  // the body must lie within the input. On failure the read of cf fails and
  // the answer is false.
  static bool readHeader(DataInput* in, ClassFile* cf, int* nameIndex, int* length);
  // Passes over a u2-counted attribute list without building it.
  static void skipAttributes(DataInput* in, ClassFile* cf);
};

}  // namespace dravencor

#endif
