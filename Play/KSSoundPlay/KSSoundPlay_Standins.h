// Stand-in for the one service of the recording data access (Play/data) that loading
// needs: following a ContDir frame to the directory a recording continues in. This
// header and its .cpp are the one place to replace by layer4::ProcessContDir when
// Play/data lands.
#pragma once

#include "base/KvError.h"
#include "objects/KSTime.h"

namespace kestrel {

// Reads "cnt.%010lu.%06lu.scrib" of `time` in `directory` (at most 2048 bytes), keeps
// the text before the first CR or LF and returns it joined to the directory and
// normalised, as a new string (free()). A missing file gives null without error.
char* KSSoundPlay_ProcessContDir(const char* directory, const Time& time, KvError* err);

}  // namespace kestrel
