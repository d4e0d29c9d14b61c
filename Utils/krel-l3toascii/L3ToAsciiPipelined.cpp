// The pipelined mode: the file is read through the player's playback pipeline, so the
// dump shows the frame stream as the player sees it, in-memory frames included. The
// pipeline's feeder renders text on an X connection of its own, so the mode needs the
// display of $DISPLAY.
#include "Utils/krel-l3toascii/L3ToAsciiPipelined.h"

#include <X11/Xlib.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>

#include "Play/engine/KSPlayInMemoryFrames.h"
#include "Play/engine/KSPlayL3Pipeline.h"
#include "Utils/krel-l3toascii/L3ToAscii.h"
#include "Utils/krel-l3toascii/L3ToAsciiDump.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3Header.h"

using namespace kestrel;

namespace {

std::string gDecompressionCommand;

// The feeder's input meets the compressed part of a file here: decompressed as the
// plain dump decompresses it (gunzip for gzip and the methods it does not know).
void StartOfCompressedDataCallback(KvL3InFile_struct* file, uint32_t, void*, KvError* err,
                                   KvL3CallbackNode*) {
  char* method = nullptr;
  KvL3ReadStartOfCompressedData(file, &method, err);
  std::string chosen = L3ToAscii_DecompressCommandOfMethod(method, gDecompressionCommand);
  free(method);
  if (chosen.empty()) chosen = gDecompressionCommand;
  char* command = strdup(chosen.c_str());
  KvL3TurnOnDecompression(file, command, err);
  free(command);
}

// The lines of an in-memory frame from its record; false for types without lines.
bool PrintInMemoryFrame(FILE* out, uint32_t type, const KSL3Frame* f) {
  switch (type) {
    case KSL3_InMemory_DrawPreparedString:
    case KSL3_InMemory_DrawPreparedImageString: {
      const auto* r = f->Object<KSL3_ClassFrame_InMemory_DrawPreparedString>();
      fprintf(out, "InMemory_DrawPreparedString: drawable=%04d, gc=%04d, pos=(%d, %d)\n", r->drawable, r->gc,
              r->x, r->y);
      return true;
    }
    case KSL3_InMemory_DrawString:
    case KSL3_InMemory_DrawString16:
    case KSL3_InMemory_DrawImageString:
    case KSL3_InMemory_DrawImageString16: {
      static const char* const kNames[] = {"DrawString", "DrawString16", "DrawImageString", "DrawImageString16"};
      const auto* pod = reinterpret_cast<const KSL3_PodFramepart_DrawString_CommonWithLength*>(f->Body());
      bool wide = type == KSL3_InMemory_DrawString16 || type == KSL3_InMemory_DrawImageString16;
      L3ToAscii_PrintTextFrame(out, kNames[type - KSL3_InMemory_DrawString], pod->drawable, pod->gc, pod->x,
                               pod->y, int32_t(pod->length), wide ? nullptr : KSL3_InMemory_TextOf(f));
      return true;
    }
    case KSL3_InMemory_CreateWindow:
    case KSL3_InMemory_CreateScreenWindow: {
      const KSL3_InMemory_WindowRecord& w =
          type == KSL3_InMemory_CreateWindow ? *f->Object<KSL3_InMemory_WindowRecord>()
                                             : f->Object<KSL3_ClassFrame_InMemory_CreateScreenWindow>()->fWindow;
      L3ToAscii_PrintCreateWindow(out, type == KSL3_InMemory_CreateScreenWindow, w.window, w.type, w.screen,
                                  w.parent, w.x, w.y, w.width, w.height, w.border_width, w.depth,
                                  w.window_class, w.visual, w.mask, w.attributes);
      return true;
    }
    case KSL3_InMemory_DestroyWindow:
      fprintf(out, "DestroyWindow: %04d\n", KSL3_InMemory_IdOf(f));
      return true;
    case KSL3_InMemory_ReparentWindow: {
      const auto* r = f->Object<KSL3_InMemory_ReparentRecord>();
      fprintf(out, "ReparentWindow: window=%04d, parent=%04d, x=%d, y=%d\n", r->window, r->parent, r->x, r->y);
      return true;
    }
    case KSL3_InMemory_CreatePixmap: {
      const auto* r = f->Object<KSL3_InMemory_PixmapRecord>();
      L3ToAscii_PrintCreatePixmap(out, r->pixmap, r->drawable, r->width, r->height, r->depth);
      return true;
    }
    case KSL3_InMemory_FreePixmap:
      fprintf(out, "FreePixmap: pixmap=%04d\n", KSL3_InMemory_IdOf(f));
      return true;
    case KSL3_InMemory_CreateBitmapFromData: {
      const auto* r = f->Object<KSL3_InMemory_BitmapRecord>();
      L3ToAscii_PrintCreateBitmapFromData(out, r->pixmap, r->drawable, r->width, r->height);
      return true;
    }
    case KSL3_InMemory_CreatePixmapFromBitmapData: {
      const auto* r = f->Object<KSL3_InMemory_PixmapFromBitmapRecord>();
      L3ToAscii_PrintCreatePixmapFromBitmapData(out, r->pixmap, r->drawable, r->width, r->height, r->foreground,
                                                r->background, r->depth);
      return true;
    }
    case KSL3_InMemory_FreeGC:
      fprintf(out, "FreeGC: gc=%04d\n", KSL3_InMemory_IdOf(f));
      return true;
    case KSL3_InMemory_CreateGC:
    case KSL3_InMemory_ChangeGC: {
      const auto* r = f->Object<KSL3_InMemory_GCRecord>();
      L3ToAscii_PrintGCValuesFrame(out, type == KSL3_InMemory_CreateGC, r->gc, r->drawable, r->mask, r->values);
      return true;
    }
    case KSL3_InMemory_CopyGC: {
      const auto* r = f->Object<KSL3_InMemory_CopyGCRecord>();
      fprintf(out, "CopyGC: src=%04d, valuemask=%0#10lx, dest %04d\n", r->source, (unsigned long)r->mask,
              r->destination);
      return true;
    }
    default:
      return false;
  }
}

bool IsInMemoryType(uint32_t type) { return type >= 0x1f000 && type <= 0x1f410; }

}  // namespace

int L3ToAscii_DumpPipelined(const char* filename, const std::string& gunzipCommand, FILE* out) {
  // The feeder opens its own connection to the player's display.
  const char* name = getenv("DISPLAY");
  Display* display = name && *name ? XOpenDisplay(name) : nullptr;
  if (!display) {
    fprintf(stderr, "krel-l3toascii: %s: the pipelined mode needs an X display (%s)\n", filename,
            name && *name ? "$DISPLAY cannot be opened" : "$DISPLAY is not set");
    return L3ToAscii_ExitCannotOpen;
  }
  // The pipeline's feeder skips what it cannot read. The normal mode's reading of the
  // same file finds every fault and says what it is, so both modes end with one code.
  FILE* sink = fopen("/dev/null", "w");
  const int checked = sink ? L3ToAscii_DumpFile(filename, false, gunzipCommand, sink)
                           : L3ToAscii_ExitFailure;
  if (sink) fclose(sink);
  if (checked == L3ToAscii_ExitCannotOpen || checked == L3ToAscii_ExitNotARecording ||
      checked == L3ToAscii_ExitFailure) {
    XCloseDisplay(display);
    return checked;
  }
  KvPlayDisplay = display;
  gDecompressionCommand = gunzipCommand;
  KvError err = nullptr;
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, StartOfCompressedDataCallback, nullptr, &err);
  KvError_Release(&err);

  char* copy = strdup(filename);
  std::string dir = dirname(copy);
  free(copy);
  KvL3InFile_struct* in = nullptr;
  {
    Ptr<KSPlayL3Pipeline_Args> args(new KSPlayL3Pipeline_Args());
    args->fFile = filename;
    args->fDirectory = dir;
    args->fFileMode = KvPlay_FileMode_SingleFile;
    Ptr<KSPlayL3Pipeline> pipeline(new KSPlayL3Pipeline(args));
    // The opened input keeps the pipeline.
    in = pipeline->OpenAsL3Input("L3pipeline", &err);
  }
  if (!in) {
    fprintf(stderr, "krel-l3toascii: %s: could not read it through the playback pipeline\n", filename);
    KvError_Release(&err);
    XCloseDisplay(display);
    KvPlayDisplay = nullptr;
    return L3ToAscii_ExitCannotOpen;
  }

  L3ToAscii_Context ctx;
  ctx.in = in;
  ctx.out = out;
  ctx.dirname = dir.c_str();
  ctx.showFrameNum = false;
  uint32_t type = 0;
  KSL3Frame* frame = nullptr;
  while (KvL3NextFrameWithFramePtr(in, &type, &frame, &err)) {
    KvError_Release(&err);
    if (IsInMemoryType(type) && frame) {
      if (!PrintInMemoryFrame(out, type, frame)) fprintf(out, "Unknown frame type %0#10x\n", type);
    } else {
      L3ToAscii_PrintFrame(&ctx, type);
    }
  }
  KvError_Release(&err);
  KvL3CloseInput(in, &err);
  KvError_Release(&err);
  // The decompressor of a compressed file, if the feeder started one.
  wait(nullptr);
  XCloseDisplay(display);
  KvPlayDisplay = nullptr;
  if (fflush(out) != 0 || ferror(out)) return L3ToAscii_ExitFailure;
  return checked;
}
