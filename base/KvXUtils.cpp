/*
 * Copies colours field by field, does bit arithmetic on masks and keys, asks the X server about
 * windows, allocates strings and trims Xlib's list of spare events. The helpers keep no state of
 * their own; what they change lies in the caller's data, the process environment or the Display.
 * Failures come back as plain values: screen 0 or its default depth for an unreadable window, null
 * for a string that could not be allocated.
 */
#include "base/KvXUtils.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <X11/Xlibint.h>

namespace {

// Room for "-9223372036854775808" and its terminating zero.
constexpr size_t kInt64TextSize = 21;

}  // namespace

extern "C" {

void KvUtils_InitXColor(XColor* c) {
  c->pixel = 0;
  c->red = c->green = c->blue = 0;
  c->flags = 0;
}

int KvUtils_EqualXColorRGB(const XColor* a, const XColor* b) {
  return a->red == b->red && a->green == b->green && a->blue == b->blue;
}

xColorItem KvUtils_XColor_to_xColorItem(const XColor* c) {
  xColorItem item;
  memset(&item, 0, sizeof item);
  item.pixel = static_cast<CARD32>(c->pixel & 0xffffffffUL);
  item.red = c->red;
  item.green = c->green;
  item.blue = c->blue;
  item.flags = static_cast<CARD8>(c->flags);
  return item;
}

XColor KvUtils_xColorItem_to_XColor(const xColorItem* i) {
  XColor c;
  memset(&c, 0, sizeof c);
  c.pixel = static_cast<unsigned long>(static_cast<uint32_t>(i->pixel));
  c.red = i->red;
  c.green = i->green;
  c.blue = i->blue;
  c.flags = static_cast<char>(i->flags);
  return c;
}

int KvUtils_GetShiftOfMask(unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!(mask & 1UL)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Shifts the lowest set bit down to bit 0, then grows maxval by one bit for each set bit until the
// first gap. Mask 0xff00 becomes 0xff and gives 255; 0xf0f0 becomes 0xf0f and gives 15, since the
// upper run lies beyond the gap.
unsigned long KvUtils_GetMaxvalOfMask(unsigned long mask) {
  if (mask == 0) return 0;
  mask >>= KvUtils_GetShiftOfMask(mask);
  unsigned long maxval = 0;
  while (mask & 1UL) {
    maxval = (maxval << 1) | 1UL;
    mask >>= 1;
  }
  return maxval;
}

unsigned KSUtils_MatchBitCount64LSB(uint64_t a, uint64_t b, unsigned count) {
  unsigned limit = count < 64 ? count : 64;
  uint64_t diff = a ^ b;
  // The lowest set bit of the XOR is the first mismatch: 0b1011 against 0b0011 gives 0b1000, so 3
  // bits agree. Equal keys need their own case because __builtin_ctzll is undefined for 0.
  unsigned same = diff == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(diff));
  return same < limit ? same : limit;
}

int ScreenNumberOfWindow(Display* display, Window window) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, window, &attrs) || !attrs.screen) return 0;
  return XScreenNumberOfScreen(attrs.screen);
}

int DepthOfWindow(Display* display, Window window) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, window, &attrs)) return DefaultDepth(display, 0);
  return attrs.depth;
}

int KvUtils_SameDisplay(Display* d1, Display* d2) {
  if (d1 == d2 && d1) return 1;
  if (!d1 || !d2) return 0;
  const char* s1 = DisplayString(d1);
  const char* s2 = DisplayString(d2);
  return s1 && s2 && strcmp(s1, s2) == 0;
}

char* KvUtils_strdup(const char* text, KvError* err) { return Kvmem_strdup(text, err); }

char* KvUtils_trimBlanks(const char* text, KvError* err) {
  if (!text) return nullptr;
  const char* begin = text;
  while (*begin == ' ' || *begin == '\t') ++begin;
  // Measured from begin, so a text of blanks only leaves end equal to begin and yields an
  // allocated empty string, not null.
  const char* end = begin + strlen(begin);
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  size_t n = static_cast<size_t>(end - begin);
  char* out = static_cast<char*>(Kvmem_alloc(n + 1, err));
  if (!out) return nullptr;
  memcpy(out, begin, n);
  out[n] = '\0';
  return out;
}

char* KvUtils_IntToNewString(int64_t n, KvError* err) {
  char* out = static_cast<char*>(Kvmem_alloc(kInt64TextSize, err));
  if (out) snprintf(out, kInt64TextSize, "%" PRId64, n);
  return out;
}

char* KSUtils_itoa(int64_t n) { return KvUtils_IntToNewString(n, nullptr); }

void KvUtils_DeallocateStringList(char** list, int count) {
  if (!list) return;
  for (int i = 0; i < count; ++i) free(list[i]);
  free(list);
}

int KSUtils_putenv(const char* name, const char* value, KvError* err) {
  // setenv keeps its own copy, so the caller's value may go away.
  if (setenv(name, value ? value : "", 1) != 0) {
    // setenv also fails with EINVAL, for an empty name or one containing '='; err is then left
    // untouched and only the -1 tells.
    if (errno == ENOMEM) Kvmem_SetOutOfMemError(err);
    return -1;
  }
  return 0;
}

}  // extern "C"

size_t KvUtils_ReleaseSpareEventQueueEntries(Display* display, size_t keep) {
  if (!display) return 0;
  size_t freed = 0;
  LockDisplay(display);
  if (!display->head) {
    // next points at a link, not an entry, so the cut works alike at the list head: with keep 0 it
    // clears qfree itself. With 5 entries and keep 2 it stops at the second entry's link, and 3
    // are freed.
    _XQEvent** next = &display->qfree;
    for (size_t kept = 0; *next && kept < keep; kept++) next = &(*next)->next;
    _XQEvent* spare = *next;
    *next = nullptr;
    while (spare) {
      _XQEvent* after = spare->next;
      Xfree(spare);
      spare = after;
      freed++;
    }
  }
  UnlockDisplay(display);
  // Thousands of small blocks in the middle of the heap: free() alone keeps their pages.
  if (freed > 1024) malloc_trim(0);
  return freed;
}
