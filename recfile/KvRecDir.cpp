#include "recfile/KvRecDir.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include "base/KvError.h"
#include "base/KvSyscall.h"

namespace {

// A kind's name is matched with the dot after it, so no name is taken for another's
// start ("mot." never matches "raw_mot.").
const KvRecDir_KindInfo kKinds[] = {
    {KvRecDir_Other, "", 0, 0},
    {KvRecDir_Key, "key", KVRECDIR_FRAMES, 0},
    {KvRecDir_Mot, "mot", KVRECDIR_FRAMES, 0},
    {KvRecDir_RawMot, "raw_mot", KVRECDIR_FRAMES | KVRECDIR_PLAIN, 0},
    {KvRecDir_TimeWarp, "twp", KVRECDIR_FRAMES, 0},
    {KvRecDir_Glyph, "gly", KVRECDIR_FRAMES, 0},
    {KvRecDir_Layout, "xkm", 0, 0},
    {KvRecDir_SoundData, "sdd", 0, 0},
    {KvRecDir_SoundControl, "sdc", 0, 0},
    {KvRecDir_Image, "img", 0, 0},
    {KvRecDir_End, "end", KVRECDIR_MARKER, KVRECDIR_END_MAX_BYTES},
    {KvRecDir_Cont, "cnt", KVRECDIR_MARKER, KVRECDIR_CONT_MAX_BYTES},
};

}  // namespace

extern "C" {

const KvRecDir_KindInfo* KvRecDir_Info(KvRecDir_Kind kind) {
  for (const KvRecDir_KindInfo& k : kKinds)
    if (k.kind == kind) return &k;
  return &kKinds[0];
}

const KvRecDir_KindInfo* KvRecDir_KindOfName(const char* name, int* in_progress) {
  if (in_progress) *in_progress = 0;
  if (!name) return &kKinds[0];
  if (const char* slash = strrchr(name, '/')) name = slash + 1;
  bool underscore = name[0] == '_';
  if (underscore) ++name;
  for (const KvRecDir_KindInfo& k : kKinds) {
    size_t n = strlen(k.name);
    if (n == 0 || strncmp(name, k.name, n) != 0 || name[n] != '.') continue;
    if (in_progress) *in_progress = underscore ? 1 : 0;
    return &k;
  }
  return &kKinds[0];
}

}  // extern "C"

extern "C" int KvRecDir_IsRecordingFile(const char* name) {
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

extern "C" int KvRecDir_RefuseIfItHoldsARecording(const char* program, const char* dir,
                                                        const char* shown) {
  KvError err = nullptr;
  DIR* d = KvUtils_OpenDir(dir, &err);
  // A directory that cannot be listed (missing, not ours) holds no recording to keep:
  // recording there fails, with its cause, when the first file is made.
  KvError_Release(&err);
  if (!d) return 0;
  int found = 0;
  while (dirent* e = readdir(d)) {
    if (!KvRecDir_IsRecordingFile(e->d_name)) continue;
    fprintf(stderr,
            "%s: %s already holds a recording (%s); not recording there (choose a new "
            "directory)\n",
            program, shown ? shown : dir, e->d_name);
    fflush(stderr);
    found = 1;
    break;
  }
  KvUtils_CloseDir(d, &err);
  KvError_Release(&err);  // a listing only read: its close changes nothing found
  return found;
}
