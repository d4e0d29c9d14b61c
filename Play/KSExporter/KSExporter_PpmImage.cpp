/*
 * Holds colour and grey images in memory, moves them through netpbm to and from descriptors, files
 * and memory, and paints one image into another. Every read runs through ReadWithNetpbm, which
 * sizes the target with Reallocate from the stream's header and then fills it row by row; the
 * entry points differ only in where the FILE comes from. Colour rows live in one mmap block and
 * grey rows in a netpbm array, and overloads of AllocateRows and FreePixelRows keep that
 * difference out of the shared templates. Failed reads are reported through err, whereas failed
 * writes end the process. The drawing functions clip first and then blend in 64-bit integers,
 * scaling between the maxvals of source and destination.
 */
#include "Play/KSExporter/KSExporter_PpmImage.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>


namespace kestrel {

namespace {

// The function-local static makes pm_init run once, however many reads and writes call this.
void EnsureNetpbmInitialised() {
  static const bool done = [] {
    pm_init("krel-exporter", 0);
    return true;
  }();
  (void)done;
}

// A failure record naming what was read (netpbm has already said what was wrong).
void SetReadError(const char* what, KvError* err) {
  if (!err) return;
  char* name = Kvmem_strdup(what, err);
  KvError_New(err);
  // The static record is shared and must not be filled in, so the copied name is freed here
  // instead of being handed to it.
  if ((*err)->type != KvError_NoError) {  // the static out-of-memory record
    free(name);
    return;
  }
  (*err)->type = KvError_CantOpenFileForReading;
  (*err)->free_on_delete = 1;
  (*err)->data.file_open.filename = name;
}

// The copy can be closed by fclose without closing the caller's descriptor, but both share one
// file offset, so reading through the copy also advances fd.
int DupRetrying(int fd, const char* message) {
  int copy;
  do {
    copy = dup(fd);
  } while (copy < 0 && errno == EINTR);
  if (copy < 0) {
    perror(message);
    exit(1);
  }
  return copy;
}

// Reads one image with netpbm's reader. netpbm reports a malformed stream by longjmp
// out of its reader here instead of ending the program.
template <class Image, class Init, class ReadRow>
bool ReadWithNetpbm(FILE* file, Image* image, Init init, ReadRow readRow,
                    void (*resize)(Image*, int, int, unsigned, KvError*), KvError* err) {
  EnsureNetpbmInitialised();
  // This buffer lives on the stack, so each way out has to put the previous one back; otherwise a
  // later netpbm error would jump into a frame that is gone.
  jmp_buf jump;
  jmp_buf* previous = nullptr;
  pm_setjmpbufsave(&jump, &previous);
  // Returns 0 at first and nonzero when netpbm jumps back after an error. previous was set before
  // this call and is not changed afterwards, so it is still valid then. The jump skips
  // destructors: the code below must not own anything that needs one while netpbm is running.
  if (setjmp(jump) != 0) {
    pm_setjmpbuf(previous);
    return false;
  }
  int cols = 0, rows = 0, format = 0;
  unsigned maxval = 0;
  init(file, &cols, &rows, &maxval, &format);
  // The header decides the size, so the image is resized before the first row is read. If a later
  // row is malformed, the image keeps the new size with only part of its rows filled.
  resize(image, cols, rows, maxval, err);
  if (KvError_IsSet(err)) {
    pm_setjmpbuf(previous);
    return false;
  }
  for (int r = 0; r < rows; r++) readRow(file, image->pixels[r], cols, maxval, format);
  pm_setjmpbuf(previous);
  return true;
}

bool ReadPpmFromFile(FILE* file, KSExporter_PpmImage* image, KvError* err) {
  return ReadWithNetpbm(
      file, image,
      [](FILE* f, int* c, int* r, unsigned* m, int* fmt) { ppm_readppminit(f, c, r, m, fmt); },
      [](FILE* f, pixel* row, int c, unsigned m, int fmt) { ppm_readppmrow(f, row, c, m, fmt); },
      KSExporter_ChangePpmImageParams, err);
}

bool ReadPgmFromFile(FILE* file, KSExporter_PgmImage* image, KvError* err) {
  return ReadWithNetpbm(
      file, image,
      [](FILE* f, int* c, int* r, unsigned* m, int* fmt) { pgm_readpgminit(f, c, r, m, fmt); },
      [](FILE* f, gray* row, int c, unsigned m, int fmt) { pgm_readpgmrow(f, row, c, m, fmt); },
      KSExporter_ChangePgmImageParams, err);
}

// The samples of a colour image lie in one block of whole pages of their own, so that
// they can be kept out of forked children (KSExporter_PpmImage::keepFromChildren).
pixel** AllocatePixelRows(int cols, int rows, bool keepFromChildren) {
  // Widened to size_t before multiplying, so large images do not overflow int. With 12-byte
  // pixels, 640x480 gives rows of 7680 bytes and a block of 3686400.
  const size_t rowBytes = sizeof(pixel) * static_cast<size_t>(cols);
  const size_t bytes = rowBytes * static_cast<size_t>(rows);
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // A forked child then has no mapping at these addresses and would crash on touching the samples.
  // The result is not checked, as a refusal only means that children inherit the pages.
  if (keepFromChildren) madvise(block, bytes, MADV_DONTFORK);
  auto** rowPointers = static_cast<pixel**>(malloc(sizeof(pixel*) * static_cast<size_t>(rows)));
  if (!rowPointers) {
    munmap(block, bytes);
    return nullptr;
  }
  // Row 0 is the start of the block; FreePixelRows relies on this when it unmaps from pixels[0].
  for (int r = 0; r < rows; r++) rowPointers[r] = reinterpret_cast<pixel*>(static_cast<char*>(block) + r * rowBytes);
  return rowPointers;
}

void FreePixelRows(KSExporter_PpmImage* image) {
  if (!image->pixels) return;
  // The length is recomputed from cols and rows, so they must still describe the old block here.
  // The unmap also has to come before the free, because the block's address is read from the row
  // table.
  munmap(image->pixels[0], sizeof(pixel) * static_cast<size_t>(image->cols) * static_cast<size_t>(image->rows));
  free(image->pixels);
  image->pixels = nullptr;
}

void FreePixelRows(KSExporter_PgmImage* image) {
  if (image->pixels) pm_freearray(reinterpret_cast<char**>(image->pixels), image->rows);
  image->pixels = nullptr;
}

// This overload and the grey one below let Reallocate stay a single template; only colour images
// have the keepFromChildren choice.
pixel** AllocateRows(KSExporter_PpmImage* image, int cols, int rows) {
  return AllocatePixelRows(cols, rows, image->keepFromChildren);
}

gray** AllocateRows(KSExporter_PgmImage*, int cols, int rows) {
  return reinterpret_cast<gray**>(pm_allocarray(cols, rows, static_cast<int>(sizeof(gray))));
}

template <class Image>
void Reallocate(Image* image, int cols, int rows, unsigned maxval, KvError* err) {
  // With an unchanged size the rows and their samples are kept and only maxval is replaced; the
  // samples are not rescaled to it. This saves an allocation when image after image of the same
  // size is read.
  if (cols != image->cols || rows != image->rows) {
    // Must run before cols and rows change, since the colour version derives the length of the
    // mapping from them.
    FreePixelRows(image);
    image->cols = cols;
    image->rows = rows;
    if (cols > 0 && rows > 0) {
      image->pixels = AllocateRows(image, cols, rows);
      if (!image->pixels) {
        // Without this reset the image would claim a size it has no rows for, and the next call
        // with that size would take the first test for a match and skip the allocation.
        image->cols = image->rows = 0;
        Kvmem_SetOutOfMemError(err);
      }
    }
  }
  image->maxval = maxval;
}

// Reads through a stdio stream on a duplicate of fd, so fd itself stays open.
template <class Image>
void ReadFromDescriptor(int fd, Image* image, const char* dupMessage,
                        bool (*read)(FILE*, Image*, KvError*), KvError* err) {
  int copy = DupRetrying(fd, dupMessage);
  FILE* file = fdopen(copy, "r");
  if (!file) {
    close(copy);
    SetReadError("image stream", err);
    return;
  }
  if (!read(file, image, err)) SetReadError("image stream", err);
  // Closes the duplicate only; the caller's fd stays open.
  fclose(file);
}

template <class Image>
void ReadFromPath(const char* path, Image* image, bool (*read)(FILE*, Image*, KvError*),
                  KvError* err) {
  // A null path is opened as an empty one, which open refuses, so it ends up in the error branch
  // and path is not null further down.
  int fd = open(path ? path : "", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    KvError_SetFromErrno(KvErrorGroup_OpenForReading, errno, path ? path : "", nullptr, -1, err);
    return;
  }
  FILE* file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    SetReadError(path, err);
    return;
  }
  if (!read(file, image, err)) SetReadError(path, err);
  fclose(file);
}

// dst maxval scaling with rounding, as a netpbm sample.
inline unsigned Rescale(unsigned sample, unsigned from, unsigned to) {
  // The product is formed in 64 bits, and half the divisor is added to round to nearest: 16 of 31
  // scaled to 255 is (4080 + 15) / 31 = 132, where plain division would give 131. from must not be
  // 0.
  return static_cast<unsigned>((static_cast<uint64_t>(sample) * to + from / 2) / from);
}

}  // namespace

uint64_t KSExporter_PpmImage::MaxWrittenSize() const {
  return KSExporter_MaxWrittenSize(cols, rows, maxval);
}

// An upper bound for the bytes KSExporter_WritePpmImage produces. Raw PPM takes one byte per
// sample up to maxval 255 and two up to 65535; larger maxvals are written as text and need far
// more. 640x480 gives 921636 bytes at maxval 255 and 1843236 at 65535. The sizes are widened first
// so that the products do not overflow int.
uint64_t KSExporter_MaxWrittenSize(int cols, int rows, unsigned maxval) {
  uint64_t c = static_cast<uint64_t>(cols), r = static_cast<uint64_t>(rows);
  if (maxval <= 255) return r * c * 3 + 36;
  if (maxval <= 65535) return r * c * 6 + 36;
  return r * (c * 35 + 1) + 36;
}

// Releases only the alpha plane; the colour rows are released by KSExporter_DeletePpmImage before
// it deletes the object.
KSExporter_PpmImage_WithOptionalAlpha::~KSExporter_PpmImage_WithOptionalAlpha() {
  KSExporter_FreePgmImage(&alpha);
}

KSExporter_PpmImage* KSExporter_CreateEmptyPpmImage(KvError* err) {
  return new KSExporter_PpmImage();
}

KSExporter_PpmImage* KSExporter_CreatePpmImage(int cols, int rows, unsigned maxval,
                                               KvError* err) {
  // The image is returned even if its rows could not be allocated; it is then 0x0 with err set,
  // and the caller still has to delete it.
  auto* image = new KSExporter_PpmImage();
  KSExporter_ChangePpmImageParams(image, cols, rows, maxval, err);
  return image;
}

void KSExporter_DeletePpmImage(KSExporter_PpmImage* image) {
  if (!image) return;
  FreePixelRows(image);
  delete image;
}

// Overwrites pixels without freeing them, so use it only on an image that holds no rows.
void KSExporter_InitPpmImage(KSExporter_PpmImage* image, KvError* err) {
  image->rows = image->cols = 0;
  image->maxval = 255;
  image->pixels = nullptr;
}

void KSExporter_ChangePpmImageParams(KSExporter_PpmImage* image, int cols, int rows,
                                     unsigned maxval, KvError* err) {
  Reallocate(image, cols, rows, maxval, err);
}

void KSExporter_ChangePgmImageParams(KSExporter_PgmImage* image, int cols, int rows,
                                     unsigned maxval, KvError* err) {
  Reallocate(image, cols, rows, maxval, err);
}

// Resets every field after freeing, so a second call finds no rows and does nothing.
void KSExporter_FreePgmImage(KSExporter_PgmImage* image) {
  FreePixelRows(image);
  *image = KSExporter_PgmImage();
}

void KSExporter_WritePpmImage(int fd, const KSExporter_PpmImage* image, KvError* err) {
  EnsureNetpbmInitialised();
  // Works on a duplicate so that the fclose below can flush and close the stream while the
  // caller's fd stays open for the next image.
  int copy = DupRetrying(fd, "KSExporter_WritePpmImage: dup failed");
  FILE* file = fdopen(copy, "w");
  if (!file) {
    perror("KSExporter_WritePpmImage: fdopen failed");
    exit(1);
  }
  // netpbm ends the process with its message when a row cannot be written.
  ppm_writeppminit(file, image->cols, image->rows, image->maxval, 0);
  for (int r = 0; r < image->rows; r++)
    ppm_writeppmrow(file, image->pixels[r], image->cols, image->maxval, 0);
  // Part of the data may still sit in the stdio buffer, so a full disk or a broken pipe may show
  // up only here.
  if (fclose(file) != 0) {
    perror("KSExporter_WritePpmImage: write failed");
    exit(1);
  }
}

void KSExporter_ReadPpmImage(int fd, KSExporter_PpmImage* image, KvError* err) {
  ReadFromDescriptor(fd, image, "PpmToPipe: dup failed", ReadPpmFromFile, err);
}

void KSExporter_ReadPpmImageFromMemory(const char* data, size_t size, KSExporter_PpmImage* image,
                                       KvError* err) {
  // An empty buffer skips fmemopen and is reported as a read error. The const_cast is harmless
  // because the stream is opened for reading only.
  FILE* file = size ? fmemopen(const_cast<char*>(data), size, "r") : nullptr;
  if (!file) {
    SetReadError("image in memory", err);
    return;
  }
  if (!ReadPpmFromFile(file, image, err)) SetReadError("image in memory", err);
  fclose(file);
}

void KSExporter_ReadPgmImage(int fd, KSExporter_PgmImage* image, KvError* err) {
  ReadFromDescriptor(fd, image, "PpmToPipe: dup failed", ReadPgmFromFile, err);
}

void KSExporter_ReadImageFromFile(const char* path, KSExporter_PpmImage* image, KvError* err) {
  // Cleared before the read, because the file supplies colour only: alpha left from an earlier
  // picture would otherwise be applied to the new one. It stays cleared if the read fails.
  if (image->IsWithOptionalAlpha())
    static_cast<KSExporter_PpmImage_WithOptionalAlpha*>(image)->hasAlpha = false;
  ReadFromPath(path, image, ReadPpmFromFile, err);
}

void KSExporter_ReadGrayScaleImageFromFile(const char* path, KSExporter_PgmImage* image,
                                           KvError* err) {
  ReadFromPath(path, image, ReadPgmFromFile, err);
}

void KSExporter_XColorToPixelForPpmImage(const KSExporter_PpmImage* image, const XColor* color,
                                         pixel* out) {
  // X colours have 16 bits per channel. Multiplying by maxval + 1 and dropping 16 bits maps 65535
  // to exactly maxval: with 255, 65535 * 256 >> 16 is 255 and 32768 gives 128.
  uint64_t scale = static_cast<uint64_t>(image->maxval) + 1;
  PPM_ASSIGN(*out, static_cast<pixval>((color->red * scale) >> 16),
             static_cast<pixval>((color->green * scale) >> 16),
             static_cast<pixval>((color->blue * scale) >> 16));
}

// The number of zero bits below the mask: 0xFF00 gives 8. A zero mask is answered separately
// because __builtin_ctzl is undefined for it.
int KSExporter_GetShiftOfMask(unsigned long mask) {
  if (mask == 0 || (mask & 1)) return 0;
  return __builtin_ctzl(mask);
}

// The largest value the mask's lowest run of ones can hold: 0xF800 gives 31. Counting stops at the
// first gap, so 0xF0F gives 15.
unsigned long KSExporter_GetMaxvalOfMask(unsigned long mask) {
  if (mask == 0) return 0;
  unsigned long m = mask >> __builtin_ctzl(mask);
  unsigned long maxval = 0;
  while (m & 1) {
    maxval = (maxval << 1) | 1;
    m >>= 1;
  }
  return maxval;
}

// Adapts a right shift so that a masked sample lands on the target's bit width. A narrower mask
// lowers it by one per missing bit: shift 11 with maxvals 31 and 255 becomes 8. The result can be
// negative, which stands for a left shift.
int KSExporter_AdjustShift(int shift, unsigned long maskMaxval, unsigned long targetMaxval) {
  if (maskMaxval < targetMaxval) {
    if (maskMaxval == 0) return shift;
    while (maskMaxval < targetMaxval) {
      maskMaxval = 2 * maskMaxval + 1;
      shift--;
    }
    return shift;
  }
  if (targetMaxval == 0) return shift;
  // A wider mask raises the shift by one per surplus bit, taken two at a time: from 2047 to 255
  // the first round adds 2 and moves the target to 1023, and the next finds a single bit left and
  // adds 1, so 3 in all.
  while (targetMaxval < maskMaxval) {
    if (2 * targetMaxval + 1 >= maskMaxval) return shift + 1;
    shift += 2;
    targetMaxval = 4 * targetMaxval + 3;
  }
  return shift;
}

// The results are inclusive and count from the rectangle's own corner, not the image's. A width of
// 10 at x = -3 in 8 columns gives columns 3 to 9, at x = 5 columns 0 to 2. An empty rectangle or
// one wholly outside ends with first above last and returns false.
bool KSExporter_ClipRectToImage(int x, int y, int w, int h, int cols, int rows, int* firstCol,
                                int* lastCol, int* firstRow, int* lastRow) {
  *firstCol = x < 0 ? -x : 0;
  *lastCol = std::min(w - 1, cols - x - 1);
  *firstRow = y < 0 ? -y : 0;
  *lastRow = std::min(h - 1, rows - y - 1);
  return *firstCol <= *lastCol && *firstRow <= *lastRow;
}

void KSExporter_DrawARGBImageIntoPpmImage(KSExporter_PpmImage* image, const unsigned* argb,
                                          int width, int height, unsigned long alphaMask,
                                          unsigned long redMask, unsigned long greenMask,
                                          unsigned long blueMask, int x, int y) {
  int fc, lc, fr, lr;
  if (!image->pixels ||
      !KSExporter_ClipRectToImage(x, y, width, height, image->cols, image->rows, &fc, &lc, &fr, &lr))
    return;
  const unsigned long masks[4] = {alphaMask, redMask, greenMask, blueMask};
  int shift[4];
  uint64_t max[4];
  for (int c = 0; c < 4; c++) {
    // A zero mask is replaced by 1 because __builtin_ctzl is undefined for 0.
    shift[c] = __builtin_ctzl(masks[c] ? masks[c] : 1);
    max[c] = KSExporter_GetMaxvalOfMask(masks[c]);
    if (max[c] == 0) max[c] = 1;  // an absent channel counts as full
  }
  const uint64_t M = image->maxval;
  for (int r = fr; r <= lr; r++) {
    pixel* row = image->pixels[y + r];
    for (int c = fc; c <= lc; c++) {
      uint64_t p = argb[static_cast<size_t>(r) * width + c];
      // Without an alpha mask A equals its maximum, so the old sample gets weight 0 and the source
      // replaces it.
      uint64_t A = alphaMask ? (p & alphaMask) >> shift[0] : max[0];
      pixel* d = &row[x + c];
      pixval* samples[3] = {&d->r, &d->g, &d->b};
      for (int ch = 0; ch < 3; ch++) {
        uint64_t S = (p & masks[ch + 1]) >> shift[ch + 1];
        // Source and old sample are weighted by A and max[0] - A over one common denominator, so
        // rounding happens once. White at alpha 128 of 255 over black with M = 255 gives (255 *
        // 128 * 255 + 32512) / 65025 = 128. Colours are taken as not premultiplied by alpha.
        uint64_t denom = max[0] * max[ch + 1];
        uint64_t D = *samples[ch];
        *samples[ch] =
            static_cast<pixval>((S * A * M + D * (max[0] - A) * max[ch + 1] + denom / 2) / denom);
      }
    }
  }
}

void KSExporter_DrawPpmImageIntoPpmImage(KSExporter_PpmImage* destination,
                                         const KSExporter_PpmImage* source, int x, int y,
                                         KvError* err) {
  const KSExporter_PgmImage* alpha = nullptr;
  if (source->HasAlpha()) {
    const auto* withAlpha = static_cast<const KSExporter_PpmImage_WithOptionalAlpha*>(source);
    // An alpha plane smaller than the picture would be read past its edge, so it is dropped and
    // the picture is drawn opaque. A larger one is accepted and lined up at the top left corner.
    if (withAlpha->alpha.rows < source->rows)
      fprintf(stderr, "alpha channel image has smaller height than srcImage --> ignoring alpha "
                      "channel\n");
    else if (withAlpha->alpha.cols < source->cols)
      fprintf(stderr, "alpha channel image has smaller width than srcImage --> ignoring alpha "
                      "channel\n");
    else
      alpha = &withAlpha->alpha;
  }
  int fc, lc, fr, lr;
  // A source maxval of 0 has to stop here, since it would be the divisor in Rescale and in the
  // blend.
  if (!destination->pixels || !source->pixels || source->maxval == 0 ||
      !KSExporter_ClipRectToImage(x, y, source->cols, source->rows, destination->cols,
                                  destination->rows, &fc, &lc, &fr, &lr))
    return;
  const uint64_t Dmax = destination->maxval, Smax = source->maxval;
  const uint64_t Amax = alpha ? (alpha->maxval ? alpha->maxval : 1) : 1;
  for (int r = fr; r <= lr; r++) {
    const pixel* srow = source->pixels[r];
    pixel* drow = destination->pixels[y + r];
    for (int c = fc; c <= lc; c++) {
      const pixel& s = srow[c];
      pixel& d = drow[x + c];
      // Without alpha the source replaces the destination and is only converted to its maxval.
      if (!alpha) {
        PPM_ASSIGN(d, Rescale(s.r, Smax, Dmax), Rescale(s.g, Smax, Dmax), Rescale(s.b, Smax, Dmax));
        continue;
      }
      // Clamped because Amax - A is unsigned: a sample above the plane's maxval would wrap to a
      // huge weight.
      uint64_t A = std::min<uint64_t>(alpha->pixels[r][c], Amax);
      // The blend also converts from Smax to Dmax, so it divides by both maxima at once. With both
      // at 255, source 100 over 200 at alpha 1 of 3 gives (25500 + 102000 + 382) / 765 = 167.
      uint64_t denom = Amax * Smax;
      auto blend = [&](pixval S, pixval D) {
        return static_cast<pixval>((S * Dmax * A + D * Smax * (Amax - A) + denom / 2) / denom);
      };
      PPM_ASSIGN(d, blend(s.r, d.r), blend(s.g, d.g), blend(s.b, d.b));
    }
  }
}

}  // namespace kestrel
