#ifndef KELMORANT_SHARED_BLOBRESOURCE_H
#define KELMORANT_SHARED_BLOBRESOURCE_H

#include <cstdio>

// An embedded resource written out in parts. This build embeds no resource
// data: every part writer writes nothing and succeeds.
class BlobResource {
 public:
  // Writes the parts 0 to 8 in order, stopping at the first that fails;
  // true when all succeeded.
  static bool writeFile(FILE* file);

  static bool writeFile0(FILE* file);
  static bool writeFile1(FILE* file);
  static bool writeFile2(FILE* file);
  static bool writeFile3(FILE* file);
  static bool writeFile4(FILE* file);
  static bool writeFile5(FILE* file);
  static bool writeFile6(FILE* file);
  static bool writeFile7(FILE* file);
  static bool writeFile8(FILE* file);
  // Not part of the sequence.
  static bool writeFile9(FILE* file);
};

#endif
