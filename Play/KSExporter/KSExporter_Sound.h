// The exporter's sound path: the callbacks through which the player's sound export
// child (or, when the sound does not start, a forked silence writer) feeds the sound
// pipe, and the description of the samples that the encoder scripts get on their
// command lines.
//
// No callback runs in the exporter's main process: each runs in a child forked from
// the threaded exporter, so none takes a lock that another thread may have held at the
// fork (no log writes, no allocation-heavy stream code); they use plain system calls.
#pragma once

#include <string>
#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "base/KvError.h"
#include "objects/KSTime.h"
#include "recfile/KvL3FramesSound.h"

namespace kestrel {

// The sound pipe's name (empty without sound) and, in a writing child, its write end.
extern std::string soundPipeName;
extern int soundPipeWriteFd;
// The exporter's own process id (the writers are its children).
extern int debug_mainPid;
// The first record describes the exported sound; null without sound.
extern KSSoundPlay_SoundInfo_struct* soundInfo;
extern int haveSound;
// The loaded range of the recording.
extern Time startTime;
extern Time endTime;

// Opens a named pipe for writing as soon as a reader has opened it, without hanging
// forever when the reader is gone: gives up (-1, errno ENXIO) once keepWaiting returns
// false. The descriptor is blocking and close-on-exec.
int KSExporter_OpenPipeForWriting(const char* name, bool (*keepWaiting)(void* data), void* data);

// The callbacks of frame-capture mode. The format arguments come in the player's order
// and are not needed: the readers learn the format from their command lines.
void KSExporter_StartSound(double rate, int channels, int bits, KvL3SoundDataSignedness signedness,
                           KvL3SoundDataEndian endianness, KvL3SoundDataScale scale,
                           const char* compression, void* data, KvError* err);
// The export has sound that did not start: writes zero bytes for the whole loaded range.
void KSExporter_SoundNotStarted(void* data, KvError* err);
void KSExporter_FinishedSound(void* data, KvError* err);
// One write (repeated only on EINTR): the count written. A failure is final (no pipe, or
// its reader gone): the pipe is closed and a writing child ends at once, so it cannot
// be offered the same bytes forever; only the exporter's own process gets -1.
int KSExporter_WriteSound(const void* buffer, int size, void* data, KvError* err);

// Appends the input sound description ("--input-sound-samples-per-second" ...
// "--input-sound-compression-method") for soundEncoder.sh (forSoundEncoder) or
// encoder.sh.
void KSExporter_SoundInfoToCommandlineArgs(const KSSoundPlay_SoundInfo_struct* info,
                                           std::vector<std::string>* args, bool forSoundEncoder);

// The silence for a range: channels x (bits / 8) x round(rate x seconds) bytes.
unsigned long long KSExporter_SilenceByteCount(double rate, int channels, int bits, double seconds);

}  // namespace kestrel
