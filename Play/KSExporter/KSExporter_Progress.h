// What the exporter tells whoever waits for it: one progress line per frame (on standard
// error, ending in a carriage return, so that a terminal shows one line that counts up)
// with the frame, the time in the video and in the recording and the totals of the
// export, whatever the method; and at the end the line that names the video written.
// The GUI reads the lines up to the totals ("frame = %u, playtime=%u:%u:%u.%u").
#pragma once

#include <cstdint>

namespace kestrel {

// The export's length in recording time (pauses removed), known once the recording is
// loaded: with the capture rate and the speed factor it gives the totals.
void KSExporter_SetProgressTotal(double recordingSeconds);
// "frame = N, playtime=HH:MM:SS.mmm, rectime= HH:MM:SS.mmm of F frames, HH:MM:SS.mmm\r".
void KSExporter_PrintProgress(unsigned long long frameNumber);
// The video (or the part of one) that the export leaves behind, on a line of its own.
void KSExporter_PrintWritten(const char* path, bool part);

}  // namespace kestrel
