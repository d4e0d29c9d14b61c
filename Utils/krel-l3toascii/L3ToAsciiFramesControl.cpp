// Header, timing, control and GC frames.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "Utils/krel-l3toascii/L3ToAscii.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3Header.h"

namespace {

// The continuation file names the directory a recording went on in; its text is shown
// as it is.
std::string ReadContFile(const char* dirname, const struct timeval& id) {
  char name[4200];
  snprintf(name, sizeof name, "%s/cnt.%010lu.%06lu.scrib", dirname,
           static_cast<unsigned long>(id.tv_sec), static_cast<unsigned long>(id.tv_usec));
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<not readable>";
  char buf[1000];
  ssize_t n;
  do {
    n = read(fd, buf, 999);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return "<error reading contfile>";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

void L3ToAscii_PrintGCValuesFrame(FILE* out, bool create, uint32_t gc, uint32_t drawable, unsigned long mask,
                                  const KvL3_XGCValues& v) {
  if (create)
    fprintf(out, "CreateGC: gc=%04d, drawable=%04d\n", gc, drawable);
  else
    fprintf(out, "ChangeGC: gc=%04d\n", gc);
  L3ToAscii_PrintXGCValues(out, mask, v);
}

bool L3ToAscii_PrintControlFrame(L3ToAscii_Context* ctx, uint32_t type, L3ToAscii_Result* result) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  KvError err = nullptr;
  int ok = 1;
  switch (type) {
    case KvL3FrameType_MagicCookie:
    case KvL3FrameType_FormatVersion: {
      char buf[1000];
      memset(buf, 0, sizeof buf);
      if (type == KvL3FrameType_MagicCookie) {
        KvL3ReadMagicCookie(in, buf, sizeof buf, &err);
        buf[sizeof buf - 1] = 0;
        fprintf(out, "MagicCookie: \"%s\"\n", buf);
      } else {
        KvL3ReadFormatVersion(in, buf, sizeof buf, &err);
        buf[sizeof buf - 1] = 0;
        fprintf(out, "FormatVersion: \"%s\"\n", buf);
      }
      break;
    }
    case KvL3FrameType_ByteOrder: {
      uint16_t b2 = 0;
      uint32_t b4 = 0;
      uint64_t b8 = 0;
      ok = KvL3ReadByteOrder(in, &b2, &b4, &b8, &err);
      fprintf(out, "ByteOrder: twoBytes = 0x%hx, fourBytes = 0x%x, eightBytes = 0x%llx\n", b2, b4,
              static_cast<unsigned long long>(b8));
      break;
    }
    case KvL3FrameType_ProductNameAndVersion: {
      char* name = nullptr;
      char* version = nullptr;
      ok = KvL3ReadProductNameAndVersion(in, &name, &version, &err);
      fprintf(out, "ProductNameAndVersion: productName = \"%s\", productVersion = \"%s\"\n",
              L3ToAscii_Str(name), L3ToAscii_Str(version));
      free(name);
      free(version);
      break;
    }
    case KvL3FrameType_EndOfFile:
      L3ToAscii_Line(out, "EndOfFile:");
      break;
    case KvL3FrameType_EndOfHeader:
      L3ToAscii_Line(out, "EndOfHeader:");
      break;
    case KvL3FrameType_TimeStamp: {
      struct timeval tv = {0, 0};
      ok = KvL3ReadTimeStamp(in, &tv, &err);
      fputs("TimeStamp: ", out);
      L3ToAscii_PrintTime(out, tv);
      putc('\n', out);
      break;
    }
    case KvL3FrameType_SwitchedFromFile: {
      struct timeval tv = {0, 0};
      ok = KvL3ReadSwitchedFromFile(in, &tv, &err);
      fputs("SwitchedFromFile:\n\tswitchid: ", out);
      L3ToAscii_PrintTime(out, tv);
      putc('\n', out);
      break;
    }
    case KvL3FrameType_DeleteAllObjects:
      L3ToAscii_PrintFrameNum(ctx);
      L3ToAscii_Line(out, "DeleteAllObjects:");
      break;
    case KvL3FrameType_StartGraphic:
      L3ToAscii_Line(out, "StartGraphic:");
      break;
    case KvL3FrameType_InitTimeSync:
    case KvL3FrameType_TimeSync: {
      struct timeval tv = {0, 0};
      if (type == KvL3FrameType_InitTimeSync) {
        KvL3ReadInitTimeSync(in, &tv, &err);
        fputs("InitTimeSync: ", out);
      } else {
        KvL3ReadTimeSync(in, &tv, &err);
        fputs("TimeSync: ", out);
      }
      L3ToAscii_PrintTime(out, tv);
      putc('\n', out);
      break;
    }
    case KvL3FrameType_Sync:
      L3ToAscii_PrintFrameNum(ctx);
      L3ToAscii_Line(out, "Sync:");
      break;
    case KvL3FrameType_Flush:
      L3ToAscii_PrintFrameNum(ctx);
      L3ToAscii_Line(out, "Flush:");
      break;
    case KvL3FrameType_Synchronize: {
      int32_t onoff = 0;
      ok = KvL3ReadSynchronize(in, &onoff, &err);
      L3ToAscii_PrintFrameNum(ctx);
      fprintf(out, "Synchronize: onoff=%d\n", onoff);
      break;
    }
    case KvL3FrameType_WillSwitchToFile: {
      struct timeval tv = {0, 0};
      KvL3ReadWillSwitchToFile(in, &tv, &err);
      fputs("WillSwitchToFile:\n\tswitchid: ", out);
      L3ToAscii_PrintTime(out, tv);
      putc('\n', out);
      break;
    }
    case KvL3FrameType_ScreenDimensions: {
      int32_t(*sizes)[2] = nullptr;
      int32_t n = 0;
      ok = KvL3ReadScreenDimensions(in, &sizes, &n, &err);
      L3ToAscii_PrintFrameNum(ctx);
      fprintf(out, "ScreenDimensions: screenDimsCount = %d\n", n);
      for (int32_t i = 0; sizes && i < n; ++i)
        fprintf(out, "\tscreen = %d, width = %d, height = %d\n", i, sizes[i][0], sizes[i][1]);
      free(sizes);
      break;
    }
    case KvL3FrameType_Timewarp: {
      struct timeval from = {0, 0}, to = {0, 0};
      KvL3ReadTimewarp(in, &from, &to, &err);
      fputs("Timewarp:\n\tfrom: ", out);
      L3ToAscii_PrintTime(out, from);
      fputs("\n\tto: ", out);
      L3ToAscii_PrintTime(out, to);
      putc('\n', out);
      break;
    }
    case KvL3FrameType_SelectScreens: {
      int32_t* screens = nullptr;
      int32_t n = 0;
      ok = KvL3ReadSelectScreens(in, &screens, &n, &err);
      L3ToAscii_PrintFrameNum(ctx);
      fprintf(out, "SelectScreens: selectedScreenNumsCount = %d\n", n);
      for (int32_t i = 0; screens && i < n; ++i) fprintf(out, "\tscreen = %d\n", screens[i]);
      free(screens);
      break;
    }
    case KvL3FrameType_ChangeScreenDimension: {
      int32_t screen = 0, size[2] = {0, 0};
      ok = KvL3ReadChangeScreenDimension(in, &screen, size, &err);
      L3ToAscii_PrintFrameNum(ctx);
      fprintf(out, "ChangeScreenDimension: screenNum = %d, width = %d, height = %d\n", screen,
              size[0], size[1]);
      break;
    }
    case KvL3FrameType_ContDir: {
      struct timeval tv = {0, 0};
      KvL3ReadContDir(in, &tv, &err);
      fputs("ContDir:\n\tswitchid: ", out);
      L3ToAscii_PrintTime(out, tv);
      fprintf(out, "\n\tdirname=%s\n", ReadContFile(ctx->dirname, tv).c_str());
      break;
    }

    // GC frames.
    case KvL3FrameType_CreateGC:
    case KvL3FrameType_ChangeGC: {
      uint32_t gc = 0, drawable = 0;
      unsigned long mask = 0;
      KvL3_XGCValues v;
      memset(&v, 0, sizeof v);
      if (type == KvL3FrameType_CreateGC)
        ok = KvL3ReadCreateGC(in, &gc, &drawable, &mask, &v, &err);
      else
        ok = KvL3ReadChangeGC(in, &gc, &mask, &v, &err);
      L3ToAscii_PrintFrameNum(ctx);
      L3ToAscii_PrintGCValuesFrame(out, type == KvL3FrameType_CreateGC, gc, drawable, mask, v);
      break;
    }
    case KvL3FrameType_FreeGC: {
      uint32_t gc = 0;
      ok = KvL3ReadFreeGC(in, &gc, &err);
      L3ToAscii_PrintFrameNum(ctx);
      fprintf(out, "FreeGC: gc=%04d\n", gc);
      break;
    }
    case KvL3FrameType_CopyGC: {
      uint32_t src = 0, dest = 0;
      unsigned long mask = 0;
      ok = KvL3ReadCopyGC(in, &src, &mask, &dest, &err);
      L3ToAscii_PrintFrameNum(ctx);
      fprintf(out, "CopyGC: src=%04d, valuemask=%0#10lx, dest %04d\n", src, mask, dest);
      break;
    }
    case KvL3FrameType_SetDashes: {
      uint32_t gc = 0;
      int32_t offset = 0, n = 0;
      char* dashes = nullptr;
      ok = KvL3ReadSetDashes(in, &gc, &offset, &dashes, &n, &err);
      L3ToAscii_PrintFrameNum(ctx);
      fprintf(out, "SetDashes: gc=%04d, dash_offset=%d, n=%d\n", gc, offset, n);
      fputs("\tdash_list=(", out);
      for (int32_t i = 0; dashes && i < n; ++i)
        fprintf(out, i ? " ,%d" : "%d", static_cast<int>(static_cast<signed char>(dashes[i])));
      fputs(")\n", out);
      free(dashes);
      break;
    }
    case KvL3FrameType_SetClipMask: {
      uint32_t gc = 0, pixmap = 0;
      ok = KvL3ReadSetClipMask(in, &gc, &pixmap, &err);
      L3ToAscii_PrintFrameNum(ctx);
      fprintf(out, "SetClipMask: gc=%04d, pixmap=%04d\n", gc, pixmap);
      break;
    }
    case KvL3FrameType_SetClipRectangles: {
      uint32_t gc = 0;
      int32_t x = 0, y = 0, n = 0, ordering = 0;
      XRectangle* rects = nullptr;
      ok = KvL3ReadSetClipRectangles(in, &gc, &x, &y, &rects, &n, &ordering, &err);
      L3ToAscii_PrintFrameNum(ctx);
      fprintf(out, "SetClipRectangles: gc=%04d, cliporigin=(%d, %d), nrectangles=%d, ordering=%d\n",
              gc, x, y, n, ordering);
      L3ToAscii_PrintRectangles(out, rects, n);
      free(rects);
      break;
    }
    default:
      return false;
  }
  KvError_Release(&err);
  *result = ok ? L3ToAscii_Printed : L3ToAscii_Short;
  return true;
}
