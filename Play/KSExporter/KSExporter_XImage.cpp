/*
 * Converts X images into PPM images with samples up to 255 and draws two-colour cursors into such
 * images. MakeConversion derives from the X image's masks and layout how a pixel becomes three
 * samples, and ConvertBlock applies that to a block; the entry that resizes the target and the one
 * that writes at an offset share both. The entry for a screen window first finds its visual class
 * and, for PseudoColor, its colormap. Cursor drawing works apart from these and reads its bitmaps
 * back from the X server.
 */
#include "Play/KSExporter/KSExporter_XImage.h"

#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayWindow.h"

namespace kestrel {

namespace {

struct Channel {
  unsigned long mask;
  int shift;  // right shift; negative = left
};

// The mask goes on before the shift, so bits of neighbouring channels cannot slip in. The low bits
// of a widened channel stay zero: a full 5-bit value of 31 shifted left by 3 gives 248.
inline unsigned ApplyChannel(unsigned long p, const Channel& c) {
  unsigned long v = p & c.mask;
  return static_cast<unsigned>(c.shift >= 0 ? v >> c.shift : v << -c.shift);
}

// Looks at the first byte in memory of a 16-bit 1, which is 1 only when the low byte is stored
// first.
bool NativeByteOrderIsLSBFirst() {
  const uint16_t probe = 1;
  return *reinterpret_cast<const uint8_t*>(&probe) == 1;
}

// Fits the colormap translator to the general lookup signature; context must point to a
// KvPlayXID_PixelTranslator_struct.
const XColor* TranslatorLookup(void* context, unsigned long pixel) {
  return KvPlayXID_TranslatePhysicalPixelToColor(
      static_cast<const KvPlayXID_PixelTranslator_struct*>(context), pixel);
}

}  // namespace

void KSExporter_ReportUnsupportedVisualClass(int path, int visualClass) {
  static bool reported[2] = {false, false};
  // The lowest bit of path picks the flag, so capture and overlay each get their own single
  // report.
  if (reported[path & 1]) return;
  reported[path & 1] = true;
  fprintf(stderr,
          "KSExporter_InternalFrameCapture_XImageToPpmImage: visual class %d not supported.",
          visualClass);
  fflush(stderr);
}

namespace {

// How the pixels of one X image become PPM samples of maxval 255: each channel through
// its mask, widened by shifting when narrow, divided down when wider than 8 bits.
struct Conversion {
  Channel ch[3];
  unsigned divisor = 1;
  bool direct = false;    // 32-bit pixels in this machine's byte order, read as words
  bool bytes888 = false;  // ... with the 8-8-8 masks: the samples are the pixel's bytes
};

Conversion MakeConversion(const XImage* ximage, int visualClass) {
  Conversion conv;
  const unsigned long masks[3] = {ximage->red_mask, ximage->green_mask, ximage->blue_mask};
  unsigned long maxc[3], maxAll = 0;
  for (int c = 0; c < 3; c++) {
    conv.ch[c].mask = masks[c];
    // The count of trailing zeros is undefined for 0, so a channel without a mask gets shift 0.
    conv.ch[c].shift = masks[c] ? __builtin_ctzl(masks[c]) : 0;
    maxc[c] = KSExporter_GetMaxvalOfMask(masks[c]);
    maxAll = std::max(maxAll, maxc[c]);
  }
  // The common range is at least 0 to 255, and larger when some channel is wider than 8 bits.
  const unsigned long maxOut = std::max(maxAll, 255UL);
  for (int c = 0; c < 3; c++) {
    // Each round adds one bit to the channel's range and takes one off its right shift. For a red
    // mask of 0xf800 the range goes 31, 63, 127, 255 and the shift from 11 to 8, so full red
    // becomes 0xf800 >> 8 = 248.
    while (maxc[c] != 0 && maxc[c] < maxOut) {
      maxc[c] = 2 * maxc[c] + 1;
      conv.ch[c].shift--;
    }
  }
  // PseudoColor samples come from XColor, whose channels have 16 bits: 65535 / 256 = 255. With
  // 10-bit channels the divisor is 1024 / 256 = 4, and 1023 / 4 = 255.
  if (visualClass == PseudoColor)
    conv.divisor = 256;
  else if (maxAll > 255)
    conv.divisor = static_cast<unsigned>((maxOut + 1) / 256);
  // Reading whole words gives the pixel value only under these conditions. Other depths and byte
  // orders go through XGetPixel, which is slower but handles them.
  conv.direct = ximage->format == ZPixmap && ximage->bits_per_pixel == 32 &&
                (ximage->byte_order == LSBFirst) == NativeByteOrderIsLSBFirst();
  conv.bytes888 = conv.direct && conv.divisor == 1 && masks[0] == 0xff0000 &&
                  masks[1] == 0xff00 && masks[2] == 0xff;
  return conv;
}

// Converts rows x cols pixels of the X image (from its corner) into image at (ox, oy).
void ConvertBlock(XImage* ximage, int visualClass, KSExporter_PixelToColor lookup, void* context,
                  const Conversion& conv, int rows, int cols, KSExporter_PpmImage* image, int ox,
                  int oy) {
  if (visualClass == TrueColor) {
    const unsigned divisor = conv.divisor;
    for (int r = 0; r < rows; r++) {
      pixel* out = image->pixels[oy + r] + ox;
      // Rows are found by bytes_per_line because they may be padded. The word pointer is read only
      // when conv.direct holds.
      const uint32_t* in = reinterpret_cast<const uint32_t*>(
          ximage->data + static_cast<size_t>(r) * ximage->bytes_per_line);
      if (conv.bytes888) {
        for (int c = 0; c < cols; c++) {
          const uint32_t p = in[c];
          out[c].r = (p >> 16) & 0xff;
          out[c].g = (p >> 8) & 0xff;
          out[c].b = p & 0xff;
        }
        continue;
      }
      for (int c = 0; c < cols; c++) {
        unsigned long p = conv.direct ? in[c] : XGetPixel(ximage, c, r);
        out[c].r = ApplyChannel(p, conv.ch[0]) / divisor;
        out[c].g = ApplyChannel(p, conv.ch[1]) / divisor;
        out[c].b = ApplyChannel(p, conv.ch[2]) / divisor;
      }
    }
  } else if (visualClass == PseudoColor) {
    for (int r = 0; r < rows; r++) {
      pixel* out = image->pixels[oy + r] + ox;
      for (int c = 0; c < cols; c++) {
        // Without a lookup, or for a pixel that the colormap does not have, the sample is black.
        const XColor* color = lookup ? lookup(context, XGetPixel(ximage, c, r)) : nullptr;
        if (color)
          PPM_ASSIGN(out[c], color->red / conv.divisor, color->green / conv.divisor,
                     color->blue / conv.divisor);
        else
          PPM_ASSIGN(out[c], 0, 0, 0);
      }
    }
  } else {
    KSExporter_ReportUnsupportedVisualClass(0, visualClass);
  }
}

}  // namespace

void KSExporter_XImageToPpmImageForVisual(XImage* ximage, int visualClass,
                                          KSExporter_PixelToColor lookup, void* context,
                                          unsigned width, unsigned height, XColor fill,
                                          KSExporter_PpmImage* image, KvError* err) {
  const Conversion conv = MakeConversion(ximage, visualClass);
  // Must be worked out before the call below gives the image its new size. An image that already
  // had this size keeps its old pixels when the visual class is unsupported.
  const bool fresh = static_cast<int>(width) != image->cols || static_cast<int>(height) != image->rows;
  KSExporter_ChangePpmImageParams(image, static_cast<int>(width), static_cast<int>(height), 255,
                                  err);
  if (!image->pixels) return;
  if (fresh && visualClass != TrueColor && visualClass != PseudoColor) {
    // Nothing is converted for such visuals; a new image shows black rather than heap.
    for (int r = 0; r < image->rows; r++) std::fill_n(image->pixels[r], image->cols, pixel{0, 0, 0});
  }
  // The X image may be smaller or larger than the target, so only the part common to both is
  // converted.
  const int convRows = std::min<int>(ximage->height, static_cast<int>(height));
  const int convCols = std::min<int>(ximage->width, static_cast<int>(width));
  ConvertBlock(ximage, visualClass, lookup, context, conv, convRows, convCols, image, 0, 0);

  const pixel fillPixel = {static_cast<pixval>(fill.red >> 8), static_cast<pixval>(fill.green >> 8),
                           static_cast<pixval>(fill.blue >> 8)};
  for (int r = 0; r < image->rows; r++) {
    // Rows that the X image reaches are filled to the right of it, rows below it from column 0.
    // For an 80 x 60 X image in a 100 x 70 target, row 10 is filled from column 80 and row 65
    // completely.
    int from = r < ximage->height ? std::max(ximage->width, 0) : 0;
    for (int c = from; c < image->cols; c++) image->pixels[r][c] = fillPixel;
  }
}

void KSExporter_XImageIntoPpmImageAt(XImage* ximage, int visualClass,
                                     KSExporter_PixelToColor lookup, void* context,
                                     KSExporter_PpmImage* image, int x, int y) {
  // A negative corner would index before the first row or column, so nothing is drawn then;
  // overhang on the right and at the bottom is cut off below.
  if (!image->pixels || x < 0 || y < 0) return;
  const Conversion conv = MakeConversion(ximage, visualClass);
  // A 16 pixel wide X image placed at x 90 in an image 100 wide gives 10 columns. A corner beyond
  // the image gives zero or less, and nothing is converted.
  const int rows = std::min(ximage->height, image->rows - y);
  const int cols = std::min(ximage->width, image->cols - x);
  if (rows > 0 && cols > 0)
    ConvertBlock(ximage, visualClass, lookup, context, conv, rows, cols, image, x, y);
}

int KSExporter_VisualClassOfScreenWindow(unsigned screenWindow, KvError* err) {
  Visual* visual = KvPlayXID_GetXlibVisualOfWindow(screenWindow, err);
  return visual ? visual->c_class : TrueColor;
}

void KSExporter_InternalFrameCapture_XImageToPpmImage(XImage* ximage, unsigned screenWindow,
                                                      unsigned width, unsigned height,
                                                      XColor fill, KSExporter_PpmImage* image,
                                                      KvError* err) {
  const int visualClass = KSExporter_VisualClassOfScreenWindow(screenWindow, err);
  // Stays empty for other classes, which is enough because ConvertBlock calls the lookup for
  // PseudoColor only.
  KvPlayXID_PixelTranslator_struct translator{};
  if (visualClass == PseudoColor)
    translator = KvPlayXID_GetPixelTranslator(KvPlayXID_GetColormapOfWindow(screenWindow, err));
  KSExporter_XImageToPpmImageForVisual(ximage, visualClass, TranslatorLookup, &translator, width,
                                       height, fill, image, err);
}

void KSExporter_DrawMaskedBitmapIntoPpmImage(KSExporter_PpmImage* image, Pixmap source,
                                             int sourceWidth, int sourceHeight, Pixmap mask,
                                             int maskWidth, int maskHeight, XColor foreground,
                                             XColor background, int x, int y) {
  // First and last column and row of the visible part, both inclusive and counted from the
  // cursor's own corner; hence the + 1 in the sizes and the x + c, y + r when drawing.
  int fc, lc, fr, lr;
  if (!image->pixels || !KSExporter_ClipRectToImage(x, y, maskWidth, maskHeight, image->cols,
                                                    image->rows, &fc, &lc, &fr, &lr))
    return;
  // Only the visible part of the mask is fetched, so image coordinates start at (fc, fr) and not
  // at the cursor's corner.
  XImage* maskImage = XGetImage(display, mask, fc, fr, static_cast<unsigned>(lc - fc + 1),
                                static_cast<unsigned>(lr - fr + 1), 1, XYPixmap);
  if (!maskImage) {
    fprintf(stderr, "KSExporter_DrawMaskedBitmapIntoPpmImage: mask_image == NULL\n");
    exit(1);
  }
  // The source may be smaller than the mask. With fc 4, lc 15 and a source 12 wide, min(15, 11) -
  // 4 + 1 = 8 columns are read; with zero or less the source is not read and the whole shape gets
  // the background.
  const int srcW = std::min(lc, sourceWidth - 1) - fc + 1;
  const int srcH = std::min(lr, sourceHeight - 1) - fr + 1;
  XImage* shapeImage = nullptr;
  if (srcW > 0 && srcH > 0)
    shapeImage = XGetImage(display, source, fc, fr, static_cast<unsigned>(srcW),
                           static_cast<unsigned>(srcH), 1, XYPixmap);
  // A null image is an error only when there was something to read.
  if (!shapeImage && srcW > 0 && srcH > 0) {
    fprintf(stderr, "KSExporter_DrawMaskedBitmapIntoPpmImage: shape_image == NULL\n");
    exit(1);
  }
  pixel fg, bg;
  KSExporter_XColorToPixelForPpmImage(image, &foreground, &fg);
  KSExporter_XColorToPixelForPpmImage(image, &background, &bg);
  for (int r = fr; r <= lr; r++) {
    for (int c = fc; c <= lc; c++) {
      // Where the mask is 0 the captured picture shows through unchanged.
      if (!XGetPixel(maskImage, c - fc, r - fr)) continue;
      // This test also keeps XGetPixel inside the source image where the mask reaches further.
      bool inSource = shapeImage && c - fc < srcW && r - fr < srcH;
      bool set = inSource && XGetPixel(shapeImage, c - fc, r - fr);
      image->pixels[y + r][x + c] = set ? fg : bg;
    }
  }
  XDestroyImage(maskImage);
  if (shapeImage) XDestroyImage(shapeImage);
}

}  // namespace kestrel
