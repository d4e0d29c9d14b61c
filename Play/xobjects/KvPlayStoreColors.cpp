/*
 * Sends colours straight to the UI while no transaction is open and otherwise collects them in a
 * queue. The queue is a list of displays, each with a list of colormaps, each with a growing array
 * of colours. The End that brings the count to zero hands over and frees the whole queue.
 */
#include "Play/xobjects/KvPlayStoreColors.h"

#include <stdlib.h>
#include <string.h>

#include "Play/xobjects/KvPlayUI.h"

namespace kestrel {

namespace {

// Owns its colors array, of which the first count slots are filled; no two of them name the same
// pixel.
struct ColormapEntry {
  unsigned long colormap;
  XColor* colors;
  int count;
  int capacity;
  ColormapEntry* next;
};

struct DisplayEntry {
  Display* display;
  ColormapEntry* colormaps;
  DisplayEntry* next;
};

int gTransactions = 0;
DisplayEntry* gQueue = nullptr;

template <class T>
T* NewEntry(KvError* err) {
  T* e = static_cast<T*>(Kvmem_alloc(sizeof(T), err));
  if (e) memset(e, 0, sizeof(T));
  return e;
}

// The queue entry of (display, colormap), appended when new; null when memory ran out.
ColormapEntry* EntryFor(Display* display, unsigned long colormap, int capacity, KvError* err) {
  // Walks the links rather than the nodes, so that at the end d points at the null link where a
  // new entry is hung.
  DisplayEntry** d = &gQueue;
  while (*d && (*d)->display != display) d = &(*d)->next;
  if (!*d) {
    *d = NewEntry<DisplayEntry>(err);
    if (!*d) return nullptr;
    (*d)->display = display;
  }
  ColormapEntry** c = &(*d)->colormaps;
  while (*c && (*c)->colormap != colormap) c = &(*c)->next;
  if (!*c) {
    ColormapEntry* e = NewEntry<ColormapEntry>(err);
    if (!e) return nullptr;
    e->colors = static_cast<XColor*>(Kvmem_alloc(sizeof(XColor) * capacity, err));
    // The entry is linked only once its array exists, so the queue never holds a colormap without
    // one.
    if (!e->colors) {
      free(e);
      return nullptr;
    }
    e->colormap = colormap;
    e->capacity = capacity;
    *c = e;
  }
  return *c;
}

// Later stores win per channel: red and then blue for pixel 5 leave one entry with both flags. The
// caller must have made room for one more colour.
void Merge(ColormapEntry* e, const XColor& color) {
  for (int i = 0; i < e->count; ++i) {
    XColor& q = e->colors[i];
    if (q.pixel != color.pixel) continue;
    if (color.flags & DoRed) q.red = color.red;
    if (color.flags & DoGreen) q.green = color.green;
    if (color.flags & DoBlue) q.blue = color.blue;
    q.flags |= color.flags & (DoRed | DoGreen | DoBlue);
    return;
  }
  e->colors[e->count++] = color;
}

}  // namespace

void KvPlayStoreColors_BeginTransaction(KvError* err) { ++gTransactions; }

void KvPlayStoreColors_EndTransaction(KvError* err) {
  if (--gTransactions > 0) return;
  DisplayEntry* d = gQueue;
  // Taken off the global first, so the queue is already empty while the UI calls below run.
  gQueue = nullptr;
  while (d) {
    ColormapEntry* c = d->colormaps;
    while (c) {
      KvPlayUI_BaseColormapStoreColors(c->colormap, c->colors, c->count, err);
      ColormapEntry* next = c->next;
      free(c->colors);
      free(c);
      c = next;
    }
    DisplayEntry* next = d->next;
    free(d);
    d = next;
  }
}

void KvPlayStoreColors(Display* display, unsigned long colormap, XColor* colors, int count,
                       KvError* err) {
  if (gTransactions < 1) {
    KvPlayUI_BaseColormapStoreColors(colormap, colors, count, err);
    return;
  }
  if (count <= 0) return;
  ColormapEntry* e = EntryFor(display, colormap, count, err);
  if (!e) return;
  // Counts every colour as a new pixel, so Merge cannot run past the array: with 3 of 4 slots
  // filled, 2 more colours grow it to 8.
  if (e->capacity - e->count < count) {
    int capacity = e->count + count > 2 * e->capacity ? e->count + count : 2 * e->capacity;
    auto* grown = static_cast<XColor*>(Kvmem_alloc(sizeof(XColor) * capacity, err));
    if (!grown) return;
    memcpy(grown, e->colors, sizeof(XColor) * e->count);
    free(e->colors);
    e->colors = grown;
    e->capacity = capacity;
  }
  for (int i = 0; i < count; ++i) Merge(e, colors[i]);
}

void KvPlayStoreColor(Display* display, unsigned long colormap, XColor* color, KvError* err) {
  KvPlayStoreColors(display, colormap, color, 1, err);
}

}  // namespace kestrel
