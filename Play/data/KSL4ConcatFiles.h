// Joining the split content files of one recording into one file.
#pragma once

#include "base/KvError.h"

namespace kestrel::layer4 {

// Writes the count files into one file at outPath: the first file's header (and, with
// compress, compressed data after it through compressionProgram), each file's state
// part and InitTimeSync, every body frame, then DeleteAllObjects and EndOfFile. Where a
// file's WillSwitchToFile names the time the next file's header says it was switched
// from, the next file continues it: its state part and InitTimeSync are left out and so
// is the WillSwitchToFile frame. With sortByTimeStamp the files are taken in the order of
// their header time stamps. One file is copied byte for byte.
//
// The frames are copied as stored: the files are expected to come from one recorder
// and so to share one byte order, whose ByteOrder frame the output keeps.
//
// Any failure (a header that cannot be read, a missing InitTimeSync, a failed read or
// write) leaves *err set and no output file; a file that existed at outPath stays as it
// was (with exclusive it makes the call fail).
void ConcatFiles(char** files, int count, const char* outPath, bool compress,
                 char* compressionMethod, char* compressionProgram, bool sortByTimeStamp,
                 bool exclusive, int openFlags, KvError* err);

}  // namespace kestrel::layer4
