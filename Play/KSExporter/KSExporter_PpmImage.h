// The in-memory pictures of the internal frame capture: netpbm pixel rows (three
// samples per pixel), their reading and writing in the netpbm formats, and the drawing
// operations the frame modifiers use (ARGB blending, PPM over PPM with optional alpha).
//
// Reading goes through netpbm's reader under its error hook: a malformed file or stream
// prints netpbm's message and leaves an error in err (the image keeps its size, its
// samples are undefined), so a broken overlay file disables the overlay, not the program.
// Writing runs in writer children: a failed write ends the process with status 1.
//
// Every image the exporter creates or converts has maxval 255.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "base/KvError.h"

extern "C" {
#include <netpbm/pgm.h>
#include <netpbm/ppm.h>
}

namespace kestrel {

class KSExporter_PpmImage {
 public:
  virtual ~KSExporter_PpmImage() = default;
  virtual bool IsWithOptionalAlpha() const { return false; }
  virtual bool HasAlpha() const { return false; }
  // Upper bound of the bytes KSExporter_WritePpmImage produces for this image.
  virtual uint64_t MaxWrittenSize() const;

  int rows = 0;
  int cols = 0;
  unsigned maxval = 255;
  pixel** pixels = nullptr;  // rows x cols in one block of pages; null while empty
  // Set before the first allocation: the samples are not inherited by forked children.
  // Every fork (the replay starts a decompressor for each file of a recording) would
  // otherwise make each later write to a page of a large image copy that page first.
  // A child then cannot read the image: images that writer children hand on keep the
  // default.
  bool keepFromChildren = false;
};

struct KSExporter_PgmImage {
  int rows = 0;
  int cols = 0;
  unsigned maxval = 255;
  gray** pixels = nullptr;
};

class KSExporter_PpmImage_WithOptionalAlpha : public KSExporter_PpmImage {
 public:
  ~KSExporter_PpmImage_WithOptionalAlpha() override;
  bool IsWithOptionalAlpha() const override { return true; }
  bool HasAlpha() const override { return hasAlpha; }

  bool hasAlpha = false;
  KSExporter_PgmImage alpha;
};

// The written-size bound for a cols x rows image of maxval.
uint64_t KSExporter_MaxWrittenSize(int cols, int rows, unsigned maxval);

KSExporter_PpmImage* KSExporter_CreateEmptyPpmImage(KvError* err);
KSExporter_PpmImage* KSExporter_CreatePpmImage(int cols, int rows, unsigned maxval, KvError* err);
// Frees the pixel rows and the image.
void KSExporter_DeletePpmImage(KSExporter_PpmImage* image);
// Makes the image empty without freeing its rows (for images whose rows belong elsewhere).
void KSExporter_InitPpmImage(KSExporter_PpmImage* image, KvError* err);
// A new row array only when a side changes; maxval is always stored. New samples are
// undefined until written.
void KSExporter_ChangePpmImageParams(KSExporter_PpmImage* image, int cols, int rows,
                                     unsigned maxval, KvError* err);
void KSExporter_ChangePgmImageParams(KSExporter_PgmImage* image, int cols, int rows,
                                     unsigned maxval, KvError* err);
void KSExporter_FreePgmImage(KSExporter_PgmImage* image);

// Raw PPM to fd (which stays open). A write failure ends the process with status 1.
void KSExporter_WritePpmImage(int fd, const KSExporter_PpmImage* image, KvError* err);
// One image from fd (raw or plain PPM; PGM and PBM are promoted), resized to fit.
void KSExporter_ReadPpmImage(int fd, KSExporter_PpmImage* image, KvError* err);
// The same from an image held whole in memory (size bytes at data).
void KSExporter_ReadPpmImageFromMemory(const char* data, size_t size, KSExporter_PpmImage* image,
                                       KvError* err);
void KSExporter_ReadPgmImage(int fd, KSExporter_PgmImage* image, KvError* err);
// A file that cannot be opened or read leaves an error and the image unchanged in size;
// for an image with optional alpha, hasAlpha becomes false.
void KSExporter_ReadImageFromFile(const char* path, KSExporter_PpmImage* image, KvError* err);
void KSExporter_ReadGrayScaleImageFromFile(const char* path, KSExporter_PgmImage* image,
                                           KvError* err);

// Each 16-bit channel scaled to the image's maxval.
void KSExporter_XColorToPixelForPpmImage(const KSExporter_PpmImage* image, const XColor* color,
                                         pixel* out);

// Zero bits below the lowest set bit of an X channel mask (0 for 0 or an odd mask).
int KSExporter_GetShiftOfMask(unsigned long mask);
// 2^n - 1 for the n contiguous set bits from the lowest set one (0 for 0).
unsigned long KSExporter_GetMaxvalOfMask(unsigned long mask);
// The right shift (negative: left) that maps a channel of maskMaxval onto targetMaxval.
int KSExporter_AdjustShift(int shift, unsigned long maskMaxval, unsigned long targetMaxval);

// Blends 32-bit pixels whose channels lie under the four masks, clipped to the image.
void KSExporter_DrawARGBImageIntoPpmImage(KSExporter_PpmImage* image, const unsigned* argb,
                                          int width, int height, unsigned long alphaMask,
                                          unsigned long redMask, unsigned long greenMask,
                                          unsigned long blueMask, int x, int y);
// Draws source at (x, y), through its alpha image when it has one that covers it
// (otherwise says why on stderr and draws it opaque).
void KSExporter_DrawPpmImageIntoPpmImage(KSExporter_PpmImage* destination,
                                         const KSExporter_PpmImage* source, int x, int y,
                                         KvError* err);

// The part of a w x h rectangle at (x, y) that lies inside a cols x rows image:
// first/last column and row in the rectangle's coordinates; false when empty.
bool KSExporter_ClipRectToImage(int x, int y, int w, int h, int cols, int rows, int* firstCol,
                                int* lastCol, int* firstRow, int* lastRow);

}  // namespace kestrel
