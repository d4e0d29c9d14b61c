/* Pixmap, colormap, font and visual frames: the server resources that drawing and
 * window frames refer to. A resource gets its recording ID when it is first described
 * in a file; 0 stands for None.
 *
 * The visual-info block: the uint32 value mask (VisualIDMask always cleared, since no
 * visual ID is stored), then one 4-byte value per set bit from VisualScreenMask to
 * VisualBitsPerRGBMask, in bit order. */
#ifndef KREL_RECFILE_KVL3FRAMESRESOURCES_H
#define KREL_RECFILE_KVL3FRAMESRESOURCES_H

#include <stdint.h>

#include <X11/Xlib.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Only pointers to these file types occur here, so forward declarations are enough and includers
   need not see their layout. KvL2OutFile_struct is needed for KvL3_WriteXVisualInfo alone; the
   matching reader takes a KvL3InFile_struct. */
struct KvL3OutFile_struct;
struct KvL3InFile_struct;
struct KvL2OutFile_struct;

/* The numbers are spelled out because a recording identifies its frames by them: renumbering would
   make existing recordings unreadable. The second-lowest hex digit groups them: 4 for pixmaps, 5
   for colormaps, 6 for fonts, f for visuals. */
enum {
  KvL3FrameType_CreatePixmap = 0x12141,
  KvL3FrameType_FreePixmap = 0x12142,
  KvL3FrameType_CreateBitmapFromData = 0x12143,
  KvL3FrameType_CreatePixmapFromBitmapData = 0x12144,
  KvL3FrameType_IncludePixmapFile = 0x12145,
  KvL3FrameType_PixmapFileIds = 0x12146,
  KvL3FrameType_CreateColormap = 0x12151,
  KvL3FrameType_FreeColormap = 0x12152,
  KvL3FrameType_StoreColors = 0x12153,
  KvL3FrameType_DefaultColormap = 0x12154,
  KvL3FrameType_LoadQueryFont = 0x12161,
  KvL3FrameType_FreeFont = 0x12162,
  KvL3FrameType_GetVisualInfoItem = 0x121f1,
  KvL3FrameType_DeleteVisual = 0x121f2,
  KvL3FrameType_DefaultVisual = 0x121f3,
  KvL3FrameType_GetVisual = 0x121f4
};

/* XVisualInfo without the visual pointer and the visual ID. */
typedef struct KvL3_XVisualInfo_struct {
  /* The fields follow the order of the Xlib mask bits, from VisualScreenMask (0x2) to
     VisualBitsPerRGBMask (0x100), which is also the order of the stored values. With mask 0x6 just
     screen and depth follow the mask, so the block takes 4 + 2 x 4 = 12 bytes. */
  int screen;
  int depth;
  int c_class;
  /* The colour masks are unsigned long to match Xlib, 8 bytes on 64-bit Unix, but the block has 4
     bytes for each, so a mask must fit in 32 bits. */
  unsigned long red_mask;
  unsigned long green_mask;
  unsigned long blue_mask;
  int colormap_size;
  int bits_per_rgb;
} KvL3_XVisualInfo;

/* height x ((width + 7) / 8), in 64 bits. */
uint64_t KvL3BitmapByteCount(uint32_t width, uint32_t height);

/* Passing VisualAllMask (0x1ff) stores 0x1fe, as the visual ID bit is cleared, and then all eight
   values: 36 bytes. The mask comes before info here, while the frame writers below take info
   first. */
void KvL3_WriteXVisualInfo(struct KvL2OutFile_struct* file, unsigned long valuemask,
                           const KvL3_XVisualInfo* info, KvError* err);
/* A value whose bit is clear has no bytes in the block, so check *valuemask before relying on a
   field of *info. */
int KvL3_ReadXVisualInfo(struct KvL3InFile_struct* file, unsigned long* valuemask, KvL3_XVisualInfo* info,
                         KvError* err);

void KvL3WriteCreatePixmap(struct KvL3OutFile_struct* file, uint32_t pixmap, uint32_t drawable,
                           uint32_t width, uint32_t height, uint32_t depth, KvError* err);
void KvL3WriteFreePixmap(struct KvL3OutFile_struct* file, uint32_t pixmap, KvError* err);
/* No data length is passed: it follows from the size, so data must hold the full bitmap byte
   count. A 17 x 3 bitmap has rows of (17 + 7) / 8 = 3 bytes and needs 9 in all. There is no depth
   either, since XCreateBitmapFromData makes pixmaps of depth 1. */
void KvL3WriteCreateBitmapFromData(struct KvL3OutFile_struct* file, uint32_t pixmap, uint32_t drawable,
                                   const char* data, uint32_t width, uint32_t height, KvError* err);
void KvL3WriteCreatePixmapFromBitmapData(struct KvL3OutFile_struct* file, uint32_t pixmap,
                                         uint32_t drawable, const char* data, uint32_t width,
                                         uint32_t height, unsigned long fg, unsigned long bg,
                                         uint32_t depth, KvError* err);
/* generation and pid are 32 bits wide here, but their readers store through unsigned long
   pointers. */
void KvL3WriteIncludePixmapFile(struct KvL3OutFile_struct* file, uint32_t pixmap, uint32_t generation,
                                uint32_t pid, KvError* err);
void KvL3WritePixmapFileIds(struct KvL3OutFile_struct* file, uint32_t pixmap, uint32_t generation,
                            uint32_t pid, KvError* err);
/* visual is a recording ID, like colormap and window, and not an X visual ID, which recordings do
   not hold. */
void KvL3WriteCreateColormap(struct KvL3OutFile_struct* file, uint32_t colormap, uint32_t window,
                             uint32_t visual, int32_t alloc, KvError* err);
void KvL3WriteFreeColormap(struct KvL3OutFile_struct* file, uint32_t colormap, KvError* err);
void KvL3WriteStoreColors(struct KvL3OutFile_struct* file, uint32_t colormap, const XColor* colors,
                          int32_t ncolors, KvError* err);
void KvL3WriteDefaultColormap(struct KvL3OutFile_struct* file, uint32_t colormap, int32_t screen_number,
                              KvError* err);
/* XLoadQueryFont returns a font structure that contains the font's own ID, hence separate
   recording IDs for the structure and the font. KvL3WriteFreeFont takes both again, because
   XFreeFont releases the two together. */
void KvL3WriteLoadQueryFont(struct KvL3OutFile_struct* file, uint32_t l3fontstruct, uint32_t l3font,
                            const char* name, uint32_t l3fontstruct_pooled, KvError* err);
void KvL3WriteFreeFont(struct KvL3OutFile_struct* file, uint32_t fontstruct, uint32_t font, KvError* err);
/* Unlike KvL3WriteGetVisual, this frame also carries result_index, since XGetVisualInfo can return
   several matches in one array. */
void KvL3WriteGetVisualInfoItem(struct KvL3OutFile_struct* file, uint32_t visual,
                                const KvL3_XVisualInfo* info, unsigned long valuemask,
                                int32_t result_index, KvError* err);
void KvL3WriteDeleteVisual(struct KvL3OutFile_struct* file, uint32_t visual, KvError* err);
void KvL3WriteDefaultVisual(struct KvL3OutFile_struct* file, uint32_t visual, int32_t screen, KvError* err);
void KvL3WriteGetVisual(struct KvL3OutFile_struct* file, uint32_t visual, const KvL3_XVisualInfo* info,
                        unsigned long valuemask, KvError* err);

int KvL3ReadCreatePixmap(struct KvL3InFile_struct* file, uint32_t* pixmap, uint32_t* drawable,
                         uint32_t* width, uint32_t* height, uint32_t* depth, KvError* err);
int KvL3ReadFreePixmap(struct KvL3InFile_struct* file, uint32_t* pixmap, KvError* err);
/* *data: a new buffer of the bitmap byte count (caller frees); byte_count may be null. */
int KvL3ReadCreateBitmapFromData(struct KvL3InFile_struct* file, uint32_t* pixmap, uint32_t* drawable,
                                 char** data, uint32_t* width, uint32_t* height, uint64_t* byte_count,
                                 KvError* err);
/* depth is an unsigned long here but a uint32_t in KvL3ReadCreatePixmap. The pointer types must
   match exactly: where long has 8 bytes, storing through the address of a 4-byte variable would
   overwrite its neighbour. */
int KvL3ReadCreatePixmapFromBitmapData(struct KvL3InFile_struct* file, uint32_t* pixmap,
                                       uint32_t* drawable, char** data, uint32_t* width, uint32_t* height,
                                       unsigned long* fg, unsigned long* bg, unsigned long* depth,
                                       uint64_t* byte_count, KvError* err);
/* The out-parameters for generation and pid are unsigned long although the writers take uint32_t,
   so declare the receiving variables with the wider type. */
int KvL3ReadIncludePixmapFile(struct KvL3InFile_struct* file, uint32_t* pixmap, unsigned long* generation,
                              unsigned long* pid, KvError* err);
int KvL3ReadPixmapFileIds(struct KvL3InFile_struct* file, uint32_t* pixmap, unsigned long* generation,
                          unsigned long* pid, KvError* err);
int KvL3ReadCreateColormap(struct KvL3InFile_struct* file, uint32_t* colormap, uint32_t* window,
                           uint32_t* visual, int32_t* alloc, KvError* err);
int KvL3ReadFreeColormap(struct KvL3InFile_struct* file, uint32_t* colormap, KvError* err);
/* *colors: a new XColor array (caller frees); 1 once ncolors was read. */
int KvL3ReadStoreColors(struct KvL3InFile_struct* file, uint32_t* colormap, XColor** colors,
                        int32_t* ncolors, KvError* err);
int KvL3ReadDefaultColormap(struct KvL3InFile_struct* file, uint32_t* colormap, int32_t* screen_number,
                            KvError* err);
/* *name: a new string (caller frees). Frames without the pooled ID are read with
 * *has_pooled 0 and *l3fontstruct_pooled 0. */
int KvL3ReadLoadQueryFont(struct KvL3InFile_struct* file, uint32_t* l3fontstruct, uint32_t* l3font,
                          char** name, int32_t* has_pooled, uint32_t* l3fontstruct_pooled, KvError* err);
int KvL3ReadFreeFont(struct KvL3InFile_struct* file, uint32_t* fontstruct, uint32_t* font, KvError* err);
/* info and valuemask belong together: keep the mask with the structure, or it is no longer known
   which fields came from the recording. */
int KvL3ReadGetVisualInfoItem(struct KvL3InFile_struct* file, uint32_t* visual, KvL3_XVisualInfo* info,
                              unsigned long* valuemask, int32_t* result_index, KvError* err);
int KvL3ReadDeleteVisual(struct KvL3InFile_struct* file, uint32_t* visual, KvError* err);
int KvL3ReadDefaultVisual(struct KvL3InFile_struct* file, uint32_t* visual, int32_t* screen, KvError* err);
int KvL3ReadGetVisual(struct KvL3InFile_struct* file, uint32_t* visual, KvL3_XVisualInfo* info,
                      unsigned long* valuemask, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
