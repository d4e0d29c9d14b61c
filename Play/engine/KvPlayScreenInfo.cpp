// What the recorded screens looked like, read from the recording's first key file
// without replaying it: size and depth of each screen window and the visuals the
// recording describes.
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "Play/data/KSL4MetaInfo.h"
#include "Play/engine/KvPlayControl.h"
#include "base/KvStream.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesWindow.h"

namespace {

// Walks through the frames of the key file and collects two kinds: windows that stand for a
// screen, and descriptions of visuals. A window marks the visual it uses as a default, which works
// on visuals read before it, so the order of frames in the file matters. After the input is
// closed, the collected lists are turned into one array indexed by screen number, each entry with
// its own array of visuals. The caller owns the result and gives it back to
// KvPlayCtrl_FreeScreenInfo.
struct RecordedScreen {
  int number, width, height, depth;
};

// Keeps the id and the screen beside the entry handed out: the id links a window to its visual,
// the screen decides which array the entry goes to.
struct RememberedVisual {
  KvPlayCtrl_ScreenInfo_Visual entry;
  uint32_t id;
  int screen;
};

// The visual entry of a recorded description; false when it says too little.
bool VisualOf(const KvL3_XVisualInfo& info, unsigned long mask, KvPlayCtrl_ScreenInfo_Visual* v) {
  // The mask tells which fields of the description were recorded. Depth and class are required,
  // and TrueColor and DirectColor need all three colour masks too, as the values below are derived
  // from them.
  if (!(mask & VisualDepthMask) || !(mask & VisualClassMask) || info.depth <= 0) return false;
  bool direct = info.c_class == TrueColor || info.c_class == DirectColor;
  const unsigned long rgb = VisualRedMaskMask | VisualGreenMaskMask | VisualBlueMaskMask;
  if (direct && (mask & rgb) != rgb) return false;
  *v = {};
  v->depth = info.depth;
  v->c_class = info.c_class;
  v->red_mask = info.red_mask;
  v->green_mask = info.green_mask;
  v->blue_mask = info.blue_mask;
  // A missing bits_per_rgb is taken from the widest colour mask: masks of 5, 6 and 5 bits give 6.
  // For the other classes it stays 0.
  if (mask & VisualBitsPerRGBMask)
    v->bits_per_rgb = info.bits_per_rgb;
  else if (direct)
    v->bits_per_rgb = std::max({std::popcount(info.red_mask), std::popcount(info.green_mask),
                                std::popcount(info.blue_mask)});
  // A missing colormap size is a power of two: PseudoColor of depth 8 gives 256, TrueColor with 8
  // bits per colour also 256. The limit of 31 keeps the shift within an int; beyond it the size
  // stays 0.
  if (mask & VisualColormapSizeMask)
    v->colormap_size = info.colormap_size;
  else if (info.c_class >= StaticGray && info.c_class <= PseudoColor && info.depth < 31)
    v->colormap_size = 1 << info.depth;
  else if (direct && v->bits_per_rgb < 31)
    v->colormap_size = 1 << v->bits_per_rgb;
  return true;
}

}  // namespace

void KvPlayCtrl_GetScreenInfo(const char* path, KvPlayCtrl_ScreenInfo_struct** infos, int* count,
                              KvError* err) {
  kestrel::Ptr<kestrel::layer4::MetaInfo> meta = kestrel::layer4::MetaInfo::Create(path, kestrel::Time(), false, 0, err);
  if (!meta) {
    *infos = nullptr;
    *count = 0;
    return;
  }
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(meta->fKeyFile.c_str(), err);
  KvL3InFile_struct* input = stream ? KvL3OpenInput(stream, meta->fKeyFile.c_str(), err) : nullptr;
  if (!input || KvError_IsSet(err)) {
    if (input) KvL3CloseInput(input, err);
    return;
  }
  std::vector<RecordedScreen> screens;
  std::vector<RememberedVisual> visuals;
  uint32_t type;
  while (KvL3NextFrame(input, &type, err)) {
    if (type == KvL3FrameType_CreateWindow) {
      uint32_t id, wtype, parent, width, height, border, wclass, visual;
      int32_t screen, x, y, depth;
      unsigned long mask;
      KvL3_XSetWindowAttributes a = {};
      if (!KvL3ReadCreateWindow(input, &id, &wtype, &screen, &parent, &x, &y, &width, &height, &border,
                                &depth, &wclass, &visual, &mask, &a, err))
        continue;
      // Screens beyond 0..255 come only from damaged recordings: no entry to go into.
      if (wtype != 1 || screen < 0 || screen > 255) continue;
      screens.push_back({screen, int(width), int(height), depth});
      // Searches from the newest visual back, so if an id was described twice, the latest
      // description before this window is marked.
      for (auto v = visuals.rbegin(); v != visuals.rend(); ++v)
        if (v->id == visual) {
          v->entry.is_default = 1;
          break;
        }
    } else if (type == KvL3FrameType_GetVisual) {
      uint32_t id;
      KvL3_XVisualInfo info = {};
      unsigned long mask = 0;
      if (!KvL3ReadGetVisual(input, &id, &info, &mask, err)) continue;
      RememberedVisual r;
      if (!VisualOf(info, mask, &r.entry)) continue;
      r.id = id;
      // A description without a screen is counted to screen 0.
      r.screen = (mask & VisualScreenMask) ? info.screen : 0;
      visuals.push_back(r);
    }
  }
  KvL3CloseInput(input, err);
  int n = 0;
  // The array reaches up to the highest screen number: screens 0 and 2 give n = 3, and entry 1
  // stays zeroed. Without any screen window n is 0 and the caller still gets an array to free.
  for (const RecordedScreen& s : screens) n = std::max(n, s.number + 1);
  auto* out = new KvPlayCtrl_ScreenInfo_struct[n]();
  std::vector<bool> filled(n, false);
  for (const RecordedScreen& s : screens) {
    if (filled[s.number]) continue;  // the first screen window of a screen wins
    filled[s.number] = true;
    out[s.number].width = s.width;
    out[s.number].height = s.height;
    out[s.number].depth = s.depth;
  }
  // Counts the visuals of the screen first to size its array, then fills it from the newest to the
  // oldest. Visuals of a screen number outside 0..n-1 are left out.
  for (int i = 0; i < n; ++i) {
    int k = 0;
    for (const RememberedVisual& v : visuals) k += v.screen == i;
    out[i].visuals = new KvPlayCtrl_ScreenInfo_Visual[k]();
    out[i].visual_count = k;
    int at = 0;
    for (auto v = visuals.rbegin(); v != visuals.rend(); ++v)
      if (v->screen == i) out[i].visuals[at++] = v->entry;
  }
  *infos = out;
  *count = n;
}

// The count must be the one that came with the array, because each entry's visuals are a separate
// allocation.
void KvPlayCtrl_FreeScreenInfo(KvPlayCtrl_ScreenInfo_struct* infos, int count, KvError*) {
  if (!infos) return;
  for (int i = 0; i < count; ++i) delete[] infos[i].visuals;
  delete[] infos;
}
