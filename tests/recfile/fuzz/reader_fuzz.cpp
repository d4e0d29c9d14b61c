// Fuzz target of the recording-file reader: frame dispatch over arbitrary bytes, with
// the value and header readers chosen by the frame type, and frame copies.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/Xutil.h>

#include "base/KSDynString.h"
#include "recfile/KvL3Read.h"
#include "recfile/KvL3Write.h"

namespace {

// Puts the input into a KSDynString, opens it as a recording held in memory and walks its frames.
// ReadBody first offers a frame to ReadImageBody and, if that declines, picks a reader by type %
// 16. The values read are thrown away, and whatever a reader allocated is released right after the
// call. Copied frames go to a single output on /dev/null, opened at the first copy and kept in a
// static, so it is shared by all later inputs of the process.
KvL3OutFile_struct* Sink() {
  static KvL3OutFile_struct* sink = nullptr;
  if (!sink) {
    KvError err = nullptr;
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    sink = KvL3OpenOutput(KvUtils_OpenWriteStreamOnFileDescriptor(fd, &err), 0, "sink", &err);
    if (err) KvError_Release(&err);
  }
  return sink;
}

// The image frames, whose stored sizes decide how much the readers allocate.
bool ReadImageBody(KvL3InFile_struct* in, uint32_t type, KvError* err) {
  switch (type) {
    case KvL3FrameType_Glyph: {
      int32_t font, byte1, byte2;
      XCharStruct metrics;
      XImage* image = nullptr;
      KvL3ReadGlyph(in, &font, &byte1, &byte2, &metrics, &image, err);
      // XDestroyImage frees the pixel data along with the structure, so nothing else is freed
      // here.
      if (image) XDestroyImage(image);
      return true;
    }
    case KvL3FrameType_SetARGBCursorPosAndImage: {
      int32_t cursor, window, x, y, width, height, xhot, yhot;
      uint32_t* pixels = nullptr;
      KvL3ReadSetARGBCursorPosAndImage(in, &cursor, &window, &x, &y, &width, &height, &xhot, &yhot, &pixels, err);
      free(pixels);
      return true;
    }
    // The three variants share one reader, which is told the type to tell them apart.
    case KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset:
    case KvL3FrameType_CreateAndPutImage_WithoutOrders:
    case KvL3FrameType_CreateAndPutImage: {
      uint32_t visual, drawable, gc, width, height;
      int32_t depth, format, offset, pad, bpl, hasOrders, byteOrder, bitOrder, dx, dy;
      char* data = nullptr;
      KvL3ReadCreateAndPutImage(in, type, &visual, &drawable, &gc, &depth, &format, &offset, &data, &width, &height,
                                &pad, &bpl, &hasOrders, &byteOrder, &bitOrder, &dx, &dy, err);
      free(data);
      return true;
    }
    default:
      // Tells ReadBody that nothing has been read yet and the frame is still its to handle.
      return false;
  }
}

void ReadBody(KvL3InFile_struct* in, uint32_t type, KvError* err) {
  if (ReadImageBody(in, type, err)) return;
  // The remainder lets any type number reach a reader: 0x10b is 267, and 267 % 16 = 11 copies the
  // frame.
  switch (type % 16) {
    case 0: {
      char* s = nullptr;
      KvL3_ReadCountedString(in, &s, err);
      free(s);
      break;
    }
    case 1: {
      char* s = nullptr;
      KvL3_ReadTerminatedString(in, &s, err);
      free(s);
      break;
    }
    case 2: {
      void* b = nullptr;
      uint32_t n;
      KvL3_ReadByteBlock(in, &b, &n, err);
      free(b);
      break;
    }
    case 3: {
      int32_t* l = nullptr;
      int32_t n;
      KvL3_ReadInt32List(in, &l, &n, err);
      free(l);
      break;
    }
    case 4: {
      KvL3_XColor c;
      KvL3_XCharStruct m;
      KvL3_XPoint p;
      // The three reads follow each other whatever the earlier ones returned, so the later ones
      // also run on a body that has already ended.
      KvL3_ReadXColor(in, &c, err);
      KvL3_ReadXCharStruct(in, &m, err);
      KvL3_ReadPoint(in, &p, err);
      break;
    }
    case 5: {
      char buf[100];
      // Passes the buffer's size, as this reader fills the caller's array and does not allocate.
      KvL3ReadMagicCookie(in, buf, sizeof buf, err);
      break;
    }
    case 6: {
      char *n = nullptr, *v = nullptr;
      KvL3ReadProductNameAndVersion(in, &n, &v, err);
      free(n);
      free(v);
      break;
    }
    case 7: {
      char* m = nullptr;
      KvL3ReadStartOfCompressedData(in, &m, err);
      free(m);
      break;
    }
    case 8: {
      uint16_t a;
      uint32_t b;
      uint64_t c;
      KvL3ReadByteOrder(in, &a, &b, &c, err);
      break;
    }
    case 9: {
      struct timeval tv;
      KvL3ReadTimeStamp(in, &tv, err);
      KvL3_ReadTimeval(in, &tv, 1, err);
      break;
    }
    case 10: {
      char* s = nullptr;
      int32_t len;
      KvL3_ReadUnpaddedCountedStringWithLength(in, &s, &len, err);
      free(s);
      break;
    }
    case 11:
      KvL3CopyFrame(in, Sink(), type, err);
      break;
    case 12: {
      uint64_t v;
      // Reads on until the reader returns 0, so the body is used up to its end.
      while (KvL3_ReadUINT64(in, &v, err)) {
      }
      break;
    }
    default:
      break;  // left unread: the dispatch skips it
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KvError err = nullptr;
  KSDynString* s = KSDynString_New(&err);
  KSDynString_AppendData(s, data, size, &err);
  KvL3InFile_struct* in = KvL3OpenInputFromCache(s, "fuzz/mot.1", &err);
  uint32_t type;
  int frames = 0;
  // Tests in first, since opening may have failed. The limit on frames bounds the time one input
  // can take.
  while (in && KvL3NextFrame(in, &type, &err) && frames < 100000) {
    ++frames;
    ReadBody(in, type, &err);
    // Dropped after each body, so an error in one frame is not carried into the next.
    if (err) KvError_Release(&err);
  }
  // The input was opened on s, so it is closed before s is deleted.
  KvL3CloseInput(in, &err);
  KSDynString_Delete(s);
  if (err) KvError_Release(&err);
  return 0;
}
