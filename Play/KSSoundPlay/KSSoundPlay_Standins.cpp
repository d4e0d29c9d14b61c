/*
 * Finds where a recording continues by turning the first line of a small frame file into a
 * normalised path.
 */
#include "Play/KSSoundPlay/KSSoundPlay_Standins.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"

namespace kestrel {

char* KSSoundPlay_ProcessContDir(const char* directory, const Time& time, KvError* err) {
  char name[64];
  snprintf(name, sizeof name, "cnt.%010lu.%06lu.scrib", static_cast<unsigned long>(time.fSec),
           static_cast<unsigned long>(time.fUSec));
  std::string path = std::string(directory) + "/" + name;
  if (!KvUtils_FileExists(path.c_str())) return nullptr;
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path.c_str(), err);
  if (!stream) return nullptr;
  // One byte more than is read, leaving room for the terminator after a full 2048 bytes.
  char text[2049];
  size_t n = KvUtils_fread_bytesize(text, 2048, stream, err);
  KvUtils_CloseReadStream(stream, err);
  text[n] = '\0';
  // Without a line end, strcspn gives the whole length and the terminator is merely rewritten.
  text[strcspn(text, "\r\n")] = '\0';
  return KvUtils_JoinPathsAndNormalize(directory, text, 0, err);
}

}  // namespace kestrel
