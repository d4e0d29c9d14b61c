/*
 * Joins recording files by copying their frames as stored. For two or more files, ConcatFiles
 * reads all the headers, sorts the files if asked, opens the output and hands both to Concat,
 * whose Run takes one file at a time: header, state part, InitTimeSync, body. Body compares a
 * file's switch time with the next file's header and leaves the answer in fContinuous, which
 * decides what Run copies of that next file. The first error stops the copying and reaches the
 * caller through TakeError and PassOn.
 */
#include "Play/data/KSL4ConcatFiles.h"

#include <errno.h>

#include <string>
#include <utility>
#include <vector>

#include "Play/data/KSL4Header.h"
#include "base/KvFile.h"
#include "base/KvStream.h"
#include "recfile/KvL3Read.h"
#include "recfile/KvL3Write.h"

namespace kestrel::layer4 {

namespace {

struct Input {
  std::string path;
  Ptr<HeaderData> header;
};

// One concatenation; every step records its failure in fErr and the later steps are
// skipped.
class Concat {
 public:
  Concat(std::vector<Input> inputs, KvL3OutFile_struct* out)
      : fInputs(std::move(inputs)), fOut(out) {}

  bool Failed() const { return KvError_IsSet(&fErr); }

  void Run(bool compress, const char* method, const char* program) {
    for (size_t i = 0; i < fInputs.size() && !Failed(); ++i) {
      KvUtils_ReadStream* stream = KvUtils_OpenReadStream(fInputs[i].path.c_str(), &fErr);
      if (!stream) break;
      fIn = KvL3OpenInput(stream, fInputs[i].path.c_str(), &fErr);
      if (!fIn) break;
      // The ByteOrder frame is copied like any header frame instead of being taken by
      // the reader: every frame goes out as stored.
      KvL3RemoveFileCallback(fIn, KvL3FrameType_ByteOrder, KvL3_ByteOrderCallback, nullptr);
      CopyOrSkipUpTo(KvL3FrameType_EndOfHeader, i == 0);
      // Compression is turned on once, after the first file's EndOfHeader has gone out, so the
      // output's header stays uncompressed and everything behind it is compressed.
      if (i == 0 && compress && !Failed())
        KvL3TurnOnCompression(fOut, 0, method, program, &fErr);
      // fContinuous is still false at the first file, so its state part is copied. A continuing
      // file's state part is read and dropped.
      CopyOrSkipUpTo(KvL3FrameType_StartGraphic, !fContinuous);
      uint32_t type = 0;
      if (!Failed() && (!Next(&type) || type != KvL3FrameType_InitTimeSync)) {
        if (!Failed()) MissingFrame(fInputs[i].path);
      }
      if (!Failed() && !(fContinuous && i > 0)) KvL3CopyFrame(fIn, fOut, type, &fErr);
      if (!Failed()) Body(i);
      // After a failure the close gets no error slot, so it cannot replace the error that stopped
      // the copying.
      KvL3CloseInput(fIn, Failed() ? nullptr : &fErr);
      fIn = nullptr;
    }
    if (fIn) KvL3CloseInput(fIn, nullptr);
    fIn = nullptr;
    if (Failed()) return;
    KvL3WriteDeleteAllObjects(fOut, &fErr);
    KvL3WriteEndOfFile(fOut, &fErr);
  }

  KvError TakeError() {
    KvError e = fErr;
    fErr = nullptr;
    return e;
  }

 private:
  bool Next(uint32_t* type) {
    if (KvL3NextFrame(fIn, type, &fErr)) return !Failed();
    return false;
  }

  void MissingFrame(const std::string& path) {
    // The file is not what a recording file must be: report it as unreadable.
    KvError_SetFromErrno(KvErrorGroup_OpenForReading, EIO, path.c_str(), nullptr, -1, &fErr);
  }

  // Frames up to and including the one of type last, copied or skipped.
  void CopyOrSkipUpTo(uint32_t last, bool copy) {
    if (Failed()) return;
    uint32_t type = 0;
    for (;;) {
      if (!Next(&type)) {
        if (!Failed()) MissingFrame(KvL3GetFileDebugCommentOfInput(fIn));
        return;
      }
      if (copy) KvL3CopyFrame(fIn, fOut, type, &fErr);
      if (Failed() || type == last) return;
    }
  }

  void Body(size_t i) {
    const bool last = i + 1 == fInputs.size();
    uint32_t type = 0;
    while (Next(&type) && type != KvL3FrameType_EndOfFile) {
      if (type == KvL3FrameType_WillSwitchToFile) {
        timeval tv = {0, 0};
        KvL3ReadWillSwitchToFile(fIn, &tv, &fErr);
        // If this file switches at 50 s and the next header says it was switched from at 50 s, the
        // next file continues this one and the rest of this file is not read. At any other time
        // the frame is dropped and copying goes on. The last file has no successor, so its frame
        // is written out.
        if (last) {
          KvL3WriteWillSwitchToFile(fOut, &tv, &fErr);
          fContinuous = false;
        } else if (Time(tv) == fInputs[i + 1].header->fSwitchedFromTime) {
          fContinuous = true;  // the next file takes over from here
          return;
        } else {
          fContinuous = false;
        }
      } else {
        KvL3CopyFrame(fIn, fOut, type, &fErr);
      }
      if (Failed()) return;
    }
  }

  std::vector<Input> fInputs;
  KvL3OutFile_struct* fOut;
  KvL3InFile_struct* fIn = nullptr;
  bool fContinuous = false;
  KvError fErr = nullptr;
};

// Moves the error to the caller, releasing what *err held before; with a null err the error is
// released here.
void PassOn(KvError& local, KvError* err) {
  if (!local) return;
  if (err) {
    KvError_Release(err);
    *err = local;
    local = nullptr;
  } else {
    KvError_Release(&local);
  }
}

}  // namespace

void ConcatFiles(char** files, int count, const char* outPath, bool compress,
                 char* compressionMethod, char* compressionProgram, bool sortByTimeStamp,
                 bool exclusive, int openFlags, KvError* err) {
  if (count <= 0) return;
  KvError local = nullptr;
  if (count == 1) {
    KvUtils_CopyFile(files[0], outPath, exclusive, &local);
    PassOn(local, err);
    return;
  }
  std::vector<Input> inputs;
  for (int i = 0; i < count; ++i) {
    // The headers are read before the output is opened, so a bad input fails with nothing written.
    Ptr<HeaderData> header = ReadHeaderOfFilename(files[i], &local);
    if (!header) {
      if (!local)
        KvError_SetFromErrno(KvErrorGroup_OpenForReading, EIO, files[i], nullptr, -1, &local);
      PassOn(local, err);
      return;
    }
    inputs.push_back(Input{files[i], header});
  }
  // Stamps 30, 10, 20 become 10, 30, 20 in the first pass and 10, 20, 30 in the second. Files with
  // equal stamps may change places. The order must be final before Run, since Body looks at the
  // header of file i + 1.
  if (sortByTimeStamp) {
    for (size_t i = 0; i < inputs.size(); ++i)
      for (size_t j = i + 1; j < inputs.size(); ++j)
        if (inputs[j].header->fTimeStamp < inputs[i].header->fTimeStamp)
          std::swap(inputs[i], inputs[j]);
  }
  KvUtils_WriteStream* stream = KvUtils_OpenWriteStream(outPath, exclusive, openFlags, &local);
  KvL3OutFile_struct* out = stream ? KvL3OpenOutput(stream, 0, outPath, &local) : nullptr;
  if (!out) {
    PassOn(local, err);
    return;
  }
  Concat concat(std::move(inputs), out);
  concat.Run(compress, compressionMethod, compressionProgram);
  local = concat.TakeError();
  if (local) {
    // Removes the output under the in-progress name it was written as; a file that
    // was at outPath before is not touched.
    KvL3CloseAndDeleteOutput(out, KvL3_CloseFlag_WaitForChildren, nullptr);
  } else {
    KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &local);
  }
  PassOn(local, err);
}

}  // namespace kestrel::layer4
