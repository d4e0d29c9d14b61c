// Helpers of the recording-data tests: client-side images without a display, codec files
// as words, waiting for X clients, and recording files written with the real layer-3
// writers.
#pragma once

#include <X11/Xlib.h>
#include <endian.h>
#include <errno.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/KvChildManager.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3Write.h"
#include "recfile/RecfileTestUtil.h"
#include "support/TestSupport.h"
#include "xshared/KSImgCompress.h"

namespace playdata_test {

using recfile_test::ExpectNoError;
using recfile_test::ProcessSetup;

inline std::string ErrorText(KvError err) {
  if (!err) return "no error";
  char* text = KvErrorToString(err);
  std::string s = text ? text : "?";
  free(text);
  return s;
}

struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// A cleared ZPixmap of the given depth and byte order, 8, 16 or 32 bits per pixel.
inline ImagePtr MakeImage(int width, int height, int depth, int byteOrder = LSBFirst) {
  ImagePtr image(KSImgCompress_CreateImageWithoutDisplay(depth, width, height, byteOrder));
  if (!image) ADD_FAILURE() << "no image of depth " << depth;
  return image;
}

// A copy of an image's pixels in another byte order (same depth and size).
inline ImagePtr CopyInByteOrder(XImage* from, int byteOrder) {
  ImagePtr to = MakeImage(from->width, from->height, from->depth, byteOrder);
  for (int y = 0; y < from->height; ++y)
    for (int x = 0; x < from->width; ++x) XPutPixel(to.get(), x, y, XGetPixel(from, x, y));
  return to;
}

// The first pixel (x, y) where two images differ, or "" when they are equal.
inline std::string FirstDifference(XImage* a, XImage* b) {
  if (a->width != b->width || a->height != b->height) return "sizes differ";
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width; ++x) {
      unsigned long pa = XGetPixel(a, x, y), pb = XGetPixel(b, x, y);
      if (pa != pb) {
        char buf[128];
        snprintf(buf, sizeof buf, "(%d, %d): 0x%lx != 0x%lx", x, y, pa, pb);
        return buf;
      }
    }
  return "";
}

inline uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return le32toh(v);
}

// The data words of a codec file (after its 16-byte header).
inline std::vector<uint32_t> Words(const std::string& file) {
  std::vector<uint32_t> words;
  for (size_t at = 16; at + 4 <= file.size(); at += 4) words.push_back(Le32(file, at));
  return words;
}

// A codec file made by hand.
inline std::string CodecFile(unsigned format, unsigned width, unsigned height, unsigned depth,
                             unsigned flags, const std::vector<uint32_t>& words) {
  bool be = flags & 2;
  std::string s("KSIMG\0", 6);
  auto put16 = [&](unsigned v) {
    if (be) {
      s += static_cast<char>(v >> 8);
      s += static_cast<char>(v & 255);
    } else {
      s += static_cast<char>(v & 255);
      s += static_cast<char>(v >> 8);
    }
  };
  put16(format);
  put16(width);
  put16(height);
  s += static_cast<char>(depth);
  s += static_cast<char>(flags);
  put16(0);
  for (uint32_t w : words) {
    uint32_t v = be ? htobe32(w) : htole32(w);
    s.append(reinterpret_cast<const char*>(&v), 4);
  }
  return s;
}

using Client = krel_test::BackgroundProgram;

// Number of viewable children of the root window.
inline int ViewableTopLevels(Display* display) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  int viewable = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable) ++viewable;
    }
    if (children) XFree(children);
  }
  return viewable;
}

// ---- recording files ----

inline timeval Tv(long sec, long usec = 0) {
  timeval t;
  t.tv_sec = sec;
  t.tv_usec = usec;
  return t;
}

// "kind.%010lu.%06lu.scrib"
inline std::string FileName(const char* kind, long sec, long usec = 0) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s.%010lu.%06lu.scrib", kind, static_cast<unsigned long>(sec),
           static_cast<unsigned long>(usec));
  return buf;
}

// Opens an L3 output file at path under its final name.
inline KvL3OutFile_struct* OpenOutput(const std::string& path, KvError* err) {
  KvUtils_WriteStream* stream = KvUtils_OpenWriteStream(path.c_str(), 0, 0, err);
  if (!stream) return nullptr;
  return KvL3OpenOutput(stream, 0, path.c_str(), err);
}

struct HeaderSpec {
  const char* cookie = "ScreenChronicle";
  const char* version = "1.0";
  bool timeStamp = true;
  timeval stamp = Tv(1700000000, 123456);
  bool switchedFrom = false;
  timeval switchedFromTime = Tv(0);
};

inline void WriteHeader(KvL3OutFile_struct* out, const HeaderSpec& h, KvError* err) {
  KvL3WriteMagicCookie(out, h.cookie, err);
  KvL3WriteFormatVersion(out, h.version, err);
  KvL3WriteByteOrder(out, err);
  if (h.timeStamp) KvL3WriteTimeStamp(out, &h.stamp, err);
  KvL3WriteProductNameAndVersion(out, KvL3_ProductName, "2.5.31.1", err);
  if (h.switchedFrom) KvL3WriteSwitchedFromFile(out, &h.switchedFromTime, err);
  KvL3WriteEndOfHeader(out, err);
}

// A whole content file: header, the body the callback writes, EndOfFile.
inline void WriteContentFile(const std::string& path, const HeaderSpec& h,
                             const std::function<void(KvL3OutFile_struct*, KvError*)>& body) {
  KvError err = nullptr;
  KvL3OutFile_struct* out = OpenOutput(path, &err);
  ASSERT_NE(out, nullptr) << ErrorText(err);
  WriteHeader(out, h, &err);
  if (body) body(out, &err);
  KvL3WriteEndOfFile(out, &err);
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
}

// Copies a recording file into the byte order of the other kind of host, as a recorder
// there would have written it. Only the header frames and frames made of 32-bit values
// alone can be turned around without knowing their fields: the body of any other frame
// is turned around word by word, so callers write such frames only.
inline void CopyInOtherByteOrder(const std::string& from, const std::string& to) {
  KvError err = nullptr;
  KvL3InFile_struct* in = KvL3OpenInput(KvUtils_OpenReadStream(from.c_str(), &err), from.c_str(), &err);
  ASSERT_NE(in, nullptr) << ErrorText(err);
  // The ByteOrder frame is written anew, not taken.
  KvL3RemoveFileCallback(in, KvL3FrameType_ByteOrder, KvL3_ByteOrderCallback, nullptr);
  KvL3OutFile_struct* out = OpenOutput(to, &err);
  ASSERT_NE(out, nullptr) << ErrorText(err);
  auto word = [](const std::string& b, size_t at) {
    uint32_t w;
    memcpy(&w, b.data() + at, 4);
    return w;
  };
  auto swapped = [](uint32_t w) {
    w = __builtin_bswap32(w);
    return std::string(reinterpret_cast<const char*>(&w), 4);
  };
  uint32_t type;
  while (KvL3NextFrame(in, &type, &err)) {
    std::string body;
    char chunk[4096];
    for (int got = 1; got > 0;) {
      got = 0;
      in->L3InputSource_Read(in, in->sourceUserData, chunk, int(sizeof chunk), &got, &err);
      body.append(chunk, size_t(std::max(got, 0)));
    }
    std::string turned;
    switch (type) {
      case KvL3FrameType_MagicCookie:
      case KvL3FrameType_FormatVersion:
        turned = body;  // bare text
        break;
      case KvL3FrameType_ByteOrder: {
        const uint16_t c16 = __builtin_bswap16(0x0201);
        const uint64_t c64 = __builtin_bswap64(0x0807060504030201ull);
        turned.append(reinterpret_cast<const char*>(&c16), 2).append(2, '\0');
        turned += swapped(0x04030201u);
        turned.append(reinterpret_cast<const char*>(&c64), 8);
        break;
      }
      case KvL3FrameType_ProductNameAndVersion: {
        // A counted string padded to words, then an unpadded one.
        const uint32_t n = word(body, 0);
        const size_t second = 4 + (n + 3) / 4 * 4;
        ASSERT_LE(second + 4, body.size());
        turned = swapped(n) + body.substr(4, second - 4) + swapped(word(body, second)) + body.substr(second + 4);
        break;
      }
      default:
        ASSERT_EQ(body.size() % 4, 0u) << "frame " << std::hex << type << " is not made of 32-bit values";
        for (size_t at = 0; at < body.size(); at += 4) turned += swapped(word(body, at));
    }
    KvL3StartFrame(out, __builtin_bswap32(type), &err);
    KvL3_WriteBytes(KvL3GetL2OutFile(out), turned.data(), int(turned.size()), &err);
    KvL3EndFrame(out, &err);
  }
  KvL3CloseInput(in, &err);
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
}

}  // namespace playdata_test
