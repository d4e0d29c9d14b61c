/*
 * Plays recorded colormaps on the replay display and maps recorded pixel values to the cells that
 * show them. A created colormap is connected to a physical colormap, which several recorded ones
 * may share; stored colours go into the recorded table first and are then registered in a physical
 * cell. With one colormap connected, pixel and cell number agree; once shared, cells are found by
 * colour and pixels must be translated. Entries, colormaps and windows are chained by id rather
 * than by pointer, with 0 as the end. Connection has to come before storing, since a colour stored
 * into an unconnected colormap is dropped.
 */
#include "Play/xobjects/KvPlayColormap.h"

#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayStoreColors.h"
#include "Play/xobjects/KvPlayUI.h"
#include "Play/xobjects/KvPlayUserColors.h"
#include "Play/xobjects/KvPlayWindow.h"

namespace kestrel {

namespace {

// Head of the intrusive list of physical colormaps. Each element's pprev points at the link that
// leads to it, for the first one this variable, so removal needs no walk.
KvPlayXID_PhysColormap* gPhysList = nullptr;

KvPlayXID_Colormap* ColormapOf(uint32_t l3id) { return KvPlayXID_PeekColormap(l3id); }
KvPlayXID_Window* WindowOf(uint32_t l3id) { return KvPlayXID_PeekWindow(l3id); }

// The entry (colormap, pixel); self stands in for a colormap that has already left its
// slot while it is being released.
KvPlayXID_L3Color* EntryOf(uint32_t colormap, unsigned long pixel, KvPlayXID_Colormap* self) {
  KvPlayXID_Colormap* c = self && self->fL3ID == colormap ? self : ColormapOf(colormap);
  // A pixel past the end of the table gives null just as an unknown colormap does, so callers test
  // one result for both.
  return c && pixel < c->fNumColors ? &c->fColors[pixel] : nullptr;
}

bool SameRGB(const XColor& a, const XColor& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Takes an entry off its cell; the cell becomes free when nothing else uses it.
void UnlinkEntry(KvPlayXID_L3Color* e, KvPlayXID_Colormap* self) {
  // The entry must be linked: phys is dereferenced without a test, which is why callers check it
  // first.
  KvPlayXID_PhysColor* cell = &e->phys->cells[e->phys_pixel];
  if (e->next_colormap) {
    if (KvPlayXID_L3Color* n = EntryOf(e->next_colormap, e->next_pixel, self)) {
      n->prev_colormap = e->prev_colormap;
      n->prev_pixel = e->prev_pixel;
    }
  }
  // No previous entry means that this one is the head, so the cell itself has to take over the
  // next link.
  if (e->prev_colormap) {
    if (KvPlayXID_L3Color* p = EntryOf(e->prev_colormap, e->prev_pixel, self)) {
      p->next_colormap = e->next_colormap;
      p->next_pixel = e->next_pixel;
    }
  } else {
    cell->head_colormap = e->next_colormap;
    cell->head_pixel = e->next_pixel;
  }
  // A cell with no recorded entry left stays in use while user colours hold it. Only when both are
  // gone may FindCell hand it out again.
  if (cell->head_colormap == 0) {
    cell->recorded_use = 0;
    if (!cell->users) cell->used = 0;
  }
  // A null phys marks the entry as unlinked. Its used flag and colour stay, so the same colour can
  // be registered again in another physical colormap.
  e->phys = nullptr;
  e->phys_pixel = 0;
  e->next_colormap = e->prev_colormap = 0;
  e->next_pixel = e->prev_pixel = 0;
}

// Puts an entry at the head of the recorded list of cell a.
void LinkEntry(KvPlayXID_L3Color* e, KvPlayXID_PhysColormap* p, unsigned long a) {
  // The cell must already be claimed and the entry be off any list, because the old links are
  // overwritten without being followed.
  KvPlayXID_PhysColor* cell = &p->cells[a];
  e->phys = p;
  e->phys_pixel = cell->color.pixel;
  e->next_colormap = cell->head_colormap;
  e->next_pixel = cell->head_pixel;
  e->prev_colormap = 0;
  e->prev_pixel = 0;
  if (cell->head_colormap) {
    if (KvPlayXID_L3Color* h = EntryOf(cell->head_colormap, cell->head_pixel, nullptr)) {
      h->prev_colormap = e->colormap;
      h->prev_pixel = e->color.pixel;
    }
  }
  cell->head_colormap = e->colormap;
  cell->head_pixel = e->color.pixel;
  cell->recorded_use = 1;
}

void LogColor(const XColor* c, KvError* err) {
  KSLog(KvPlayXID_Log_Colors, err, "pixel=%ld, color( r=0x%4x, g=0x%4x, b=0x%4x ), flags=0x%x",
        long(c->pixel), c->red, c->green, c->blue, c->flags);
}

// True means that a log entry has been opened, and the caller must close it with KSLogEntry_End.
bool LogActive(const char* function, KvError* err) {
  return KvPlayXID_Log_Colors &&
         KSLogEntry_Start(KvPlayXID_Log_Colors, function, "KvPlayColormap", __LINE__, err);
}

}  // namespace

// Both the created and the default kind are the same class, so either type passes; the check is
// what makes the cast valid. An unknown id or another kind of object gives null.
KvPlayXID_Colormap* KvPlayXID_PeekColormap(uint32_t l3id) {
  KvPlayXID_Object* o = KvPlayXID_PeekObject(l3id);
  return o && (o->fType == KvPlayXID_Type_Colormap || o->fType == KvPlayXID_Type_DefaultColormap)
             ? static_cast<KvPlayXID_Colormap*>(o)
             : nullptr;
}

// Makes the index valid by growing the array to the larger of double its size and pixel + 1: from
// 16 cells, pixel 16 gives 32 and pixel 100 gives 101. The cells move, so a cell pointer taken
// before the call must not be used after it. On a failed allocation the old array stays as it was.
bool KvPlayXID_PhysColormap::ReserveColors(unsigned long pixel, KvError* err) {
  if (pixel < ncells) return true;
  unsigned long n = ncells == 0 ? pixel + 1 : (2 * ncells > pixel + 1 ? 2 * ncells : pixel + 1);
  auto* grown = static_cast<KvPlayXID_PhysColor*>(Kvmem_alloc(n * sizeof(KvPlayXID_PhysColor), err));
  if (!grown) return false;
  if (cells) memcpy(grown, cells, ncells * sizeof *grown);
  for (unsigned long i = ncells; i < n; ++i) {
    // New cells are free but already carry their own index as pixel, which LinkEntry later copies
    // into the entry.
    memset(&grown[i], 0, sizeof grown[i]);
    grown[i].color.pixel = i;
    grown[i].phys = this;
  }
  free(cells);
  cells = grown;
  ncells = n;
  return true;
}

// Does nothing on a cell in use, so its recorded list and its user colours survive a second claim.
// The index must be below ncells.
void KvPlayXID_ClaimCell(KvPlayXID_PhysColormap* p, unsigned long a) {
  KvPlayXID_PhysColor* cell = &p->cells[a];
  if (cell->used) return;
  cell->used = 1;
  cell->recorded_use = 0;
  cell->head_colormap = 0;
  cell->head_pixel = 0;
  cell->users = nullptr;
  cell->color.pixel = a;
}

// Looks for an equal colour first over the whole range and only then for a free cell, so a free
// cell at 1 does not hide a match at 2. Returns ~0UL when there is neither. Both limits must not
// exceed ncells, as no index is checked here.
unsigned long KvPlayXID_FindCell(const KvPlayXID_PhysColormap* p, const XColor* color,
                                 unsigned long same_limit, unsigned long free_limit, bool* same) {
  for (unsigned long i = 0; i < same_limit; ++i) {
    if (p->cells[i].used && SameRGB(p->cells[i].color, *color)) {
      *same = true;
      return i;
    }
  }
  *same = false;
  for (unsigned long i = 0; i < free_limit; ++i)
    if (!p->cells[i].used) return i;
  return ~0UL;
}

// Free cells are skipped, since their colour means nothing, and on a tie the lowest index wins.
// With no cell in use the result is 0, which a caller can't tell from a real match.
unsigned long KvPlayXID_NearestCell(const KvPlayXID_PhysColormap* p, const XColor* color,
                                    unsigned long limit) {
  unsigned long best = 0;
  long best_distance = -1;
  for (unsigned long i = 0; i < limit; ++i) {
    if (!p->cells[i].used) continue;
    long d = KvPlayXID_ColorDistanceL1Metric(&p->cells[i].color, color);
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// Sums the absolute differences of the 16-bit channels: (0xffff, 0, 0) against (0xff00, 0x100, 0)
// gives 255 + 256 = 511, and the largest possible value is 3 * 65535 = 196605.
long KvPlayXID_ColorDistanceL1Metric(const XColor* c1, const XColor* c2) {
  long d = labs(long(c1->red) - c2->red) + labs(long(c1->green) - c2->green) +
           labs(long(c1->blue) - c2->blue);
  KvError err = nullptr;
  if (LogActive("KvPlayXID_ColorDistanceL1Metric", &err)) {
    KSLog(KvPlayXID_Log_Colors, &err, "KvPlayXID_ColorDistanceL1Metric: {");
    KSLog(KvPlayXID_Log_Colors, &err, "\n\tc1=");
    LogColor(c1, &err);
    KSLog(KvPlayXID_Log_Colors, &err, "\n\tc2=");
    LogColor(c2, &err);
    KSLog(KvPlayXID_Log_Colors, &err, "\n\tdistance=%ld", d);
    KSLog(KvPlayXID_Log_Colors, &err, "\n}\n");
    KSLogEntry_End(KvPlayXID_Log_Colors, &err);
  }
  KvError_Release(&err);
  return d;
}

KvPlayXID_PhysColormap* KvPlayXID_NewPhysColormap(Window window, Visual* visual, int alloc,
                                                  KvError* err) {
  auto* p = static_cast<KvPlayXID_PhysColormap*>(Kvmem_alloc(sizeof(KvPlayXID_PhysColormap), err));
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  p->base = KvPlayUI_CreateBaseColormap(window, visual, alloc, err);
  p->visual = visual;
  // Without allocated cells the server colormap can't be written; colours are then only kept in
  // the cells here.
  p->read_only = alloc == AllocNone;
  // Fallback depth, kept when there is no display or visual, or when the visual lookup finds
  // nothing.
  p->depth = 8;
  if (KvPlayDisplay && visual) {
    XVisualInfo tmpl;
    tmpl.visualid = XVisualIDFromVisual(visual);
    int n = 0;
    XVisualInfo* info = XGetVisualInfo(KvPlayDisplay, VisualIDMask, &tmpl, &n);
    if (info && n > 0) p->depth = info[0].depth;
    if (info) XFree(info);
  }
  // A max_cells of 0 stops the registration of colours from appending cells.
  p->max_cells = p->IsPseudoColor() ? visual->map_entries : 0;
  p->next = gPhysList;
  if (gPhysList) gPhysList->pprev = &p->next;
  p->pprev = &gPhysList;
  gPhysList = p;
  return p;
}

// Expects that no recorded colormap is connected any more; the callers here check nconnected and
// the permanent flag first. The user colours have to leave before the cells they sit on are freed.
void KvPlayXID_FreePhysColormap(KvPlayXID_PhysColormap* p, KvError* err) {
  // User colours (a window's emulated-cursor colours, the GUI's) outlive the colormap.
  KvPlayXID_LeavePhysColormap(p);
  KvPlayUI_FreeBaseColormap(p->base, err);
  free(p->cells);
  *p->pprev = p->next;
  if (p->next) p->next->pprev = p->pprev;
  free(p);
}

// A destructor has no way to report an error, so it is collected in a local one and released.
// Freeing the table is harmless after DestroyInternal, which leaves the pointer null.
KvPlayXID_Colormap::~KvPlayXID_Colormap() {
  KvError err = nullptr;
  Destroy(&err);
  KvError_Release(&err);
  free(fColors);
}

void KvPlayXID_Colormap::Init() {
  fColors = nullptr;
  fNumColors = 0;
  // Identity is the starting state: pixels pass through unchanged until a registration or a merge
  // moves one to another cell.
  fIdentity = 1;
  fPhys = nullptr;
  fGeneration = 0;
  fFirstWindow = 0;
  fNextColormap = fPrevColormap = 0;
}

// Takes every linked colour off its cell, then leaves the physical colormap's list. The recorded
// colours stay in the table for a later connection, and freeing a physical colormap that nobody
// uses any more is left to the caller.
void KvPlayXID_Colormap::DisconnectPhysColormap() {
  KvPlayXID_PhysColormap* p = fPhys;
  if (!p) return;
  // The colormap passes itself to UnlinkEntry because two neighbours on one cell may both belong
  // to it, and it may no longer be found by id.
  for (unsigned long i = 0; i < fNumColors; ++i)
    if (fColors[i].used && fColors[i].phys) UnlinkEntry(&fColors[i], this);
  if (fPrevColormap) {
    if (KvPlayXID_Colormap* prev = ColormapOf(fPrevColormap)) prev->fNextColormap = fNextColormap;
  } else {
    p->first_colormap = fNextColormap;
  }
  if (fNextColormap)
    if (KvPlayXID_Colormap* next = ColormapOf(fNextColormap)) next->fPrevColormap = fPrevColormap;
  fNextColormap = fPrevColormap = 0;
  p->nconnected--;
  fPhys = nullptr;
}

void KvPlayXID_Colormap::DestroyInternal(KvError* err) {
  // Kept in a local because disconnecting clears fPhys, while the test for the last user is only
  // possible after the count has gone down.
  KvPlayXID_PhysColormap* p = fPhys;
  DisconnectPhysColormap();
  if (p && p->nconnected == 0 && !p->permanent) KvPlayXID_FreePhysColormap(p, err);
  free(fColors);
  fColors = nullptr;
  fNumColors = 0;
  while (fFirstWindow) {
    KvPlayXID_Window* w = WindowOf(fFirstWindow);
    if (!w) break;
    w->DisconnectWindowFromColormap();
  }
}

// The object is registered with XID 0 and receives the real one when it is connected. If the
// physical colormap can't be made, it stays unconnected and ignores stored colours.
void KvPlayXID_CreateColormap(uint32_t l3id, uint32_t window, Visual* visual, int alloc,
                              KvError* err) {
  if (!KvPlayXID_SetXID(l3id, 0, KvPlayXID_Type_Colormap, err)) return;
  // Writable cells on a visual of fixed colours: the recorded visual (DirectColor, say)
  // is not on the replay display, and one of fixed colours stands in for it. The server
  // refuses such a colormap, and the windows that name it would be lost; read-only, they
  // show their pixel values as they are, and the colours stored into it are kept unseen.
  static const char* const kClassNames[] = {"StaticGray", "GrayScale",  "StaticColor",
                                            "PseudoColor", "TrueColor", "DirectColor"};
  bool fixed = visual && (visual->c_class == StaticGray || visual->c_class == StaticColor ||
                          visual->c_class == TrueColor);
  if (alloc != AllocNone && fixed) {
    KvPlayUI_Message(1, err,
                     "CreateColormap: L3ID %d (Colormap) has colours of its own in the recording, but the "
                     "replay display has no visual like the recorded one: the %s visual that stands in shows "
                     "its pixel values without those colours (a DirectColor colour ramp is not applied).",
                     int(l3id), visual->c_class >= 0 && visual->c_class <= 5 ? kClassNames[visual->c_class] : "?");
    // This also makes the physical colormap read_only, so StoreColor sends nothing to the server
    // for it.
    alloc = AllocNone;
  }
  KvPlayXID_PhysColormap* p =
      KvPlayXID_NewPhysColormap(KvPlayXID_GetXIDNoRootWindow(window, err), visual, alloc, err);
  if (p) KvPlayXID_ConnectColormapToPhysColormap(l3id, p, err);
}

// Connects to a new physical colormap made with AllocNone, thus read-only, and the connection
// replaces the XID given here by that colormap's base. Without a screen window the root window of
// the real screen is used.
void KvPlayXID_CreateDefaultColormap(uint32_t l3id, int logical_screen, KvError* err) {
  int real = KvPlayXID_GetRealScreenOfLogicalScreen(logical_screen);
  if (!KvPlayXID_SetXID(l3id, DefaultColormap(KvPlayDisplay, real),
                        KvPlayXID_Type_DefaultColormap, err))
    return;
  uint32_t screen_window = KvPlayXID_GetScreenWindowOfScreenNum(logical_screen, err);
  Window window = screen_window ? KvPlayXID_GetXID(screen_window, err) : RootWindow(KvPlayDisplay, real);
  KvPlayXID_PhysColormap* p =
      KvPlayXID_NewPhysColormap(window, DefaultVisual(KvPlayDisplay, real), AllocNone, err);
  if (p) KvPlayXID_ConnectColormapToPhysColormap(l3id, p, err);
}

// Moves a recorded colormap to a physical one and registers its colours there again. The old
// physical colormap is freed last, and only if it is a different one, has no colormap left and is
// not permanent.
void KvPlayXID_ConnectColormapToPhysColormap(uint32_t l3id, KvPlayXID_PhysColormap* p,
                                             KvError* err) {
  KvPlayXID_Colormap* c = ColormapOf(l3id);
  if (!c || !p) return;
  KvPlayXID_PhysColormap* old = c->fPhys;
  int32_t old_identity = c->fIdentity;
  if (p->nconnected == 1) {
    // About to be shared: cells of one colour become one cell.
    unsigned long limit = p->SearchLimit();
    // If pixels 2 and 5 are both white, entry 5 moves to cell 2, cell 5 becomes free unless a user
    // colour holds it, and the owner loses its identity because pixel 5 is now shown by cell 2.
    // Cells without recorded entries are left alone.
    for (unsigned long i = 0; i < limit; ++i) {
      KvPlayXID_PhysColor* ci = &p->cells[i];
      if (!ci->used || !ci->head_colormap) continue;
      for (unsigned long j = i + 1; j < limit; ++j) {
        KvPlayXID_PhysColor* cj = &p->cells[j];
        if (!cj->used || !cj->head_colormap || !SameRGB(ci->color, cj->color)) continue;
        // Unlinking the head advances the list, so the loop ends when the cell has no recorded
        // entry left.
        while (cj->head_colormap) {
          KvPlayXID_L3Color* e = EntryOf(cj->head_colormap, cj->head_pixel, nullptr);
          if (!e) break;
          UnlinkEntry(e, nullptr);
          LinkEntry(e, p, i);
          if (e->color.pixel != ci->color.pixel)
            if (KvPlayXID_Colormap* owner = ColormapOf(e->colormap)) owner->fIdentity = 0;
        }
      }
    }
    // The merge may have changed the cells of the colormaps already connected, so their generation
    // goes up and pixels translated earlier count as outdated.
    for (uint32_t id = p->first_colormap; id;) {
      KvPlayXID_Colormap* other = ColormapOf(id);
      if (!other) break;
      other->fGeneration++;
      id = other->fNextColormap;
    }
  }
  // Must come before the new links are set: it unlinks the entries from the old cells and clears
  // the same fields that are filled in below.
  if (old) c->DisconnectPhysColormap();
  c->fPhys = p;
  c->fNextColormap = p->first_colormap;
  if (KvPlayXID_Colormap* first = ColormapOf(p->first_colormap)) first->fPrevColormap = l3id;
  c->fPrevColormap = 0;
  p->first_colormap = l3id;
  // Counted before the colours are registered, because the count decides whether a colour gets the
  // cell of its own number or is searched by value.
  p->nconnected++;
  c->fXID = p->base;
  // Pixels translated for the old connection are outdated. If the old mapping was the identity,
  // there was nothing translated to discard.
  if (old && !old_identity) c->fGeneration++;
  c->fIdentity = 1;
  // Say the first colormap shows red in cell 3 and this one has red as pixel 7: the search finds
  // cell 3, entry 7 gets phys_pixel 3 and fIdentity drops to 0.
  for (unsigned long i = 0; i < c->fNumColors; ++i)
    if (c->fColors[i].used) KvPlayXID_RegisterPlaybackColorInPhysColormap(l3id, i, err);
  if (old && old != p && old->nconnected == 0 && !old->permanent)
    KvPlayXID_FreePhysColormap(old, err);
}

// Records the colour in the colormap's own table, then has it placed in a cell. On a visual
// without a pseudo-colour map there is no table, and the colour goes straight to the server if the
// colormap is writable.
void KvPlayXID_StoreColor(uint32_t l3id, const XColor* color, KvError* err) {
  KvPlayXID_Colormap* c = ColormapOf(l3id);
  if (!c || !c->fPhys) return;
  KvPlayXID_PhysColormap* p = c->fPhys;
  if (!p->IsPseudoColor()) {
    if (p->read_only) return;
    // XStoreColor takes a non-const pointer, so it gets a copy.
    XColor copy = *color;
    XStoreColor(KvPlayDisplay, p->base, &copy);
    return;
  }
  unsigned long pixel = color->pixel;
  // Bounds the table against absurd pixel values: with 256 map entries, pixel 70000 is at or above
  // 65536 and ends as an out-of-memory error instead of a huge allocation.
  unsigned long limit = p->visual->map_entries > 65536 ? p->visual->map_entries : 65536;
  if (pixel >= limit) {
    Kvmem_SetOutOfMemError(err);
    return;
  }
  if (pixel >= c->fNumColors) {
    unsigned long n = c->fNumColors == 0
                          ? pixel + 1
                          : (2 * c->fNumColors > pixel + 1 ? 2 * c->fNumColors : pixel + 1);
    auto* grown = static_cast<KvPlayXID_L3Color*>(Kvmem_alloc(n * sizeof(KvPlayXID_L3Color), err));
    if (!grown) return;
    if (c->fColors) memcpy(grown, c->fColors, c->fNumColors * sizeof *grown);
    // Moving the table breaks no list, since neighbours are named by colormap and pixel. That is
    // also why each new entry needs both values before it can be linked.
    for (unsigned long i = c->fNumColors; i < n; ++i) {
      memset(&grown[i], 0, sizeof grown[i]);
      grown[i].color.pixel = i;
      grown[i].colormap = l3id;
    }
    free(c->fColors);
    c->fColors = grown;
    c->fNumColors = n;
  }
  KvPlayXID_L3Color* e = &c->fColors[pixel];
  // Has to precede the new colour: the entry leaves the cell of its old colour, which may then be
  // free for reuse.
  if (e->used && e->phys) UnlinkEntry(e, c);
  e->color.pixel = pixel;
  e->color.red = color->red;
  e->color.green = color->green;
  e->color.blue = color->blue;
  e->color.flags = color->flags;
  e->used = 1;
  KvPlayXID_RegisterPlaybackColorInPhysColormap(l3id, pixel, err);
}

// Chooses a cell for an entry that is not linked yet, links it and stores the colour if the cell
// did not show it already.
void KvPlayXID_RegisterPlaybackColorInPhysColormap(uint32_t l3id, unsigned long pixel,
                                                   KvError* err) {
  KvPlayXID_Colormap* c = ColormapOf(l3id);
  if (!c || !c->fPhys || pixel >= c->fNumColors) return;
  KvPlayXID_PhysColormap* p = c->fPhys;
  KvPlayXID_L3Color* e = &c->fColors[pixel];
  unsigned long a;
  bool changed;
  if (p->nconnected < 2) {
    // A sole colormap takes the cell with its own pixel number even if user colours sit there;
    // those are placed again at the end.
    a = e->color.pixel;
    changed = !(a < p->ncells && p->cells[a].used && SameRGB(p->cells[a].color, e->color));
  } else {
    unsigned long limit = p->SearchLimit();
    bool same;
    a = KvPlayXID_FindCell(p, &e->color, limit, limit, &same);
    if (a != ~0UL) {
      changed = !same;
    } else if (p->ncells < p->max_cells) {
      // No equal and no free cell, but the visual has room: the next cell is appended, and
      // ReserveColors creates it below.
      a = p->ncells;
      changed = true;
    } else if (p->ncells == 0 || p->max_cells == 0) {
      a = 0;
      changed = false;
    } else {
      // The map is full, so the entry shares the closest cell. Its colour is not changed, because
      // other entries or user colours show it.
      a = KvPlayXID_NearestCell(p, &e->color, limit);
      changed = false;
    }
    // One moved pixel is enough to require translation. Registering never sets the flag back;
    // connecting does.
    if (a != e->color.pixel) c->fIdentity = 0;
  }
  // Comes before the cell's address is taken, as growing moves the array.
  if (!p->ReserveColors(a, err)) return;
  KvPlayXID_ClaimCell(p, a);
  KvPlayXID_PhysColor* cell = &p->cells[a];
  LinkEntry(e, p, a);
  if (changed) {
    cell->color.red = e->color.red;
    cell->color.green = e->color.green;
    cell->color.blue = e->color.blue;
    cell->color.flags = DoRed | DoGreen | DoBlue;
    // A read-only colormap only keeps the colour: connecting the recorded colormap to
    // a writable one later stores it there.
    if (!p->read_only) KvPlayStoreColors(KvPlayDisplay, p->base, &cell->color, 1, err);
  }
  if (LogActive("KvPlayXID_RegisterPlaybackColorInPhysColormap", err)) {
    KSLog(KvPlayXID_Log_Colors, err, "KvPlayXID_RegisterPlaybackColorInPhysColormap: {\n");
    KSLog(KvPlayXID_Log_Colors, err,
          "\tl3colormap=%d, physColormap=%p: (l3colormapscount=%d, xlib_colormap=%ld)\n",
          int(l3id), static_cast<void*>(p), p->nconnected, long(p->base));
    KSLog(KvPlayXID_Log_Colors, err, "\tl3-color: ");
    LogColor(&e->color, err);
    KSLog(KvPlayXID_Log_Colors, err, "\n\tphysColor: ");
    LogColor(&cell->color, err);
    KSLog(KvPlayXID_Log_Colors, err, "\n}\n");
    KSLogEntry_End(KvPlayXID_Log_Colors, err);
  }
  if (changed && cell->users) {
    // The user colours of the cell lost their colour: place them again.
    KvPlayXID_UserColorCell* u = cell->users;
    // The list is detached before the walk, because placing a user colour may link it into a cell
    // again, possibly this one. For the same reason next is read before the links are cleared.
    cell->users = nullptr;
    if (KvPlayXID_UserColorsGoThroughProxy()) return;
    while (u) {
      KvPlayXID_UserColorCell* next = u->next;
      u->next = u->prev = nullptr;
      XColor out = u->color;
      KvPlayXID_AllocateUserColorInPhysColormap(l3id, u, &out, err);
      // The owner learns both the cell it lost and the one it has now, so it can replace the pixel
      // value it uses.
      KvPlayXID_UserColorEvent event = {KvPlayXID_UserColorEvent_PixelChanged, a, u->phys_pixel};
      if (u->callback) u->callback(u, &event, u->data, err);
      u = next;
    }
  }
}

// Lets holders of translated pixels notice that a new connection has made them outdated. An
// unknown colormap gives 0, the same as a fresh one.
unsigned long KvPlayXID_GetColormapGeneration(uint32_t l3id) {
  KvPlayXID_Colormap* c = ColormapOf(l3id);
  return c ? c->fGeneration : 0;
}

int KvPlayXID_ColormapNeedsPixelTranslation(uint32_t l3id) {
  KvPlayXID_Colormap* c = ColormapOf(l3id);
  return c && !c->fIdentity;
}

// Gives 0 for an unknown colormap and for one that is not connected.
int KvPlayXID_GetDepthOfPhysColormap(uint32_t l3id) {
  KvPlayXID_Colormap* c = ColormapOf(l3id);
  return c && c->fPhys ? c->fPhys->depth : 0;
}

Visual* KvPlayXID_GetVisualOfPhysColormap(uint32_t l3id) {
  KvPlayXID_Colormap* c = ColormapOf(l3id);
  return c && c->fPhys ? c->fPhys->visual : nullptr;
}

// Puts the window at the head of the colormap's list. Its links are overwritten, so a window that
// is still on a list has to be taken off with DisconnectWindowFromColormap first.
void KvPlayXID_ConnectWindowToColormap(uint32_t window, uint32_t colormap) {
  KvPlayXID_Window* w = WindowOf(window);
  if (!w) return;
  // The value 1 stands for the colormap of the parent window; a window without a parent is left
  // unconnected.
  if (colormap == 1) {
    if (!w->fParent) return;
    colormap = KvPlayXID_GetColormapOfWindow(w->fParent, nullptr);
  }
  KvPlayXID_Colormap* c = ColormapOf(colormap);
  if (!colormap || !c) return;
  w->fColormap = colormap;
  w->fPrevOnColormap = 0;
  w->fNextOnColormap = c->fFirstWindow;
  if (KvPlayXID_Window* first = WindowOf(c->fFirstWindow)) first->fPrevOnColormap = window;
  c->fFirstWindow = window;
}

// Without a previous window the head moves on only if it really is this window, so a call for a
// window on no list leaves the lists alone.
void KvPlayXID_Window::DisconnectWindowFromColormap() {
  KvPlayXID_Colormap* c = ColormapOf(fColormap);
  if (KvPlayXID_Window* prev = WindowOf(fPrevOnColormap))
    prev->fNextOnColormap = fNextOnColormap;
  else if (c && c->fFirstWindow == fL3ID)
    c->fFirstWindow = fNextOnColormap;
  if (KvPlayXID_Window* next = WindowOf(fNextOnColormap)) next->fPrevOnColormap = fPrevOnColormap;
  fColormap = 0;
  fNextOnColormap = fPrevOnColormap = 0;
}

// The result points into the live colour table, which StoreColor frees when it grows, so fetch a
// new translator after storing colours. For 0 or an unknown colormap the translator is the
// identity.
KvPlayXID_PixelTranslator_struct KvPlayXID_GetPixelTranslator(uint32_t colormap) {
  KvPlayXID_Colormap* c = colormap ? ColormapOf(colormap) : nullptr;
  if (!c) return {nullptr, 0, 1, nullptr};
  return {c->fColors, c->fNumColors, c->fIdentity, c->fPhys};
}

// Pixels outside the table or never stored pass through unchanged, as there is no cell to send
// them to. With pixel 7 registered in cell 3, 7 gives 3.
unsigned long KvPlayXID_TranslatePixel(const KvPlayXID_PixelTranslator_struct* t,
                                       unsigned long pixel) {
  if (t->identity || pixel >= t->count || !t->colors[pixel].used) return pixel;
  return t->colors[pixel].phys_pixel;
}

// Goes from a physical cell to its colour, so the argument must be an already translated pixel.
// The pointer leads into the cell array and is valid only until that grows or is freed; where no
// colour is known, it leads to a static all-zero one.
const XColor* KvPlayXID_TranslatePhysicalPixelToColor(const KvPlayXID_PixelTranslator_struct* t,
                                                      unsigned long pixel) {
  static const XColor zero = {};
  static bool reported = false;
  KvPlayXID_PhysColormap* p = t->phys;
  if (!p || !p->visual) return &zero;
  if (!p->IsPseudoColor()) {
    // This can be called for pixel after pixel, so the message is printed once per process.
    if (!reported) {
      fprintf(stderr, "KvPlayXID_TranslatePhysicalPixelToColor: visual class %d not supported.\n",
              p->visual->c_class);
      reported = true;
    }
    return &zero;
  }
  return pixel < p->ncells ? &p->cells[pixel].color : &zero;
}

}  // namespace kestrel
