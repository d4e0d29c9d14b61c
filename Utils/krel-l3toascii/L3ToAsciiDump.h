// One dump of a recording file in normal mode: the frame loop with its checks for
// damaged data, and the choice of decompressor.
#ifndef KREL_UTILS_KREL_L3TOASCII_L3TOASCIIDUMP_H
#define KREL_UTILS_KREL_L3TOASCII_L3TOASCIIDUMP_H

#include <stdio.h>

#include <string>

// Exit codes of krel-l3toascii.
enum {
  L3ToAscii_ExitOk = 0,
  L3ToAscii_ExitFailure = 1,       // output could not be written, mode not available
  L3ToAscii_ExitUsage = 2,
  L3ToAscii_ExitCannotOpen = 3,    // missing, unreadable or a directory
  L3ToAscii_ExitNotARecording = 4,
  L3ToAscii_ExitDamaged = 5        // truncated, corrupted, unreadable part, failed decompressor
};

// The command that decompresses data of the named method, or "" for a method this tool
// does not know. gunzipCommand serves gzip and files that name no method.
std::string L3ToAscii_DecompressCommandOfMethod(const char* method, const std::string& gunzipCommand);

// Prints every frame of filename on out; problems go to stderr. Returns the exit code.
int L3ToAscii_DumpFile(const char* filename, bool showFrameNum, const std::string& gunzipCommand,
                       FILE* out);

#endif
