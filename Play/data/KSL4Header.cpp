/*
 * Reads the header of one content file into a HeaderData. ReadHeaderOfFilename opens the file and
 * passes it to ReadHeader, which goes through the frames and stores the ones it knows until
 * EndOfHeader arrives; that frame is the sole way to a non-null result. A later frame of the same
 * type replaces the earlier value.
 */
#include "Play/data/KSL4Header.h"

#include <stdlib.h>
#include <string.h>

#include "base/KvStream.h"
#include "base/KvXUtils.h"
#include "recfile/KvL3Read.h"

namespace kestrel::layer4 {

namespace {

// With a null err there is nothing to test, so it counts as no failure and ReadHeader goes on.
bool Failed(KvError* err) { return err && KvError_IsSet(err); }

bool IsKnownCookie(const char* text) {
  return strcmp(text, KvL3_MagicCookieOld) == 0 || strcmp(text, KvL3_MagicCookie) == 0;
}

// The text of a MagicCookie or FormatVersion frame. The reader's result says only
// whether the buffer was filled, so the buffer starts cleared and the text is what
// came.
void ReadText(int (*reader)(KvL3InFile_struct*, char*, int, KvError*), KvL3InFile_struct* file,
              char (&buffer)[100], KvError* err) {
  memset(buffer, 0, sizeof buffer);
  reader(file, buffer, sizeof buffer, err);
  buffer[sizeof buffer - 1] = 0;
}

}  // namespace

HeaderData::HeaderData() : fTimeStamp(KvTimeNow()) {}

HeaderData::~HeaderData() {
  free(fMagicCookie);
  free(fFormatVersion);
}

Ptr<HeaderData> ReadHeader(KvL3InFile_struct* file, KvError* err) {
  Ptr<HeaderData> header(new HeaderData);
  uint32_t type = 0;
  while (KvL3NextFrame(file, &type, err)) {
    if (Failed(err)) return nullptr;
    switch (type) {
      case KvL3FrameType_EndOfHeader:
        return header;
      case KvL3FrameType_TimeStamp: {
        // The reader is given the present value, so if it stores nothing the time stays as it was.
        timeval tv = header->fTimeStamp;
        KvL3ReadTimeStamp(file, &tv, err);
        header->fTimeStamp = Time(tv);
        break;
      }
      case KvL3FrameType_SwitchedFromFile: {
        timeval tv = header->fSwitchedFromTime;
        KvL3ReadSwitchedFromFile(file, &tv, err);
        header->fSwitchedFromTime = Time(tv);
        header->fSwitchedFromFile = 1;
        break;
      }
      case KvL3FrameType_MagicCookie: {
        char text[100];
        ReadText(KvL3ReadMagicCookie, file, text, err);
        // An unknown cookie ends the reading without an error being set here, so a caller has to
        // test the pointer and not only err.
        if (!IsKnownCookie(text)) return nullptr;
        char* copy = KvUtils_strdup(text, err);
        if (copy) {
          // The old string is freed only once the new copy exists: a second cookie frame replaces
          // the first, and a failed copy leaves the field as it was.
          free(header->fMagicCookie);
          header->fMagicCookie = copy;
        }
        break;
      }
      case KvL3FrameType_FormatVersion: {
        char text[100];
        ReadText(KvL3ReadFormatVersion, file, text, err);
        char* copy = KvUtils_strdup(text, err);
        if (copy) {
          free(header->fFormatVersion);
          header->fFormatVersion = copy;
        }
        break;
      }
      default:
        break;  // the reader passes over the body
    }
    if (Failed(err)) return nullptr;
  }
  return nullptr;
}

Ptr<HeaderData> ReadHeaderOfFilename(const char* path, KvError* err) {
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path, err);
  if (!stream) return nullptr;
  KvL3InFile_struct* in = KvL3OpenInput(stream, path, err);
  if (!in) return nullptr;  // the stream belongs to the layers below from here
  Ptr<HeaderData> header = ReadHeader(in, err);
  KvL3CloseInput(in, err);
  return header;
}

}  // namespace kestrel::layer4
