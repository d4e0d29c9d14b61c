// The named pipes of one export, and what is undone on every way out of the exporter.
//
// The pipes lie in a private directory (mkdtemp, mode 0700) under /tmp, so no other
// user can guess, pre-create or open them. The pipes, the directory and the X server
// the exporter started are removed at exit (also after exit code 1) and on SIGINT and
// SIGTERM; the signal path uses only async-signal-safe calls.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestrel {

// Names of the pipes; empty while not created.
extern std::string videoPipeName;
extern std::string encodedSoundPipeName;
// The file beside the pipes that receives the encoder's standard error.
extern std::string encoderLogName;
// (soundPipeName: KSExporter_Sound.h)

// Makes the directory and the pipes: always the video pipe, with sound the sound pipe,
// with the external sound encoder also the encoded-sound pipe; and the encoder's log. False after printing why;
// nothing is left behind then.
bool KSExporter_CreatePipes(bool withSound, bool withEncodedSound);

// The X server child to end on the way out (0: none).
void KSExporter_SetServerToEnd(pid_t pid);
// The encoder child to end when the export stops before it has been waited for: its
// output would be incomplete anyway (0: none). The child leads its own process group,
// which is ended as a whole (an encoder script's ffmpeg would otherwise finish a cut
// video on its own), and the end waits up to 5 s for the group to be gone before the
// unfinished output is removed.
void KSExporter_SetEncoderToEnd(pid_t pid);
// The output file as it is written, under its in-progress name: an export that fails
// or is interrupted removes it, so that no cut video is left behind. Null once the
// output is complete.
void KSExporter_SetOutputToRemove(const char* inProgressPath);
// Ends the server and an encoder still set; removes the pipes, the directory and an
// output still in progress. Idempotent; only the exporter's own process does it
// (forked children that exit leave them alone).
void KSExporter_Cleanup();
// Runs KSExporter_Cleanup at exit and on SIGINT, SIGTERM and SIGHUP; on a signal it
// first says on standard error that the export was interrupted, then dies of the signal.
// Whichever thread a signal reaches, the calling (main) thread does this, so that it
// never sees the children ending under it. Call it from the main thread.
void KSExporter_InstallCleanup();

}  // namespace kestrel
