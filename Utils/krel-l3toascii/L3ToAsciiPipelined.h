// The pipelined mode of krel-l3toascii: the file read through the player's playback
// pipeline, with the display of $DISPLAY for the pipeline's feeder.
#ifndef KREL_UTILS_KREL_L3TOASCII_L3TOASCIIPIPELINED_H
#define KREL_UTILS_KREL_L3TOASCII_L3TOASCIIPIPELINED_H

#include <stdio.h>

#include <string>

// Prints every frame the pipeline delivers, in-memory frames from their records, never
// a frame number. Exit code 3 without a display or when the pipeline cannot be opened;
// otherwise the normal mode's code and messages for the file (a file it refuses is not
// dumped).
int L3ToAscii_DumpPipelined(const char* filename, const std::string& gunzipCommand, FILE* out);

#endif
