// The reading side of a recording directory: which entries are content files, whether a
// path is a recording, and where a recording goes on.
//
// Content files are named kind.%010lu.%06lu.scrib after their start time (the file id):
// key (a possible start of playback), mot (motion), twp (time warps), end (the end
// marker) and cnt (continuation marker: its text names the next directory); image files
// img.%lu.%lu.scrib carry two numbers of their own. A name that begins with "_" belongs
// to a file still being written.
#pragma once

#include <string>

#include "base/KvError.h"
#include "objects/KSTime.h"

namespace kestrel::layer4 {

// The sscanf patterns of the content files (two unsigned long numbers each).
inline constexpr const char* kKeyFilePattern = "key.%010lu.%06lu.scrib";
inline constexpr const char* kMotFilePattern = "mot.%010lu.%06lu.scrib";
inline constexpr const char* kTwpFilePattern = "twp.%010lu.%06lu.scrib";
inline constexpr const char* kEndFilePattern = "end.%010lu.%06lu.scrib";
inline constexpr const char* kCntFilePattern = "cnt.%010lu.%06lu.scrib";
inline constexpr const char* kImgFilePattern = "img.%lu.%lu.scrib";

// True when path is a directory in which one of the first four key, mot or twp entries
// (readdir order; in-progress names do not count) has a valid header. The errors of the
// candidates are not reported; a directory that cannot be opened gives false with its
// error.
bool IsKrelRecording(const std::string& path, KvError* err);

// Whether path is still being recorded, so that its last motion file ends where the
// recorder has got to (a compressed one in the middle of its stream) and a reader would
// fail on it. A directory is, when it (or a directory it continues in, through its cnt
// files) holds a motion file under its in-progress name ("_mot.") and no end marker. A
// file is, when it is found only under its in-progress name and its directory has no
// end marker. A path that cannot be listed is not.
bool IsStillBeingRecorded(const std::string& path);

// The directory named by the cnt file of id in dir: its first line (at most 2048 bytes
// are read), relative to dir unless absolute, normalised with links resolved. A new
// string for the caller to free; null when there is no cnt file or it is empty (no
// error), or when reading or normalising fails (error set).
char* ProcessContDir(const char* dir, Time id, KvError* err);

}  // namespace kestrel::layer4
