// The export run: krel-exporter's whole life after main. It scans the options, starts
// the method's X server (framebuffer.sh) and encoder, replays the recording onto that
// server in the player's frame-capture mode, takes one frame per capture instant
// (captureFrame.sh or the internal capture plug-in) into the video pipe, lets the
// player's sound export child feed the sound pipe, waits for the encoder and cleans up.
//
// The globals of the run that the capture side reads are declared in
// KSExporter_Capture.h.
#pragma once

namespace kestrel {

// The exit code of the program: 0 after a complete export, 1 for every error, 8 for an
// unknown internal encoder or capture method.
int KSExporter_Main(int argc, char** argv);

}  // namespace kestrel
