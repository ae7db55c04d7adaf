/*
 * Runs a fixed table of part writers in order against the caller's open file and stops at the
 * first false, which becomes the result.
 */
#include "shared/BlobResource.h"

bool BlobResource::writeFile(FILE* file) {
  bool (*const parts[])(FILE*) = {writeFile0, writeFile1, writeFile2, writeFile3, writeFile4,
                                  writeFile5, writeFile6, writeFile7, writeFile8};
  for (bool (*part)(FILE*) : parts) {
    // Parts after a failing one are not called: if the fourth entry returned false, the remaining
    // five would be skipped.
    if (!part(file)) return false;
  }
  return true;
}

// The parameter stays unnamed because the file is not touched, neither written nor closed.
bool BlobResource::writeFile0(FILE*) { return true; }
bool BlobResource::writeFile1(FILE*) { return true; }
bool BlobResource::writeFile2(FILE*) { return true; }
bool BlobResource::writeFile3(FILE*) { return true; }
bool BlobResource::writeFile4(FILE*) { return true; }
bool BlobResource::writeFile5(FILE*) { return true; }
bool BlobResource::writeFile6(FILE*) { return true; }
bool BlobResource::writeFile7(FILE*) { return true; }
bool BlobResource::writeFile8(FILE*) { return true; }
bool BlobResource::writeFile9(FILE*) { return true; }
