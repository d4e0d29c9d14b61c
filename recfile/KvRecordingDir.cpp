/*
 * Looks through a directory for key, motion or glyph files and, at the first one, reports on
 * standard error that nothing will be recorded there. KvRecDir_KindOfName judges the names, so
 * in-progress files count like finished ones, while sound, images and markers do not.
 */
#include "recfile/KvRecordingDir.h"

#include <dirent.h>
#include <stdio.h>

#include "base/KvSyscall.h"
#include "recfile/KvRecDir.h"

extern "C" int KvRecordingDir_IsRecordingFile(const char* name) {
  switch (KvRecDir_KindOfName(name, nullptr)->kind) {
    case KvRecDir_Key:
    case KvRecDir_Mot:
    case KvRecDir_RawMot:
    case KvRecDir_Glyph:
      return 1;
    default:
      return 0;
  }
}

extern "C" int KvRecordingDir_RefuseIfItHoldsARecording(const char* program, const char* dir,
                                                        const char* shown) {
  // Through base: a held directory ("@held-dir:<fd>") is read through its descriptor.
  KvError err = nullptr;
  DIR* d = KvUtils_OpenDir(dir, &err);
  // The cause is dropped: a directory that cannot be opened counts as holding no recording.
  KvError_Release(&err);
  if (!d) return 0;
  int found = 0;
  while (dirent* e = readdir(d)) {
    if (!KvRecordingDir_IsRecordingFile(e->d_name)) continue;
    fprintf(stderr,
            "%s: %s already holds a recording (%s); not recording there (choose a new "
            "directory)\n",
            program, shown ? shown : dir, e->d_name);
    fflush(stderr);
    found = 1;
    break;
  }
  KvUtils_CloseDir(d, &err);
  KvError_Release(&err);
  return found;
}
