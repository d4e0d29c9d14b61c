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
  // Room for a directory path of about 4 KB plus the fixed part of the name, which takes 28
  // characters when both numbers have their padded width. snprintf never writes past the buffer; a
  // longer path is cut.
  char name[4200];
  // The widths pad with zeros: tv_sec 1234567 and tv_usec 89 give cnt.0001234567.000089.scrib. The
  // casts fit %lu whatever integer types timeval uses on the platform.
  snprintf(name, sizeof name, "%s/cnt.%010lu.%06lu.scrib", dirname,
           static_cast<unsigned long>(id.tv_sec), static_cast<unsigned long>(id.tv_usec));
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  // Failures come back as text, not as an error, so the ContDir frame still prints a dirname line.
  if (fd < 0) return "<not readable>";
  char buf[1000];
  ssize_t n;
  // Repeats only when a signal interrupted the read. One successful read ends the loop, so at most
  // the first 999 bytes of the file are shown.
  do {
    n = read(fd, buf, 999);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return "<error reading contfile>";
  // Built from the byte count because read adds no terminator. An empty file has n = 0 and gives
  // an empty string.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

// Outside the unnamed namespace, so other files can print a GC in the same form. It prints no
// frame number, which PrintGCValues does before the call; drawable is ignored when create is
// false.
void L3ToAscii_PrintGCValuesFrame(FILE* out, bool create, uint32_t gc, uint32_t drawable, unsigned long mask,
                                  const KvL3_XGCValues& v) {
  if (create)
    fprintf(out, "CreateGC: gc=%04d, drawable=%04d\n", gc, drawable);
  else
    fprintf(out, "ChangeGC: gc=%04d\n", gc);
  L3ToAscii_PrintXGCValues(out, mask, v);
}

namespace {

int PrintHeaderString(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  char buf[1000];
  // A reader that fails or stores little leaves zeros behind, so the buffer still prints as a
  // valid string.
  memset(buf, 0, sizeof buf);
  if (type == KvL3FrameType_MagicCookie) {
    KvL3ReadMagicCookie(in, buf, sizeof buf, err);
    // Ends the text even if the reader filled all 1000 bytes; at most 999 characters are shown.
    buf[sizeof buf - 1] = 0;
    fprintf(out, "MagicCookie: \"%s\"\n", buf);
  } else {
    KvL3ReadFormatVersion(in, buf, sizeof buf, err);
    buf[sizeof buf - 1] = 0;
    fprintf(out, "FormatVersion: \"%s\"\n", buf);
  }
  // The reader's result is dropped: both header strings count as whole frames whatever was read.
  return 1;
}

int PrintByteOrder(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint16_t b2 = 0;
  uint32_t b4 = 0;
  uint64_t b8 = 0;
  // The values start at zero and are printed even when the read fails; the failure reaches the
  // caller only through ok.
  int ok = KvL3ReadByteOrder(in, &b2, &b4, &b8, err);
  fprintf(out, "ByteOrder: twoBytes = 0x%hx, fourBytes = 0x%x, eightBytes = 0x%llx\n", b2, b4,
          static_cast<unsigned long long>(b8));
  return ok;
}

int PrintProductNameAndVersion(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  char* name = nullptr;
  char* version = nullptr;
  int ok = KvL3ReadProductNameAndVersion(in, &name, &version, err);
  fprintf(out, "ProductNameAndVersion: productName = \"%s\", productVersion = \"%s\"\n",
          L3ToAscii_Str(name), L3ToAscii_Str(version));
  // The strings belong to this function once the reader has returned. Both pointers start null, so
  // free does nothing for a string that was not allocated.
  free(name);
  free(version);
  return ok;
}

// The frames without fields: their name alone, after the frame number for some.
struct BareFrame {
  uint32_t type;
  const char* line;
  bool frameNum;
};

// Each type sent to PrintBareFrame by kPrinters needs a row here. Without one the frame prints
// nothing and still counts as whole.
const BareFrame kBareFrames[] = {
    {KvL3FrameType_EndOfFile, "EndOfFile:", false},
    {KvL3FrameType_EndOfHeader, "EndOfHeader:", false},
    {KvL3FrameType_StartGraphic, "StartGraphic:", false},
    {KvL3FrameType_DeleteAllObjects, "DeleteAllObjects:", true},
    {KvL3FrameType_Sync, "Sync:", true},
    {KvL3FrameType_Flush, "Flush:", true},
};

// Reads nothing from ctx->in and leaves err alone, since these frames have no fields.
int PrintBareFrame(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  for (const BareFrame& f : kBareFrames) {
    if (f.type != type) continue;
    if (f.frameNum) L3ToAscii_PrintFrameNum(ctx);
    L3ToAscii_Line(ctx->out, f.line);
  }
  return 1;
}

// The frames of one time value, shown after their label. The frame of some of them
// counts as whole whatever their reader got (their dump never said otherwise).
struct TimeFrame {
  uint32_t type;
  // Printed directly before the time. The two switch labels contain a line break, so their time
  // lands on an indented second line.
  const char* label;
  int (*read)(KvL3InFile_struct*, struct timeval*, KvError*);
  // True passes the reader's result to the caller; false makes PrintTimeFrame return 1 even after
  // a failed read.
  bool checked;
};

// The readers share one signature, so a new frame holding a single time needs a row here and one
// in kPrinters, but no new function.
const TimeFrame kTimeFrames[] = {
    {KvL3FrameType_TimeStamp, "TimeStamp: ", KvL3ReadTimeStamp, true},
    {KvL3FrameType_SwitchedFromFile, "SwitchedFromFile:\n\tswitchid: ", KvL3ReadSwitchedFromFile, true},
    {KvL3FrameType_WillSwitchToFile, "WillSwitchToFile:\n\tswitchid: ", KvL3ReadWillSwitchToFile, false},
    {KvL3FrameType_InitTimeSync, "InitTimeSync: ", KvL3ReadInitTimeSync, false},
    {KvL3FrameType_TimeSync, "TimeSync: ", KvL3ReadTimeSync, false},
};

int PrintTimeFrame(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  for (const TimeFrame& f : kTimeFrames) {
    if (f.type != type) continue;
    // A read that stores nothing prints as time zero.
    struct timeval tv = {0, 0};
    int ok = f.read(ctx->in, &tv, err);
    fputs(f.label, ctx->out);
    L3ToAscii_PrintTime(ctx->out, tv);
    putc('\n', ctx->out);
    return f.checked ? ok : 1;
  }
  // Reached only by a type without a row in kTimeFrames; nothing has been read or printed then.
  return 1;
}

int PrintSynchronize(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t onoff = 0;
  int ok = KvL3ReadSynchronize(in, &onoff, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "Synchronize: onoff=%d\n", onoff);
  return ok;
}

int PrintScreenDimensions(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  // Points to an array of width and height pairs in one block, so sizes[i][0] is the width of
  // screen i and a single free releases them all.
  int32_t(*sizes)[2] = nullptr;
  int32_t n = 0;
  int ok = KvL3ReadScreenDimensions(in, &sizes, &n, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "ScreenDimensions: screenDimsCount = %d\n", n);
  // The count can be set while the array is still null, after a failed read for instance. The
  // header line then shows the count and no screens follow.
  for (int32_t i = 0; sizes && i < n; ++i)
    fprintf(out, "\tscreen = %d, width = %d, height = %d\n", i, sizes[i][0], sizes[i][1]);
  free(sizes);
  return ok;
}

int PrintTimewarp(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  struct timeval from = {0, 0}, to = {0, 0};
  // The result is not kept. Times that were not read stay zero and the frame counts as whole, like
  // the unchecked rows of kTimeFrames.
  KvL3ReadTimewarp(in, &from, &to, err);
  fputs("Timewarp:\n\tfrom: ", out);
  L3ToAscii_PrintTime(out, from);
  fputs("\n\tto: ", out);
  L3ToAscii_PrintTime(out, to);
  putc('\n', out);
  return 1;
}

int PrintSelectScreens(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t* screens = nullptr;
  int32_t n = 0;
  int ok = KvL3ReadSelectScreens(in, &screens, &n, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "SelectScreens: selectedScreenNumsCount = %d\n", n);
  // Same guard as for the screen sizes: without an array only the count is printed.
  for (int32_t i = 0; screens && i < n; ++i) fprintf(out, "\tscreen = %d\n", screens[i]);
  free(screens);
  return ok;
}

int PrintChangeScreenDimension(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t screen = 0, size[2] = {0, 0};
  int ok = KvL3ReadChangeScreenDimension(in, &screen, size, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "ChangeScreenDimension: screenNum = %d, width = %d, height = %d\n", screen,
          size[0], size[1]);
  return ok;
}

int PrintContDir(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  struct timeval tv = {0, 0};
  // The time read here serves twice, as the printed switchid and as the key of the continuation
  // file that ReadContFile looks for in ctx->dirname.
  KvL3ReadContDir(in, &tv, err);
  fputs("ContDir:\n\tswitchid: ", out);
  L3ToAscii_PrintTime(out, tv);
  // The temporary string lives until fprintf returns, so c_str() stays valid. With %s the text
  // ends at its first zero byte, and a line break at the end of the file is printed too.
  fprintf(out, "\n\tdirname=%s\n", ReadContFile(ctx->dirname, tv).c_str());
  return 1;
}

// GC frames.
int PrintGCValues(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = 1;
  uint32_t gc = 0, drawable = 0;
  unsigned long mask = 0;
  KvL3_XGCValues v;
  // Fields the reader does not set are zero instead of stack garbage when v is printed.
  memset(&v, 0, sizeof v);
  // A ChangeGC frame yields no drawable, so it stays 0 and L3ToAscii_PrintGCValuesFrame leaves it
  // out.
  if (type == KvL3FrameType_CreateGC)
    ok = KvL3ReadCreateGC(in, &gc, &drawable, &mask, &v, err);
  else
    ok = KvL3ReadChangeGC(in, &gc, &mask, &v, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_PrintGCValuesFrame(out, type == KvL3FrameType_CreateGC, gc, drawable, mask, v);
  return ok;
}

int PrintFreeGC(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t gc = 0;
  int ok = KvL3ReadFreeGC(in, &gc, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "FreeGC: gc=%04d\n", gc);
  return ok;
}

int PrintCopyGC(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t src = 0, dest = 0;
  unsigned long mask = 0;
  int ok = KvL3ReadCopyGC(in, &src, &mask, &dest, err);
  L3ToAscii_PrintFrameNum(ctx);
  // The 0x counts towards the width of 10: mask 0x41 prints as 0x00000041. A mask of 0 gets no
  // prefix and prints as ten zeros.
  fprintf(out, "CopyGC: src=%04d, valuemask=%0#10lx, dest %04d\n", src, mask, dest);
  return ok;
}

int PrintSetDashes(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t gc = 0;
  int32_t offset = 0, n = 0;
  char* dashes = nullptr;
  int ok = KvL3ReadSetDashes(in, &gc, &offset, &dashes, &n, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "SetDashes: gc=%04d, dash_offset=%d, n=%d\n", gc, offset, n);
  fputs("\tdash_list=(", out);
  // The separator comes before each entry but the first, so 4 and 2 print as "4 ,2". The cast to
  // signed char gives the same output on platforms where plain char is unsigned: byte 200 prints
  // as -56.
  for (int32_t i = 0; dashes && i < n; ++i)
    fprintf(out, i ? " ,%d" : "%d", static_cast<int>(static_cast<signed char>(dashes[i])));
  // Closes the list even when no dashes came, which then reads dash_list=().
  fputs(")\n", out);
  free(dashes);
  return ok;
}

int PrintSetClipMask(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t gc = 0, pixmap = 0;
  int ok = KvL3ReadSetClipMask(in, &gc, &pixmap, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "SetClipMask: gc=%04d, pixmap=%04d\n", gc, pixmap);
  return ok;
}

int PrintSetClipRectangles(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t gc = 0;
  int32_t x = 0, y = 0, n = 0, ordering = 0;
  XRectangle* rects = nullptr;
  int ok = KvL3ReadSetClipRectangles(in, &gc, &x, &y, &rects, &n, &ordering, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "SetClipRectangles: gc=%04d, cliporigin=(%d, %d), nrectangles=%d, ordering=%d\n",
          gc, x, y, n, ordering);
  L3ToAscii_PrintRectangles(out, rects, n);
  free(rects);
  return ok;
}

// Types that share a printer are told apart by the type argument it receives. A type given to
// PrintBareFrame or PrintTimeFrame must also have a row in the table of that function.
const L3ToAscii_FramePrinter kPrinters[] = {
    {KvL3FrameType_MagicCookie, PrintHeaderString},
    {KvL3FrameType_FormatVersion, PrintHeaderString},
    {KvL3FrameType_ByteOrder, PrintByteOrder},
    {KvL3FrameType_ProductNameAndVersion, PrintProductNameAndVersion},
    {KvL3FrameType_EndOfFile, PrintBareFrame},
    {KvL3FrameType_EndOfHeader, PrintBareFrame},
    {KvL3FrameType_TimeStamp, PrintTimeFrame},
    {KvL3FrameType_SwitchedFromFile, PrintTimeFrame},
    {KvL3FrameType_DeleteAllObjects, PrintBareFrame},
    {KvL3FrameType_StartGraphic, PrintBareFrame},
    {KvL3FrameType_InitTimeSync, PrintTimeFrame},
    {KvL3FrameType_TimeSync, PrintTimeFrame},
    {KvL3FrameType_Sync, PrintBareFrame},
    {KvL3FrameType_Flush, PrintBareFrame},
    {KvL3FrameType_Synchronize, PrintSynchronize},
    {KvL3FrameType_WillSwitchToFile, PrintTimeFrame},
    {KvL3FrameType_ScreenDimensions, PrintScreenDimensions},
    {KvL3FrameType_Timewarp, PrintTimewarp},
    {KvL3FrameType_SelectScreens, PrintSelectScreens},
    {KvL3FrameType_ChangeScreenDimension, PrintChangeScreenDimension},
    {KvL3FrameType_ContDir, PrintContDir},
    {KvL3FrameType_CreateGC, PrintGCValues},
    {KvL3FrameType_ChangeGC, PrintGCValues},
    {KvL3FrameType_FreeGC, PrintFreeGC},
    {KvL3FrameType_CopyGC, PrintCopyGC},
    {KvL3FrameType_SetDashes, PrintSetDashes},
    {KvL3FrameType_SetClipMask, PrintSetClipMask},
    {KvL3FrameType_SetClipRectangles, PrintSetClipRectangles},
};

}  // namespace

// constinit makes the compiler reject an initializer that would run at startup, so the span is
// ready before dynamic initialization in other files. The span gives them access to a table that
// is itself local to this file.
constinit const std::span<const L3ToAscii_FramePrinter> L3ToAscii_ControlPrinters(kPrinters);
