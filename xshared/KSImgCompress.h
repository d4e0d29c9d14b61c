/* The image codec of capture recordings: one lossless file per screen image
 * (img.<n>.0.scrib in the recording directory).
 *
 * Coding: every pixel is XORed with the pixel above it, that result with the same result
 * of the pixel to its left, and runs of equal values (mostly zero on screen content) are
 * stored as one word. The file is a 16-byte header followed by 32-bit data words:
 *
 *   offset 0  "KSIMG\0"          written, not checked
 *          6  format (uint16)    4 is written; 1 and 2 (older item lists) are read too
 *          8  width, 10 height (uint16), 12 depth (uint8)
 *         13  flags (uint8)      bit 0: stored values are byte-swapped 32-bit pixels
 *                                bit 1: header fields and data words are big-endian
 *         14  pad (uint16)
 *
 * Format 4 word w with top byte t: t 1..254 a run of t values (w & 0xFFFFFF); t 255 an
 * escape whose next word b says by its top byte what v = w & 0xFFFFFF means (0: a run of
 * b & 0xFFFFFF values v, 1: a run of v zeros, 2: v twice, 3: v once); t 0 nothing. Runs
 * never cross a row end.
 *
 * The writers write little-endian with both flag bits clear: pixel values are stored in
 * host order whatever the byte order of the source image, because a byte-swapped 24-bit
 * pixel (0xBBGGRR00) does not fit the 24 value bits. Values are 24 bits wide, so images
 * of a depth above 24 are refused. Files with bit 0 set are still decoded.
 *
 * Every function works on its own buffers only: any number of threads may code and
 * decode at once. The decoder builds a client-side image and sends nothing to the X
 * server. */
#ifndef KREL_XSHARED_KSIMGCOMPRESS_H
#define KREL_XSHARED_KSIMGCOMPRESS_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>

#include "base/KvError.h"
#include "base/KvStream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KSImgCompress_HeaderSize 16
#define KSImgCompress_FlagSwappedPixels 0x1
#define KSImgCompress_FlagBigEndian 0x2

enum {
  KSImgCompress_Format_Raw = 0,
  KSImgCompress_Format_XorXorZrlD_OldItems = 1,
  KSImgCompress_Format_XorXorZrlD_OldItems2 = 2,
  KSImgCompress_Format_XorXorZrlD_Huffman = 3,
  KSImgCompress_Format_XorXorZrlD_Words = 4
};

/* Codes the inclusive rectangle x1..x2, y1..y2 of image (clipped to the image) into a
 * new file at path (O_EXCL when exclusive; written under its in-progress name until it
 * is complete). With crop, border rows and columns that are 0 everywhere are left out
 * first. Returns 0 when the rectangle is empty (no file is made), else 1: the file was
 * written, or writing failed with *err set (no file, not even an in-progress one, is
 * left then). The out-parameters (each may be null) receive the rectangle stored.
 * Images deeper than 24 bits or wider or higher than 65535 pixels are refused (1, state
 * KvError_CantOpenFileForWriting naming the path). */
int KSImgCompress_CompressToFile(XImage* image, int x1, int x2, int y1, int y2, const char* path,
                                 int exclusive, int crop, int* outX1, int* outX2, int* outY1,
                                 int* outY2, KvError* err);
/* The same for image XOR previous (two images of the same size), so that unchanged
 * pixels code as zero runs and crop removes unchanged borders. Depth and byte order
 * are taken from image. */
int KSImgCompress_CompressXorDiffToFile(XImage* image, XImage* previous, int x1, int x2, int y1,
                                        int y2, const char* path, int exclusive, int crop,
                                        int* outX1, int* outX2, int* outY1, int* outY2,
                                        KvError* err);

/* LSBFirst or MSBFirst: the byte order of this machine. */
static inline int KSImgCompress_HostByteOrder(void) {
  const union {
    uint16_t word;
    uint8_t bytes[2];
  } probe = {1};
  return probe.bytes[0] == 1 ? LSBFirst : MSBFirst;
}

/* A client-side ZPixmap with cleared data and no display: 8, 16 or 32 bits per pixel
 * (the smallest that holds depth), rows padded to 32 bits, in the given byte order.
 * Null for a depth outside 1..32 or when memory runs out. Freed with XDestroyImage. */
XImage* KSImgCompress_CreateImageWithoutDisplay(int depth, int width, int height, int byteOrder);

/* A new ZPixmap image of the stored size and depth holding the decoded pixels, or null.
 * Clears *err first. A file that cannot be opened, or memory that runs out (state
 * KvError_OutOfMemory), give null with *err set; a short header, a format without a
 * decoder (0, 3, above 4) or a depth no image can have (0, above 32) give null without
 * an error. Pixels the data do not reach are 0. With a null display the image has the
 * host's byte order and 8, 16 or 32 bits per pixel. The caller destroys the image with
 * XDestroyImage. */
XImage* KSImgCompress_DecompressFromFile(Display* display, Visual* visual, const char* path,
                                         KvError* err);
/* The same into an image of the byte order given (LSBFirst or MSBFirst; -1 keeps the
 * display's), for callers that hand the pixels on in a fixed order. */
XImage* KSImgCompress_DecompressFromFileWithByteOrder(Display* display, Visual* visual,
                                                      const char* path, int byteOrder,
                                                      KvError* err);

/* Prints the header and, for formats 1 and 2, every item as text into out. */
void KSImgCompress_ToDebugAscii(const char* path, KvUtils_WriteStream* out, KvError* err);

/* The state of one decoding: where the next value goes and the last pixel of each
 * column. */
typedef struct KSImgCompress_ProcessItemState_struct {
  XImage* image;
  int column;
  int row;
  int width;
  int height;
  uint32_t* above;   /* width values: the last pixel decoded in each column */
  uint32_t r;        /* XOR of the values emitted so far in this row */
  int swapPixels;    /* flag bit 0 of the file */
  /* Where the image's own layout allows writing words directly (ZPixmap, 32 bits per
   * pixel), its data and whether its byte order differs from the host's. */
  unsigned char* direct;
  int directSwap;
} KSImgCompress_ProcessItemState;

KSImgCompress_ProcessItemState* CreateProcessItemState(XImage* image, KvError* err);
void DestroyProcessItemState(KSImgCompress_ProcessItemState* state);
/* Emits count values d (stops at the image's last pixel; a non-positive count emits
 * nothing). */
void KSImgCompress_EmitRun(KSImgCompress_ProcessItemState* state, uint32_t d, int64_t count);

uint16_t KSUtils_GetLittleEndian16(const unsigned char* bytes);
uint32_t KSUtils_GetLittleEndian32(const unsigned char* bytes);

#ifdef __cplusplus
}
#endif

#endif
