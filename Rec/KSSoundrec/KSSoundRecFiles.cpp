// The sound data and control files: names, the control file's header, the data output
// (a raw file, or an Ogg Vorbis encoder feeding a file-writer child), splits by time or
// on a directory switch, and the ways a recording closes them.
#include "Rec/KSSoundrec/KSSoundRec.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Rec/KSSoundrec/KSSoundRecSample.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesSound.h"
#include "recfile/KvL3Header.h"

// Turns the recorder's sample bytes into sound data files and keeps the control file that
// describes them. Bytes go through fRawSoundFd, which is either the data file itself or a pipe to
// an encoder child whose output a second child copies into the file. The loop state in
// rec->fMainLoop and the child list in rec->fOggChildren tie the functions together. A split takes
// several steps: it is decided for a byte position, carried out when writing gets there, and may
// then ask for a control file split, which the next splittable sync entry performs. Failures end
// in one closing routine that releases the files and device before it sends the status.
typedef struct KSSoundRec_OggChild_struct {
  KvChildManager_ChildHandle fHandle; /* null once it ended */
  int32_t fIsWriter;
  KSSoundRec_Recording_struct* fRec;
  struct KSSoundRec_OggChild_struct* fNext;
} KSSoundRec_OggChild_struct;

namespace {

const char* kSource = "KSSoundRecFiles";
// The release written into every control file; the build has no version module yet.
const char* const kReleaseVersion = "2.5.31.1";
// Exit status by which RunEncoder tells OggChildExited that exec failed, so that a missing encoder
// is told apart from one that ran and failed.
const int kEncoderStartFailed = 27;
const int kFileWriterFailed = 28;

// The format must match dir: with a null dir it takes only the two numbers. Seconds 12 and
// microseconds 345 give "sdd.0000000012.000345.scrib" for a data file. A name that does not fit
// the buffer gives null rather than a cut name. The caller frees the result.
char* FormatName(const char* format, const char* dir, struct timeval id, KvError* err) {
  char buffer[4096];
  int n = dir ? snprintf(buffer, sizeof buffer, format, dir, (unsigned long)id.tv_sec, (unsigned long)id.tv_usec)
              : snprintf(buffer, sizeof buffer, format, (unsigned long)id.tv_sec, (unsigned long)id.tv_usec);
  if (n < 0 || n >= (int)sizeof buffer) return nullptr;
  return Kvmem_strdup(buffer, err);
}

// Loops because a write may take only part of the data. A size of 0 succeeds without writing; on
// failure the earlier parts have already gone out.
int WriteAll(int fd, const uint8_t* data, size_t size, KvError* err) {
  while (size > 0) {
    ssize_t n = KvUtils_write(fd, data, size, err);
    if (n <= 0) return 0;
    data += n;
    size -= (size_t)n;
  }
  return 1;
}

void OggChildExited(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle, int pid,
                    void* userData, KvError* err) {
  auto* entry = (KSSoundRec_OggChild_struct*)userData;
  // Marks the child as ended so that the waiting functions skip it. The entry stays in the list,
  // and WaitForOggChildren frees it. From here on the status has to be asked through the child
  // argument.
  entry->fHandle = nullptr;
  KSSoundRec_Recording_struct* rec = entry->fRec;
  int killed = KvChildManager_GetChildStatus(child) != KvChildManager_Exited;
  int code = KvChildManager_GetExitCode(child);
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "%s pid %d ended: killed=%d code=%d\n",
              entry->fIsWriter ? "file writer" : "encoder", pid, killed, code);
  if (!entry->fIsWriter && !killed && code == kEncoderStartFailed) {
    // This removes the control file and closes the device, even though the main process may
    // already have been told that the recording started.
    KSSoundRec_CouldNotStart(rec, KSSoundRecReason_CannotStartSoundCompression, err);
  } else if (killed || code != 0) {
    // A refused bit rate, a crash or a failed copy: the Ogg file is short or broken.
    KSSoundRec_SendStatusOnce(rec, 1, KSSoundRecReason_WriteError, err);
  }
}

// The entry is both a list node and the callback's user data, so it has to outlive the callback
// registration. New entries go to the front, which is why WaitForEncoderExit meets the newest
// encoder first. The rec fields filled below describe only the latest encoder and writer, while
// after splits the list may hold several of each.
int WatchOggChild(KSSoundRec_Recording_struct* rec, int pid, int isWriter, KvError* err) {
  auto* entry = (KSSoundRec_OggChild_struct*)Kvmem_alloc(sizeof(KSSoundRec_OggChild_struct), err);
  if (!entry) return 0;
  entry->fHandle = KvChildManager_GetChildHandle(pid, err);
  entry->fIsWriter = isWriter;
  entry->fRec = rec;
  entry->fNext = rec->fOggChildren;
  rec->fOggChildren = entry;
  KvChildManager_ChildExitedCallbackHandle cb =
      entry->fHandle ? KvChildManager_AddCallback(entry->fHandle, OggChildExited, nullptr, entry, err) : nullptr;
  if (isWriter) {
    rec->fFilewriterChildHandle = entry->fHandle;
    rec->fFilewriterPid = pid;
    rec->fFilewriterFinishedCallbackHandle = cb;
  } else {
    rec->fCompressionChildHandle = entry->fHandle;
    rec->fCompressionPid = pid;
    rec->fCompressionFinishedCallbackHandle = cb;
  }
  return 1;
}

// Runs in the forked child and never returns: it either becomes the encoder or exits. The settings
// are read from the child's copy of rec, so they must be complete before the fork.
[[noreturn]] void RunEncoder(KSSoundRec_Recording_struct* rec, int input, int output) {
  KvError err = nullptr;
  KvChildManager_IndicateForkAndBeingChild("oggenc-starter", &err);
  SwitchToKrelLdLibraryPath();
  // The pipes were made with O_CLOEXEC; their duplicates on 0 and 1 do not carry that flag and so
  // survive the exec. This must come before the closing below, which drops the originals.
  dup2(input, 0);
  dup2(output, 1);
  // The encoder gets its two pipes and stderr, nothing of the recorder's.
  const int keep[] = {0, 1, 2};
  KvUtils_CloseAllFilehandlesExcept(keep, 3, &err);
  const KSSoundRec_RawSoundDataFormat_struct& f = rec->fActualRawSoundDataFormat;
  // A non-zero fEncoderBytesPerSample means that WriteDataPiece converts to little-endian values
  // of that width, so 3 gives --raw-bits=24 and --raw-endianness=0. Zero means that the device's
  // bytes arrive unchanged, and its own width and byte order are passed on.
  int bytes = rec->fEncoderBytesPerSample ? rec->fEncoderBytesPerSample : rec->fBytesPerSample;
  int bigEndian = rec->fEncoderBytesPerSample ? 0 : f.fEndian;
  char rate[32], chan[32], bits[32], endian[32], bitrate[32];
  snprintf(rate, sizeof rate, "--raw-rate=%d", f.fSamplingRate);
  snprintf(chan, sizeof chan, "--raw-chan=%d", f.fChannels);
  snprintf(bits, sizeof bits, "--raw-bits=%d", 8 * bytes);
  snprintf(endian, sizeof endian, "--raw-endianness=%d", bigEndian ? 1 : 0);
  snprintf(bitrate, sizeof bitrate, "--bitrate=%d", KSSoundRec_OggBitrateKbps(rec->fConfig->fOutputBitrate, f.fChannels));
  const char* program = rec->fConfig->fCompressionProgram ? rec->fConfig->fCompressionProgram : "";
  char* argv[] = {(char*)program, (char*)"--quiet", (char*)"--raw", rate, chan, bits, endian, bitrate, (char*)"-", nullptr};
  KvChildManager_IndicateBeforeExec(&err);
  // Returns only on failure, so everything after it is the failure report.
  execvp(program, argv);
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "Could not start oggenc.\nExact commandline of oggenc was:\n");
  fputs("Could not start oggenc\nExact commandline of oggenc was:\n", stderr);
  for (int i = 0; argv[i]; ++i) fprintf(stderr, "%s%s", i ? " " : "", argv[i]);
  fputs("\n", stderr);
  fflush(stderr);
  // _exit, not exit: the exit handlers and stdio buffers inherited from the recorder must not run
  // or be flushed a second time in the child.
  _exit(kEncoderStartFailed);
}

// Runs in the second forked child and copies the encoder's output until its end. Its exit status
// is how the recorder learns whether the file is whole.
[[noreturn]] void RunFileWriter(int input, int file) {
  KvError err = nullptr;
  KvChildManager_IndicateForkAndBeingChild("KSSoundRec-Ogg-file-writer", &err);
  // The child also inherits the recorder's write end of the encoder's input, and O_CLOEXEC does
  // not help because nothing is executed here. If that copy stayed open, the encoder would never
  // see the end of its input, and this child would wait forever for the encoder to finish.
  const int keep[] = {input, file};
  KvUtils_CloseAllFilehandlesExcept(keep, 2, &err);
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "in oggenc-file-writer.\n");
  int status = 0;
  if (KvUtils_CopyData(input, file, 4096, &err) != 0) {
    KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "t1:oggenc-file-writer aborted by error.\n");
    status = kFileWriterFailed;
  }
  if (close(input) != 0 && !status) {
    KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "t2:oggenc-file-writer aborted by error.\n");
    status = kFileWriterFailed;
  }
  // A failed copy leaves the file under its in-progress name.
  if (KvUtils_CloseWriteFile(file, status ? KVUTILS_EXACT_NAME : 0, &err) != 0 && !status) {
    KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "t3:oggenc-file-writer aborted by error: \"%s\".\n", strerror(errno));
    status = kFileWriterFailed;
  }
  if (!status) KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "finished oggenc-file-writer successfully.\n");
  KvChildManager_IndicateBeforeExit(&err);
  _exit(status);
}

// Connects recorder, encoder, writer and file by two pipes. On success the recorder's own
// descriptor of the file is closed here and fRawSoundFd is the pipe to the encoder. On failure 0
// is returned and the file is still open, for the caller to close.
int OpenOggOutput(KSSoundRec_Recording_struct* rec, int file, KvError* err) {
  int toEncoder[2], toWriter[2];
  if (pipe2(toEncoder, O_CLOEXEC) != 0) return 0;
  if (pipe2(toWriter, O_CLOEXEC) != 0) {
    close(toEncoder[0]);
    close(toEncoder[1]);
    return 0;
  }
  // Forked, not started with KvChildManager_Spawn: the encoder's child switches to
  // the program's library path and names a failed exec in the log and on stderr.
  pid_t encoder = fork();
  if (encoder == 0) RunEncoder(rec, toEncoder[0], toWriter[1]);
  // The recorder must drop the child's ends. With toWriter[1] still open the writer would never
  // see the end of the encoder's output; with toEncoder[0] open, writing to a dead encoder would
  // block on a full pipe instead of failing. Doing it before the second fork keeps the writer from
  // inheriting them too.
  close(toEncoder[0]);
  close(toWriter[1]);
  if (encoder < 0) {
    close(toEncoder[1]);
    close(toWriter[0]);
    return 0;
  }
  WatchOggChild(rec, encoder, 0, err);
  pid_t writer = fork();
  if (writer == 0) RunFileWriter(toWriter[0], file);
  close(toWriter[0]);
  if (writer < 0) {
    // The encoder is already running and watched; closing its input lets it come to an end.
    close(toEncoder[1]);
    return 0;
  }
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "started filewriter child with pid %d.\n", (int)writer);
  WatchOggChild(rec, writer, 1, err);
  KvUtils_CloseWriteFile(file, KVUTILS_EXACT_NAME, err);  // the writer names it
  rec->fMainLoop.fRawSoundFd = toEncoder[1];
  rec->fMainLoop.fRawSoundFdCloseFlags = KVUTILS_EXACT_NAME;
  return 1;
}

// The encoder reads 16- or 24-bit signed values: narrower values are widened to 16
// bits, 32-bit containers packed to 24, unsigned 16-bit values re-centred.
int EncoderBytesPerSample(const KSSoundRec_Recording_struct* rec) {
  const KSSoundRec_RawSoundDataFormat_struct& f = rec->fActualRawSoundDataFormat;
  if (rec->fBytesPerSample == 1) return 2;
  if (rec->fBytesPerSample == 4) return 3;
  // Zero stands for no conversion: signed 16-bit and signed 24-bit values go to the encoder as
  // they are, in either byte order.
  if (!f.fSignedness) return rec->fBytesPerSample;
  return 0;
}

// A control file may start in the middle of a data file, so the current data file's name, id and
// first sample are repeated in it. With a data file begun at sample 48000 and a control split at
// 96000, the header carries both numbers. The time t serves as start time and as file id.
void WriteHeaderOfNewControlFile(KSSoundRec_Recording_struct* rec, uint64_t controlStartSample, struct timeval t,
                                 KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  KSSoundRec_WriteSoundControlFileHeader(rec->fSoundControlFile, &rec->fActualRawSoundDataFormat,
                                         rec->fConfig->fCompressionMethod, controlStartSample,
                                         m.fWrittenSampleCountAtStartOfCurrentFile, m.fSoundDataFileBasename,
                                         m.startOfCurrentSoundDataFile, t, t, err);
  KvL3WriteSound_StartOfDataRelatedControlInfo(rec->fSoundControlFile, err);
}

// The pointers are cleared so that a second call, or a later one after a failed name change, frees
// nothing twice.
void FreeNames(KSSoundRec_Recording_struct* rec) {
  free(rec->fMainLoop.fSoundDataFileBasename);
  free(rec->fMainLoop.fSoundDataFilename);
  rec->fMainLoop.fSoundDataFileBasename = rec->fMainLoop.fSoundDataFilename = nullptr;
}

}  // namespace

// Rounds to the nearest kbit/s and keeps at least 16 per channel: 64499 gives 64 and 64500 gives
// 65, while 20000 with two channels gives 20 and is raised to 32. The 64-bit sum keeps the added
// 500 from overflowing.
int KSSoundRec_OggBitrateKbps(int outputBitrate, int channels) {
  int kbps = (int)(((int64_t)outputBitrate + 500) / 1000);
  return kbps < 16 * channels ? 16 * channels : kbps;
}

// Gives the next data file its identity without opening it. The id also restarts the interval that
// DecideDataSplit measures. If a name cannot be made, fSoundDataFilename stays null and
// KSSoundRec_OpenSoundDataFile refuses to open.
void KSSoundRec_SetSoundDataFileName(KSSoundRec_Recording_struct* rec, struct timeval id, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  FreeNames(rec);
  m.startOfCurrentSoundDataFile = id;
  m.fSoundDataFileBasename = FormatName("sdd.%010lu.%06lu.scrib", nullptr, id, err);
  if (m.fSoundDataFileBasename) {
    const char* dir = rec->fConfig->fDirName ? rec->fConfig->fDirName : "";
    std::string full = std::string(dir) + "/" + m.fSoundDataFileBasename;
    m.fSoundDataFilename = Kvmem_strdup(full.c_str(), err);
  }
}

KvL3OutFile_struct* KSSoundRec_OpenSoundControlFile(const char* dir, struct timeval id, KvError* err) {
  char* name = FormatName("%s/sdc.%010lu.%06lu.scrib", dir ? dir : "", id, err);
  if (!name) return nullptr;
  KvUtils_WriteStream* stream = KvUtils_OpenWriteStream(name, 0, 0, err);
  KvL3OutFile_struct* file = stream ? KvL3OpenOutput(stream, 0, name, err) : nullptr;
  // When the output could not be set up on the stream, the stream is still this function's to
  // close.
  if (stream && !file) KvUtils_CloseWriteStream(stream, KVUTILS_EXACT_NAME, err);
  free(name);
  return file;
}

// The calls append to the file one after another, so their order is the layout of the header.
// Callers follow it with the start of the data-related control info. The two sample numbers are
// both 0 for the first control file of a recording and may differ after a split.
void KSSoundRec_WriteSoundControlFileHeader(KvL3OutFile_struct* file, const KSSoundRec_RawSoundDataFormat_struct* f,
                                            int method, uint64_t controlStartSample, uint64_t dataStartSample,
                                            const char* dataFileName, struct timeval dataFileId,
                                            struct timeval controlStartTime, struct timeval controlFileId,
                                            KvError* err) {
  struct timeval now = KvTimeRecorderNow();
  KvL3WriteMagicCookie(file, KvL3_MagicCookieSoundControlFile, err);
  KvL3WriteFormatVersion(file, KvL3_FormatVersion, err);
  KvL3WriteByteOrder(file, err);
  KvL3WriteTimeStamp(file, &now, err);
  KvL3WriteProductNameAndVersion(file, KvL3_ProductName, kReleaseVersion, err);
  KvL3WriteSound_Header(file, dataFileName, dataFileId.tv_sec, dataFileId.tv_usec, controlStartTime.tv_sec,
                        controlStartTime.tv_usec, controlFileId.tv_sec, controlFileId.tv_usec, controlStartSample,
                        dataStartSample, err);
  KvL3WriteSound_RawDataConfig(file, f->fSamplingRate, f->fChannels, f->fBitsPerSample, f->fBitsPerSampleWithPadding,
                               (KvL3SoundDataSignedness)f->fSignedness, (KvL3SoundDataEndian)f->fEndian,
                               (KvL3SoundDataScale)f->fScale, err);
  KvL3WriteSound_CompressionMethod(file, method == eKSSoundRec_CompressionMethod_OggVorbis ? "oggvorbis" : "none",
                                   err);
  KvL3WriteEndOfHeader(file, err);
}

// Opens the file named by the last KSSoundRec_SetSoundDataFileName. The compression method is
// checked before the open, so that an unsupported one leaves no empty file behind.
int KSSoundRec_OpenSoundDataFile(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  int method = rec->fConfig->fCompressionMethod;
  if (!m.fSoundDataFilename) return 0;
  if (method != eKSSoundRec_CompressionMethod_None && method != eKSSoundRec_CompressionMethod_OggVorbis) return 0;
  int fd = KvUtils_OpenWriteFile(m.fSoundDataFilename, O_CREAT | O_TRUNC | O_CLOEXEC, 0644, err);
  if (fd < 0) return 0;
  rec->fConvertCarryCount = 0;
  if (method == eKSSoundRec_CompressionMethod_None) {
    rec->fEncoderBytesPerSample = 0;
    m.fRawSoundFd = fd;
    m.fRawSoundFdCloseFlags = 0;
    return 1;
  }
  // Must be set before the children are forked: RunEncoder derives the encoder's arguments from
  // its copy of this value, and WriteDataPiece converts by the same value.
  rec->fEncoderBytesPerSample = EncoderBytesPerSample(rec);
  if (!OpenOggOutput(rec, fd, err)) {
    KvUtils_CloseWriteFile(fd, KVUTILS_EXACT_NAME, err);
    return 0;
  }
  return 1;
}

// May be called again on a closed output, since -1 in fRawSoundFd makes it return at once; a
// failure after a split's close relies on this. The flags matter only for a raw file. A sample
// left incomplete in the carry is dropped.
void KSSoundRec_CloseDataOutput(KSSoundRec_Recording_struct* rec, int flags, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  if (m.fRawSoundFd < 0) return;
  if (rec->fConfig->fCompressionMethod == eKSSoundRec_CompressionMethod_OggVorbis)
    close(m.fRawSoundFd);  // the encoder's end of input; the writer names the file
  else
    KvUtils_CloseWriteFile(m.fRawSoundFd, flags, err);
  m.fRawSoundFd = -1;
  rec->fConvertCarryCount = 0;
}

// Accepts pieces of any length. Without conversion the bytes go straight out; otherwise they are
// gathered into whole samples, converted and written in blocks. The debug copy receives the bytes
// as the device gave them. Returns 0 when the output is closed or a write fails.
int KSSoundRec_WriteDataPiece(KSSoundRec_Recording_struct* rec, const uint8_t* data, int64_t size, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  if (m.fRawSoundFd < 0) return 0;
  if (rec->fRawDebugCopy) KvUtils_fwrite(data, 1, (size_t)size, rec->fRawDebugCopy, err);
  const int inBytes = rec->fBytesPerSample;
  const int outBytes = rec->fEncoderBytesPerSample;
  if (!outBytes) return WriteAll(m.fRawSoundFd, data, (size_t)size, err);
  const KSSoundRec_RawSoundDataFormat_struct& f = rec->fActualRawSoundDataFormat;
  int bits = f.fBitsPerSample < 8 * inBytes ? f.fBitsPerSample : 8 * inBytes;
  KSSoundRec_SampleCodec in{inBytes, bits, f.fSignedness, f.fEndian};
  KSSoundRec_SampleCodec out{outBytes, 8 * outBytes, 1, 0};
  uint8_t converted[8192];
  size_t fill = 0;
  while (size > 0) {
    // The carry lives in rec, so a sample may straddle two calls: if a piece ends after two bytes
    // of a 3-byte sample, the first byte of the next piece completes it.
    rec->fConvertCarry[rec->fConvertCarryCount++] = *data++;
    --size;
    if (rec->fConvertCarryCount < inBytes) continue;
    rec->fConvertCarryCount = 0;
    int64_t v = in.Decode(rec->fConvertCarry);
    // Scales between bit depths: 8 to 16 bits multiplies by 256, so 100 becomes 25600, and 32 to
    // 24 bits shifts right by 8. Multiplying avoids left-shifting a negative value.
    v = bits > out.bits ? v >> (bits - out.bits) : v * ((int64_t)1 << (out.bits - bits));
    out.Encode(converted + fill, v);
    fill += (size_t)outBytes;
    // Flushes while there is still room for any output sample. With 2-byte and with 3-byte samples
    // alike this happens at 8190 bytes.
    if (fill + 4 > sizeof converted) {
      if (!WriteAll(m.fRawSoundFd, converted, fill, err)) return 0;
      fill = 0;
    }
  }
  return fill == 0 || WriteAll(m.fRawSoundFd, converted, fill, err);
}

// The data output has to be closed first, because an encoder ends only when its input does. The
// wait is limited to 120 seconds; afterwards the whole list is freed.
void KSSoundRec_WaitForOggChildren(KSSoundRec_Recording_struct* rec, KvError* err) {
  KvChildManager_Poll();
  std::vector<KvChildManager_ChildHandle> running;
  // The handles are copied out because OggChildExited clears fHandle as the children end.
  for (KSSoundRec_OggChild_struct* e = rec->fOggChildren; e; e = e->fNext)
    if (e->fHandle) running.push_back(e->fHandle);
  if (!running.empty())
    KvChildManager_WaitForChildprocessesToExit(running.data(), (int)running.size(), KvTimeDiffSecs(120), err);
  while (KSSoundRec_OggChild_struct* e = rec->fOggChildren) {
    rec->fOggChildren = e->fNext;
    free(e);
  }
  rec->fCompressionChildHandle = rec->fFilewriterChildHandle = nullptr;
}

void KSSoundRec_WaitForEncoderExit(KSSoundRec_Recording_struct* rec, KvError* err) {
  for (KSSoundRec_OggChild_struct* e = rec->fOggChildren; e; e = e->fNext) {
    if (e->fIsWriter || !e->fHandle) continue;
    // A local copy, since the exit callback clears the entry's handle during the wait.
    KvChildManager_ChildHandle h = e->fHandle;
    KvChildManager_WaitForChildprocessesToExit(&h, 1, KvTimeDiffSecs(2), err);
    return;  // the newest encoder is the one written to
  }
}

// Plans a split at sample s and time t; nothing is closed or opened yet. WriteData in the loop
// cuts its pieces at the planned byte and then calls KSSoundRec_DoDataSplit.
void KSSoundRec_DecideDataSplit(KSSoundRec_Recording_struct* rec, uint64_t s, struct timeval t) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  const KSSoundRec_Config_struct* c = rec->fConfig;
  int asap = rec->fRequestToSplitDataAndControlASAP;
  // A timed split needs splitting enabled and none pending. A directory switch may also replace a
  // pending timed split, moving it to s and adding the control file split. If a split with a
  // control split is already pending, the request stays set for a later call.
  if (!((c->fSplitSoundFiles && !m.fPendingDataSplit) ||
        (asap && (!m.fPendingDataSplit || !m.fPendingDataSplit_SplitControlAfterwards))))
    return;
  // With a file started at 1000 s and an interval of 60 s, the first capture instant at or after
  // 1060 s plans the split. A directory switch does not wait for the interval.
  if (!asap && KvTimeCompare(KvTimeAdd(m.startOfCurrentSoundDataFile, c->fTimeBetweenSplits_DataFile), t) > 0) return;
  m.fPendingDataSplit = 1;
  // Counted in whole frames, so a file never starts inside one: sample 48000 at 4 bytes per frame
  // gives byte 192000.
  m.fNextDataSplitAtWrittenBytes = s * (uint64_t)rec->fBytesPerAllChannelsSample;
  m.fTimestampAndFileIdOfNextDataSplit = t;
  m.fPendingDataSplit_SplitControlAfterwards = asap;
  rec->fRequestToSplitDataAndControlASAP = 0;
}

// Closes the current data file under its final name and opens the next, which is named after the
// planned time. On failure the recording has already been ended and reported, and the caller must
// stop writing.
int KSSoundRec_DoDataSplit(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  // Taken from the bytes really written, which may already lie beyond the planned position.
  m.fWrittenSampleCountAtStartOfCurrentFile = m.fWrittenBytes / (uint64_t)rec->fBytesPerAllChannelsSample;
  struct timeval id = m.fTimestampAndFileIdOfNextDataSplit;
  KSSoundRec_CloseDataOutput(rec, 0, err);
  KSSoundRec_SetSoundDataFileName(rec, id, err);
  if (!KSSoundRec_OpenSoundDataFile(rec, err)) {
    KSSoundRec_FinishAndNotify(rec, KSSoundRecReason_CannotOpenFile, err);
    return 0;
  }
  uint64_t first = m.fWrittenSampleCountAtStartOfCurrentFile;
  if (rec->fSoundControlFile)
    KvL3WriteSound_SwitchDataFile_AtDecompressedSide(rec->fSoundControlFile, first, m.fSoundDataFileBasename,
                                                     id.tv_sec, id.tv_usec, first, id.tv_sec, id.tv_usec, err);
  m.fPendingDataSplit = 0;
  // The control file is not split here, because a new one has to begin at a sync entry's sample
  // and time; KSSoundRec_WriteSyncEntry does it at the next entry that allows a split.
  if (m.fPendingDataSplit_SplitControlAfterwards) m.fPendingControlFileSplit = 1;
  m.fPendingDataSplit_SplitControlAfterwards = 0;
  return 1;
}

// The entry must already be off the queue and remains the caller's to free, since a failed split
// drains and frees the queue. A null fSoundControlFile afterwards tells the caller that the
// recording has ended.
void KSSoundRec_WriteSyncEntry(KSSoundRec_Recording_struct* rec, const KSSoundRec_SoundSync_struct* e,
                               int allowSplit, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  const KSSoundRec_Config_struct* c = rec->fConfig;
  if (!rec->fSoundControlFile) return;
  struct timeval t = e->fTimestamp;
  if (allowSplit && (c->fSplitSoundFiles || m.fPendingControlFileSplit) &&
      (m.fPendingControlFileSplit ||
       KvTimeCompare(KvTimeAdd(m.startOfCurrentSoundControlFile, c->fTimeBetweenSplits_ControlFile), t) <= 0)) {
    m.fPendingControlFileSplit = 0;
    // The same entry closes the old file and, through the last line of this function, opens the
    // new one, so both share a sample and time at the seam.
    KvL3WriteSound_Sync(rec->fSoundControlFile, e->fSampleCount, t.tv_sec, t.tv_usec, err);
    KvL3WriteWillSwitchToFile(rec->fSoundControlFile, &t, err);
    KvL3WriteEndOfFile(rec->fSoundControlFile, err);
    KvL3CloseOutput(rec->fSoundControlFile, 0, err);
    rec->fSoundControlFile = nullptr;
    m.startOfCurrentSoundControlFile = t;
    // Uses the directory now in the configuration, which is how a directory switch reaches the
    // control file.
    rec->fSoundControlFile = KSSoundRec_OpenSoundControlFile(c->fDirName, t, err);
    if (!rec->fSoundControlFile) {
      KSSoundRec_FinishAndNotify(rec, KSSoundRecReason_CannotOpenFile, err);
      return;
    }
    WriteHeaderOfNewControlFile(rec, e->fSampleCount, t, err);
  }
  KvL3WriteSound_Sync(rec->fSoundControlFile, e->fSampleCount, t.tv_sec, t.tv_usec, err);
}

// Changes the directory only for files opened from now on; the current ones stay where they are
// until the splits. The positive answer therefore goes out before any new file exists.
void KSSoundRec_ReceiveFromMainProcess_RequestToSwitchDir(KSSoundRec_Recording_struct* rec, struct timeval switchId,
                                                          const char* dir, KvError* err) {
  KSSoundRec_RecProcessCommConfig_struct* t = rec->fCommConfig;
  if (!rec->fSoundControlFile || !rec->fConfig) {
    t->fSendNotSwitchedDir(rec, KSSoundRecReason_SoundControlFileNotOpened, 0, KvChildManager_CachedPid, err);
    return;
  }
  // A separate error, so that a refused directory is answered to the main process without marking
  // the caller's err.
  KvError setErr = nullptr;
  KSSoundRec_Config_SetDirectory(rec->fConfig, dir, &setErr);
  if (setErr || !rec->fConfig->fDirName || !*rec->fConfig->fDirName) {
    KvError_Release(&setErr);
    t->fSendNotSwitchedDir(rec, KSSoundRecReason_InternalError, 1, KvChildManager_CachedPid, err);
    return;
  }
  rec->fRequestToSplitDataAndControlASAP = 1;
  KvL3WriteContDir(rec->fSoundControlFile, &switchId, err);
  t->fSendSwitchedDir(rec, KvChildManager_CachedPid, err);
}

namespace {

// Ends a recording that fails: the data output without its final name, the device, the
// control file (kept with its final name, or deleted when the recording never really
// began), the raw debug copy and the names; then the one status message.
void CloseAfterFailure(KSSoundRec_Recording_struct* rec, int deleteControlFile, int finished, int reason,
                       KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  KSSoundRec_CloseDataOutput(rec, KVUTILS_EXACT_NAME, err);
  KSSoundRec_ApiWrapper_ClosePcmData(m.fApiWrapperHandle, err);
  // The null handle is also the sign by which the recording loop notices that the recording was
  // ended from a callback. With the other fields cleared as well, a second failure finds no file
  // left to close.
  m.fApiWrapperHandle = nullptr;
  if (rec->fSoundControlFile) {
    if (deleteControlFile) KvL3CloseAndDeleteOutput(rec->fSoundControlFile, 0, err);
    else KvL3CloseOutput(rec->fSoundControlFile, 0, err);
    rec->fSoundControlFile = nullptr;
  }
  if (rec->fRawDebugCopy) {
    KvUtils_CloseWriteStream(rec->fRawDebugCopy, KVUTILS_EXACT_NAME, err);
    rec->fRawDebugCopy = nullptr;
  }
  FreeNames(rec);
  // Sent last, when the files and the device have already been let go.
  KSSoundRec_SendStatusOnce(rec, finished, reason, err);
}

}  // namespace

void KSSoundRec_CouldNotStart(KSSoundRec_Recording_struct* rec, int reason, KvError* err) {
  CloseAfterFailure(rec, 1, 0, reason, err);
}

// Ends a recording that had begun: the sync entries still queued are saved to the control file
// before it closes. The queue may be null, and with no control file open the entries are just
// freed.
void KSSoundRec_FinishAndNotify(KSSoundRec_Recording_struct* rec, int reason, KvError* err) {
  while (KSSoundRec_SoundSync_struct* e = rec->fSyncQueue ? KSSoundRec_SyncQueue_Dequeue(rec->fSyncQueue) : nullptr) {
    if (rec->fSoundControlFile)
      KvL3WriteSound_Sync(rec->fSoundControlFile, e->fSampleCount, e->fTimestamp.tv_sec, e->fTimestamp.tv_usec, err);
    free(e);
  }
  CloseAfterFailure(rec, 0, 1, reason, err);
}
