// Replayed colormaps and pixel translation. Every recorded colormap keeps a table of
// the colours the recording stored, one entry per recorded pixel, each mapped onto a
// cell of a physical colormap. Several recorded colormaps may share one physical
// colormap (the screen windows of a real screen share its default colormap); the same
// colour then lands in one cell, a pixel two colormaps use with different colours goes
// to a free cell, and a full colormap shares the nearest used cell. A colormap whose
// entries do not all sit at their own pixel needs pixel translation, which the
// colormap-dependent GCs and pixmaps apply. User colours (the GUI's overlays) share the
// cells and move when a recorded colour needs theirs.
//
// Only PseudoColor physical colormaps are managed cell by cell; other classes get the
// recorded colours stored as they are. Player's thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "Play/xobjects/KvPlayXID.h"

namespace kestrel {

struct KvPlayXID_PhysColormap;
struct KvPlayXID_UserColorCell;

// One recorded colour entry; entries of one cell are chained by (colormap, pixel).
struct KvPlayXID_L3Color {
  XColor color;
  uint32_t colormap;
  int32_t used;
  KvPlayXID_PhysColormap* phys;
  unsigned long phys_pixel;
  uint32_t next_colormap;  // 0: none
  unsigned long next_pixel;
  uint32_t prev_colormap;  // 0: none (the entry heads its cell)
  unsigned long prev_pixel;
};

// One cell of a physical colormap.
struct KvPlayXID_PhysColor {
  XColor color;
  int32_t used;
  KvPlayXID_PhysColormap* phys;
  int32_t recorded_use;
  uint32_t head_colormap;  // 0: no recorded entry
  unsigned long head_pixel;
  KvPlayXID_UserColorCell* users;
};

struct KvPlayXID_PhysColormap {
  Colormap base;
  Visual* visual;
  int32_t depth;
  KvPlayXID_PhysColor* cells;
  unsigned long ncells;
  unsigned long max_cells;  // map entries of a PseudoColor visual, else 0
  int32_t nconnected;
  uint32_t first_colormap;
  uint8_t permanent;
  // Made with AllocNone (the stand-in of a default colormap until its screen window
  // exists): it has no cells a client may store into.
  uint8_t read_only;
  KvPlayXID_PhysColormap* next;
  KvPlayXID_PhysColormap** pprev;

  // Makes sure the cell table holds pixel; false (and the out-of-memory error) when it
  // cannot grow.
  bool ReserveColors(unsigned long pixel, KvError* err);
  bool IsPseudoColor() const { return visual && visual->c_class == PseudoColor; }
  // Cells below min(table length, maximum) are the ones recorded colours may take.
  unsigned long SearchLimit() const { return ncells < max_cells ? ncells : max_cells; }
};

class KvPlayXID_Colormap : public KvPlayXID_Object {
 public:
  KvPlayXID_Colormap() : KvPlayXID_Object(KvPlayXID_Type_Colormap) {}
  explicit KvPlayXID_Colormap(KvPlayXID_Type type) : KvPlayXID_Object(type) {}
  ~KvPlayXID_Colormap() override;

  // Back to the initial state (the table is forgotten, not freed).
  void Init();
  // Leaves the physical colormap (freed when nothing uses it and it is not
  // permanent), frees the colour table and disconnects every window on the colormap.
  void DestroyInternal(KvError* err) override;
  void DisconnectPhysColormap();

  KvPlayXID_L3Color* fColors = nullptr;
  unsigned long fNumColors = 0;
  int32_t fIdentity = 1;
  KvPlayXID_PhysColormap* fPhys = nullptr;
  unsigned long fGeneration = 0;
  uint32_t fFirstWindow = 0;
  uint32_t fNextColormap = 0, fPrevColormap = 0;
};

struct KvPlayXID_PixelTranslator_struct {
  const KvPlayXID_L3Color* colors;
  unsigned long count;
  int32_t identity;
  KvPlayXID_PhysColormap* phys;
};

// The colormap of a slot without taking a reference (null when it holds none).
KvPlayXID_Colormap* KvPlayXID_PeekColormap(uint32_t l3id);

void KvPlayXID_CreateColormap(uint32_t l3id, uint32_t window, Visual* visual, int alloc,
                              KvError* err);
void KvPlayXID_CreateDefaultColormap(uint32_t l3id, int logical_screen, KvError* err);
KvPlayXID_PhysColormap* KvPlayXID_NewPhysColormap(Window window, Visual* visual, int alloc,
                                                  KvError* err);
void KvPlayXID_ConnectColormapToPhysColormap(uint32_t l3id, KvPlayXID_PhysColormap* p,
                                             KvError* err);
// Stores one recorded colour. A pixel at or above max(65536, the physical visual's map
// entries) cannot come from a real colormap: it is refused as a failed table growth
// (the out-of-memory error), so a damaged recording cannot make the table huge.
void KvPlayXID_StoreColor(uint32_t l3id, const XColor* color, KvError* err);
void KvPlayXID_RegisterPlaybackColorInPhysColormap(uint32_t l3id, unsigned long pixel,
                                                   KvError* err);
unsigned long KvPlayXID_GetColormapGeneration(uint32_t l3id);
int KvPlayXID_ColormapNeedsPixelTranslation(uint32_t l3id);
int KvPlayXID_GetDepthOfPhysColormap(uint32_t l3id);
Visual* KvPlayXID_GetVisualOfPhysColormap(uint32_t l3id);

// 1 means the parent's colormap; 0 leaves the window without one.
void KvPlayXID_ConnectWindowToColormap(uint32_t window, uint32_t colormap);

KvPlayXID_PixelTranslator_struct KvPlayXID_GetPixelTranslator(uint32_t colormap);
unsigned long KvPlayXID_TranslatePixel(const KvPlayXID_PixelTranslator_struct* t,
                                       unsigned long pixel);
const XColor* KvPlayXID_TranslatePhysicalPixelToColor(const KvPlayXID_PixelTranslator_struct* t,
                                                      unsigned long pixel);
long KvPlayXID_ColorDistanceL1Metric(const XColor* c1, const XColor* c2);

// Internal to the colour parts of the layer: frees a physical colormap (UI slot, cells,
// list link), and claims a free cell.
void KvPlayXID_FreePhysColormap(KvPlayXID_PhysColormap* p, KvError* err);
void KvPlayXID_ClaimCell(KvPlayXID_PhysColormap* p, unsigned long pixel);
// The first used cell of the colour below limit, else the first free one; ~0UL when
// neither exists.
unsigned long KvPlayXID_FindCell(const KvPlayXID_PhysColormap* p, const XColor* color,
                                 unsigned long same_limit, unsigned long free_limit,
                                 bool* same);
// The used cell nearest in colour below limit, lowest pixel on ties.
unsigned long KvPlayXID_NearestCell(const KvPlayXID_PhysColormap* p, const XColor* color,
                                    unsigned long limit);

}  // namespace kestrel
