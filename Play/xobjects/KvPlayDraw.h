// Drawing on replayed drawables: one wrapper per recorded drawing request. A wrapper
// resolves the recorded drawable and GC, draws on the live resource and keeps three
// things in step with it: the window's expose pixmap (and, for a GC that draws through
// subwindows, the expose pixmaps of the mapped inferiors under the drawing), every
// colormap variant of a pixmap, and the painted cursor (taken off before an XOR-like
// drawing, scheduled for redraw after every drawing on a window).
//
// Drawables are L3 IDs; an unknown drawable or GC is reported by its table and the
// request dropped. No wrapper waits for the server. Player's main thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "base/KvError.h"

namespace kestrel {

struct KvPlayCMapDepGC_Rec_struct;
struct KvPlayCMapDepPixmap_Rec_struct;

// An inclusive bounding box in the coordinates of the window whose children are
// examined.
struct BBox {
  int32_t left, right, top, bottom;
};

// The GC origins that move with the drawing when it is mirrored into a child.
struct KvPlayXID_GCPositionData {
  int32_t clip_x, clip_y, ts_x, ts_y;
};

void KvPlayXID_XDrawPoints(uint32_t drawable, uint32_t gc, XPoint* points, int count, int mode,
                           KvError* err);
void KvPlayXID_XDrawLines(uint32_t drawable, uint32_t gc, XPoint* points, int count, int mode,
                          KvError* err);
void KvPlayXID_XDrawSegments(uint32_t drawable, uint32_t gc, XSegment* segments, int count,
                             KvError* err);
void KvPlayXID_XDrawRectangles(uint32_t drawable, uint32_t gc, XRectangle* rectangles, int count,
                               KvError* err);
void KvPlayXID_XDrawArcs(uint32_t drawable, uint32_t gc, XArc* arcs, int count, KvError* err);
void KvPlayXID_XFillPolygon(uint32_t drawable, uint32_t gc, XPoint* points, int count, int shape,
                            int mode, KvError* err);
void KvPlayXID_XFillRectangles(uint32_t drawable, uint32_t gc, XRectangle* rectangles, int count,
                               KvError* err);
void KvPlayXID_XFillArcs(uint32_t drawable, uint32_t gc, XArc* arcs, int count, KvError* err);
// Takes the GC record itself (the prepared-string drawing fills through it).
void KvPlayXID_XFillRectangle(uint32_t drawable, KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                              unsigned width, unsigned height, KvError* err);

// Text drawn by the server with the GC's font.
void KvPlayXID_XDrawString_Internal(uint32_t drawable, uint32_t gc, int x, int y,
                                    const char* text, int length, KvError* err);
void KvPlayXID_XDrawString16_Internal(uint32_t drawable, uint32_t gc, int x, int y,
                                      const XChar2b* text, int length, KvError* err);
void KvPlayXID_XDrawImageString_Internal(uint32_t drawable, uint32_t gc, int x, int y,
                                         const char* text, int length, KvError* err);
void KvPlayXID_XDrawImageString16_Internal(uint32_t drawable, uint32_t gc, int x, int y,
                                           const XChar2b* text, int length, KvError* err);
// The recorded text requests: a prepared string when the font has recorded glyphs,
// else the forms above.
void KvPlayXID_XDrawString(uint32_t drawable, uint32_t gc, int x, int y, const char* text,
                           int length, KvError* err);
void KvPlayXID_XDrawString16(uint32_t drawable, uint32_t gc, int x, int y, const XChar2b* text,
                             int length, KvError* err);
void KvPlayXID_XDrawImageString(uint32_t drawable, uint32_t gc, int x, int y, const char* text,
                                int length, KvError* err);
void KvPlayXID_XDrawImageString16(uint32_t drawable, uint32_t gc, int x, int y,
                                  const XChar2b* text, int length, KvError* err);

// Copies and images (KvPlayCopy.cpp). A window source is read from its expose pixmap
// whenever it has one, from the screen otherwise.
void KvPlayXID_XCopyArea(uint32_t source, uint32_t destination, uint32_t gc, int src_x,
                         int src_y, unsigned width, unsigned height, int dst_x, int dst_y,
                         KvError* err);
void KvPlayXID_XCopyPlane(uint32_t source, uint32_t destination, uint32_t gc, int src_x,
                          int src_y, unsigned width, unsigned height, int dst_x, int dst_y,
                          unsigned long plane, KvError* err);
// The source is an X drawable of the playback display, not a recorded one.
void KvPlayXID_XCopyPlaneFromXlibBitmap(unsigned long source, uint32_t destination,
                                        KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y,
                                        unsigned width, unsigned height, int dst_x, int dst_y,
                                        unsigned long plane, KvError* err);
// The image belongs to the call: it is destroyed, or kept by a pixmap that still waits
// for its first image and put when the pixmap is first used.
void KvPlayXID_XPutImage(uint32_t drawable, uint32_t gc, XImage* image, int src_x, int src_y,
                         int dst_x, int dst_y, unsigned width, unsigned height, KvError* err);

// Mirroring a drawing on window (X id xwindow) into the expose pixmaps of its mapped
// inferiors; items are in the window's coordinates. Nothing happens unless the window
// is mapped.
void KvPlayXID_InferiorsExposePixmaps_DrawPoints(Display* display, uint32_t window, Window xwindow,
                                                 KvPlayCMapDepGC_Rec_struct* gc, XPoint* points,
                                                 int count, int mode, KvError* err);
void KvPlayXID_InferiorsExposePixmaps_DrawLines(Display* display, uint32_t window, Window xwindow,
                                                KvPlayCMapDepGC_Rec_struct* gc, XPoint* points,
                                                int count, int mode, KvError* err);
void KvPlayXID_InferiorsExposePixmaps_DrawSegments(Display* display, uint32_t window,
                                                   Window xwindow, KvPlayCMapDepGC_Rec_struct* gc,
                                                   XSegment* segments, int count, KvError* err);
void KvPlayXID_InferiorsExposePixmaps_DrawRectangles(Display* display, uint32_t window,
                                                     Window xwindow,
                                                     KvPlayCMapDepGC_Rec_struct* gc,
                                                     XRectangle* rectangles, int count,
                                                     KvError* err);
void KvPlayXID_InferiorsExposePixmaps_DrawArcs(Display* display, uint32_t window, Window xwindow,
                                               KvPlayCMapDepGC_Rec_struct* gc, XArc* arcs,
                                               int count, KvError* err);
void KvPlayXID_InferiorsExposePixmaps_FillPolygon(Display* display, uint32_t window,
                                                  Window xwindow, KvPlayCMapDepGC_Rec_struct* gc,
                                                  XPoint* points, int count, int shape, int mode,
                                                  KvError* err);
void KvPlayXID_InferiorsExposePixmaps_FillRectangles(Display* display, uint32_t window,
                                                     Window xwindow,
                                                     KvPlayCMapDepGC_Rec_struct* gc,
                                                     XRectangle* rectangles, int count,
                                                     KvError* err);
void KvPlayXID_InferiorsExposePixmaps_FillArcs(Display* display, uint32_t window, Window xwindow,
                                               KvPlayCMapDepGC_Rec_struct* gc, XArc* arcs,
                                               int count, KvError* err);
void KvPlayXID_InferiorsExposePixmaps_FillRectangle(Display* display, uint32_t window,
                                                    Window xwindow,
                                                    KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                                    unsigned width, unsigned height,
                                                    KvError* err);
// The text entries take the GC's L3 ID too: its font gives the drawing's box.
void KvPlayXID_InferiorsExposePixmaps_DrawString(Display* display, uint32_t window, Window xwindow,
                                                 KvPlayCMapDepGC_Rec_struct* gc, uint32_t gc_l3id,
                                                 int x, int y, const char* text, int length,
                                                 KvError* err);
void KvPlayXID_InferiorsExposePixmaps_DrawString16(Display* display, uint32_t window,
                                                   Window xwindow, KvPlayCMapDepGC_Rec_struct* gc,
                                                   uint32_t gc_l3id, int x, int y,
                                                   const XChar2b* text, int length, KvError* err);
void KvPlayXID_InferiorsExposePixmaps_DrawImageString(Display* display, uint32_t window,
                                                      Window xwindow,
                                                      KvPlayCMapDepGC_Rec_struct* gc,
                                                      uint32_t gc_l3id, int x, int y,
                                                      const char* text, int length, KvError* err);
void KvPlayXID_InferiorsExposePixmaps_DrawImageString16(Display* display, uint32_t window,
                                                        Window xwindow,
                                                        KvPlayCMapDepGC_Rec_struct* gc,
                                                        uint32_t gc_l3id, int x, int y,
                                                        const XChar2b* text, int length,
                                                        KvError* err);
// Copies: the destination rectangle moves into each child, the source position stays.
void KvPlayXID_InferiorsExposePixmaps_CopyArea(Display* display, unsigned long source,
                                               uint32_t window, Window xwindow,
                                               KvPlayCMapDepGC_Rec_struct* gc, int src_x,
                                               int src_y, unsigned width, unsigned height,
                                               int dst_x, int dst_y, KvError* err);
void KvPlayXID_InferiorsExposePixmaps_CopyAreaFromPixmap(
    Display* display, KvPlayCMapDepPixmap_Rec_struct* source, uint32_t window, Window xwindow,
    KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y, unsigned width, unsigned height,
    int dst_x, int dst_y, KvError* err);
void KvPlayXID_InferiorsExposePixmaps_CopyPlane(Display* display, unsigned long source,
                                                uint32_t window, Window xwindow,
                                                KvPlayCMapDepGC_Rec_struct* gc, int src_x,
                                                int src_y, unsigned width, unsigned height,
                                                int dst_x, int dst_y, unsigned long plane,
                                                KvError* err);

}  // namespace kestrel
