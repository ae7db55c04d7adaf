/*
 * Appends sent bytes to a vector; a length below one adds nothing.
 */
#include "shared/CharVectorDataWriter.h"

int CharVectorDataWriter::mdSend(const void* data, int length) {
  if (length < 1) return 0;
  const char* bytes = static_cast<const char*>(data);
  _bytes.insert(_bytes.end(), bytes, bytes + length);
  return length;
}
