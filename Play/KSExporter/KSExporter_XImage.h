// Grabbed X images to PPM images, by the visual of the replayed screen: TrueColor
// channels through their masks (narrow channels widened by shifting, channels wider
// than 8 bits divided down to 255), PseudoColor through the colours of the replayed
// colormap. Also the two-colour cursor drawing, which reads pixmaps of the exporter's
// X server.
#pragma once

#include <X11/Xlib.h>

#include "Play/KSExporter/KSExporter_PpmImage.h"

namespace kestrel {

// The colour of a pixel of a PseudoColor visual, or null when the colormap has none.
using KSExporter_PixelToColor = const XColor* (*)(void* context, unsigned long pixel);

// The conversion with the visual class and the PseudoColor lookup given: resizes image
// to width x height (maxval 255), converts what the X image covers and fills the rest
// with fill (each channel >> 8). Other classes than TrueColor and PseudoColor convert
// nothing (reported once per process) and the unreached samples are black.
void KSExporter_XImageToPpmImageForVisual(XImage* ximage, int visualClass,
                                          KSExporter_PixelToColor lookup, void* context,
                                          unsigned width, unsigned height, XColor fill,
                                          KSExporter_PpmImage* image, KvError* err);

// The whole X image into image with its corner at (x, y), for TrueColor and PseudoColor
// as above; image keeps its size and what lies outside the image is left out.
void KSExporter_XImageIntoPpmImageAt(XImage* ximage, int visualClass,
                                     KSExporter_PixelToColor lookup, void* context,
                                     KSExporter_PpmImage* image, int x, int y);

// The visual class of a replayed screen window (recording id); TrueColor when unknown.
int KSExporter_VisualClassOfScreenWindow(unsigned screenWindow, KvError* err);

// The same for a replayed screen window (recording id): its visual and colormap decide.
void KSExporter_InternalFrameCapture_XImageToPpmImage(XImage* ximage, unsigned screenWindow,
                                                      unsigned width, unsigned height,
                                                      XColor fill, KSExporter_PpmImage* image,
                                                      KvError* err);

// Draws a bitmap cursor: where the mask is 1, foreground where the source is 1, else
// background (also where the mask reaches beyond the source). Pixmaps of `display`.
void KSExporter_DrawMaskedBitmapIntoPpmImage(KSExporter_PpmImage* image, Pixmap source,
                                             int sourceWidth, int sourceHeight, Pixmap mask,
                                             int maskWidth, int maskHeight, XColor foreground,
                                             XColor background, int x, int y);

// Reports an unsupported visual class once per process and path (0 capture, 1 overlay).
void KSExporter_ReportUnsupportedVisualClass(int path, int visualClass);

}  // namespace kestrel
