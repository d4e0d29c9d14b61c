/* Small stateless helpers shared by many programs: conversions between the Xlib and
 * the protocol form of a colour, the shift and range of a TrueColor channel mask, bit
 * matching for the radix map, facts about a window of a display, and string helpers
 * that allocate with Kvmem_alloc (callers free the results with free()). */
#ifndef KREL_BASE_KVXUTILS_H
#define KREL_BASE_KVXUTILS_H

#include <stdint.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Colours. The control extension carries colours in protocol form. */
void KvUtils_InitXColor(XColor* c);
/* 1 when red, green and blue agree; pixel and flags are ignored. */
int KvUtils_EqualXColorRGB(const XColor* a, const XColor* b);
/* Pixel cut to 32 bits. */
xColorItem KvUtils_XColor_to_xColorItem(const XColor* c);
/* Pixel widened without sign extension. */
XColor KvUtils_xColorItem_to_XColor(const xColorItem* i);

/* Channel masks of TrueColor visuals. */
/* Zero bits below the lowest set bit; 0 for mask 0 or an odd mask. */
int KvUtils_GetShiftOfMask(unsigned long mask);
/* 2^(length of the run of set bits starting at the lowest set bit) - 1; 0 for mask 0. */
unsigned long KvUtils_GetMaxvalOfMask(unsigned long mask);

/* Number of low-order bits (from bit 0 upward) in which a and b agree, at most
 * min(count, 64). */
unsigned KSUtils_MatchBitCount64LSB(uint64_t a, uint64_t b, unsigned count);

/* Window facts; both tolerate a window whose attributes cannot be read. */
int ScreenNumberOfWindow(Display* display, Window window);
int DepthOfWindow(Display* display, Window window);

/* Xlib keeps every entry its event queue ever took for reuse until the display closes:
 * a burst of events read faster than they are handled (a flood of keymap changes read
 * during round trips) would hold its memory for good. With the queue empty, frees the
 * kept entries beyond `keep` and hands the freed memory back to the system; returns how
 * many were freed (0 while events are queued). */
size_t KvUtils_ReleaseSpareEventQueueEntries(Display* display, size_t keep);

/* 1 for the same connection or two connections to the same display string; 0 when
 * either is null. */
int KvUtils_SameDisplay(Display* d1, Display* d2);

/* Strings. */
char* KvUtils_strdup(const char* text, KvError* err);
/* Copy without leading and trailing blanks and tabs; null for a null text. */
char* KvUtils_trimBlanks(const char* text, KvError* err);
/* Decimal text of n; the buffers hold any 64-bit value. */
char* KvUtils_IntToNewString(int64_t n, KvError* err);
/* The same without an error record; null when memory runs out. */
char* KSUtils_itoa(int64_t n);
/* Frees the first count strings of list (null entries skipped), then list. */
void KvUtils_DeallocateStringList(char** list, int count);
/* Sets name=value in the environment; the value need not outlive the call.
 * Returns 0, or -1 when memory runs out (err then holds the out-of-memory record). */
int KSUtils_putenv(const char* name, const char* value, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
