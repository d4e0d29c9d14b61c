#include "recfile/KvRecordingDir.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

namespace {

bool StartsWith(const char* name, const char* prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

}  // namespace

extern "C" int KvRecordingDir_IsRecordingFile(const char* name) {
  if (*name == '_') ++name;
  if (StartsWith(name, "raw_")) name += 4;
  return StartsWith(name, "key.") || StartsWith(name, "mot.") || StartsWith(name, "gly.");
}

extern "C" int KvRecordingDir_RefuseIfItHoldsARecording(const char* program, const char* dir,
                                                        const char* shown) {
  DIR* d = opendir(dir);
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
  closedir(d);
  return found;
}
