/* Window frames: creation with geometry, visual and attributes, the root windows of the
 * real screens, mapping, stacking, configuration, reparenting, colormaps and shapes.
 *
 * Attributes travel as a block: the uint32 value mask, then one 4-byte value per set bit
 * in the member order of KvL3_XSetWindowAttributes (save_under, event_mask and
 * do_not_propagate_mask come before override_redirect). In background_pixmap, 1 stands
 * for ParentRelative; in pixmap, colormap and cursor IDs 0 stands for None. */
#ifndef KREL_RECFILE_KVL3FRAMESWINDOW_H
#define KREL_RECFILE_KVL3FRAMESWINDOW_H

#include <stdint.h>

#include <X11/Xlib.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Only pointers to these types are used here, so forward declarations suffice and users of this
   header need not include the layer definitions. */
struct KvL3OutFile_struct;
struct KvL3InFile_struct;
struct KvL2OutFile_struct;

/* These numbers are stored in recordings as the frame types, so an existing one must keep its
   value. They do not follow the order of the functions: MapRaised is 0x12138, behind
   ConfigureWindow. */
enum {
  KvL3FrameType_CreateWindow = 0x12131,
  KvL3FrameType_DestroyWindow = 0x12132,
  KvL3FrameType_DefaultRootWindow = 0x12133,
  KvL3FrameType_MapWindow = 0x12134,
  KvL3FrameType_UnmapWindow = 0x12135,
  KvL3FrameType_ChangeWindowAttributes = 0x12136,
  KvL3FrameType_ConfigureWindow = 0x12137,
  KvL3FrameType_MapRaised = 0x12138,
  KvL3FrameType_ReparentWindow = 0x12139,
  KvL3FrameType_ResizeWindow = 0x1213a,
  KvL3FrameType_SetWindowColormap = 0x1213b,
  KvL3FrameType_SetWMColormapWindows = 0x1213c,
  KvL3FrameType_RestackWindows = 0x1213d,
  KvL3FrameType_RootWindow = 0x1213e,
  KvL3FrameType_ShapeCombineRegion = 0x1213f,
  /* Lies outside the run 0x12131 to 0x1213f of the other window frames, so a range test on that
     run would miss it. */
  KvL3FrameType_ShapeCombineMask = 0x12171
};

/* Window types of CreateWindow. */
enum {
  KvL3WindowType_Normal = 0,
  KvL3WindowType_Screen = 1,
  KvL3WindowType_Screensaver = 2,
  KvL3WindowType_Aux = 3
};

/* Holds the attributes in memory, with X IDs as 32-bit values and pixels and masks as long types,
   as in Xlib. A member has meaning only when its bit is set in the value mask that travels with
   the structure. Since each stored value has 4 bytes, a 64-bit long cannot carry more than 32 bits
   through a recording. */
typedef struct KvL3_XSetWindowAttributes_struct {
  uint32_t background_pixmap;
  unsigned long background_pixel;
  uint32_t border_pixmap;
  unsigned long border_pixel;
  int bit_gravity;
  int win_gravity;
  int backing_store;
  unsigned long backing_planes;
  unsigned long backing_pixel;
  int save_under;
  /* Signed like its Xlib counterpart, and therefore listed as kSLong in the member table, where
     the pixels are kULong. Changing the type here means changing the kind there. */
  long event_mask;
  long do_not_propagate_mask;
  /* Its bit, 1 << 9, is lower than those of the three members above, yet its value is stored after
     theirs. */
  int override_redirect;
  uint32_t colormap;
  uint32_t cursor;
} KvL3_XSetWindowAttributes;

/* The seven members stand in the order of the X11 configure bits, CWX (1 << 0) to CWStackMode (1
   << 6). All have 32 bits, which lets the reader fill them in place. */
typedef struct KvL3_XWindowChanges_struct {
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  uint32_t border_width;
  uint32_t sibling;
  int32_t stack_mode;
} KvL3_XWindowChanges;

/* Needs a frame that is already open and adds only the block. It takes the layer-2 file, while the
   matching reader takes the layer-3 file. */
void KvL3_WriteXSetWindowAttributes(struct KvL2OutFile_struct* file, unsigned long valuemask,
                                    const KvL3_XSetWindowAttributes* attributes, KvError* err);
/* Returns 1 only when the mask and all values it announces were read. The create and change
   readers ignore this result. */
int KvL3_ReadXSetWindowAttributes(struct KvL3InFile_struct* file, unsigned long* valuemask,
                                  KvL3_XSetWindowAttributes* attributes, KvError* err);

/* Stores type as given, without checking it against the window types above. The attributes follow
   the fixed fields in the same frame, so even an empty valuemask adds its 4 bytes. */
void KvL3WriteCreateWindow(struct KvL3OutFile_struct* file, uint32_t window, uint32_t type, int32_t screen,
                           uint32_t parent, int32_t x, int32_t y, uint32_t width, uint32_t height,
                           uint32_t border_width, int32_t depth, uint32_t window_class, uint32_t visual,
                           unsigned long valuemask, const KvL3_XSetWindowAttributes* attributes,
                           KvError* err);
void KvL3WriteDestroyWindow(struct KvL3OutFile_struct* file, uint32_t window, KvError* err);
void KvL3WriteDefaultRootWindow(struct KvL3OutFile_struct* file, uint32_t window, KvError* err);
void KvL3WriteMapWindow(struct KvL3OutFile_struct* file, uint32_t window, KvError* err);
void KvL3WriteUnmapWindow(struct KvL3OutFile_struct* file, uint32_t window, KvError* err);
void KvL3WriteMapRaised(struct KvL3OutFile_struct* file, uint32_t window, KvError* err);
void KvL3WriteChangeWindowAttributes(struct KvL3OutFile_struct* file, uint32_t window,
                                     unsigned long valuemask, const KvL3_XSetWindowAttributes* attributes,
                                     KvError* err);
/* Only the seven low bits of value_mask select values. A higher bit among the lower 32 would be
   stored in the mask but have no value behind it. */
void KvL3WriteConfigureWindow(struct KvL3OutFile_struct* file, uint32_t window, unsigned long value_mask,
                              const KvL3_XWindowChanges* changes, KvError* err);
void KvL3WriteReparentWindow(struct KvL3OutFile_struct* file, uint32_t window, uint32_t parent, int32_t x,
                             int32_t y, KvError* err);
void KvL3WriteResizeWindow(struct KvL3OutFile_struct* file, uint32_t window, uint32_t width,
                           uint32_t height, KvError* err);
void KvL3WriteSetWindowColormap(struct KvL3OutFile_struct* file, uint32_t window, uint32_t colormap,
                                KvError* err);
/* windows must hold count IDs; it is not read when count is 0. */
void KvL3WriteSetWMColormapWindows(struct KvL3OutFile_struct* file, uint32_t window,
                                   const uint32_t* windows, int32_t count, KvError* err);
/* The body is the list alone, with no leading window ID as in the colormap list. The order of the
   array is kept. */
void KvL3WriteRestackWindows(struct KvL3OutFile_struct* file, const uint32_t* windows, int32_t nwindows,
                             KvError* err);
void KvL3WriteRootWindow(struct KvL3OutFile_struct* file, uint32_t window, int32_t screen_number,
                         KvError* err);
/* The rectangles are copied into the frame value by value, so the array stays the caller's. */
void KVL3WriteShapeCombineRegion(struct KvL3OutFile_struct* file, uint32_t window, int32_t dest_kind,
                                 int32_t x_off, int32_t y_off, const XRectangle* rectangles,
                                 int32_t nRects, int32_t op, KvError* err);
void KVL3WriteShapeCombineMask(struct KvL3OutFile_struct* file, uint32_t window, int32_t dest_kind,
                               int32_t x_off, int32_t y_off, uint32_t srcPixmapID, int32_t op,
                               KvError* err);

/* 0 only when a fixed field is short; the attribute block is read as far as it goes. */
int KvL3ReadCreateWindow(struct KvL3InFile_struct* file, uint32_t* window, uint32_t* type, int32_t* screen,
                         uint32_t* parent, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height,
                         uint32_t* border_width, int32_t* depth, uint32_t* window_class, uint32_t* visual,
                         unsigned long* valuemask, KvL3_XSetWindowAttributes* attributes, KvError* err);
int KvL3ReadDestroyWindow(struct KvL3InFile_struct* file, uint32_t* window, KvError* err);
int KvL3ReadDefaultRootWindow(struct KvL3InFile_struct* file, uint32_t* window, KvError* err);
int KvL3ReadMapWindow(struct KvL3InFile_struct* file, uint32_t* window, KvError* err);
int KvL3ReadUnmapWindow(struct KvL3InFile_struct* file, uint32_t* window, KvError* err);
int KvL3ReadMapRaised(struct KvL3InFile_struct* file, uint32_t* window, KvError* err);
/* Returns 0 only when the window is short. A cut attribute block still gives 1, so the result does
   not tell whether every value named by *valuemask arrived. */
int KvL3ReadChangeWindowAttributes(struct KvL3InFile_struct* file, uint32_t* window,
                                   unsigned long* valuemask, KvL3_XSetWindowAttributes* attributes,
                                   KvError* err);
/* 0 only when the window is short; a short mask or value ends it with 1. */
int KvL3ReadConfigureWindow(struct KvL3InFile_struct* file, uint32_t* window, unsigned long* value_mask,
                            KvL3_XWindowChanges* changes, KvError* err);
int KvL3ReadReparentWindow(struct KvL3InFile_struct* file, uint32_t* window, uint32_t* parent, int32_t* x,
                           int32_t* y, KvError* err);
int KvL3ReadResizeWindow(struct KvL3InFile_struct* file, uint32_t* window, uint32_t* width,
                         uint32_t* height, KvError* err);
int KvL3ReadSetWindowColormap(struct KvL3InFile_struct* file, uint32_t* window, uint32_t* colormap,
                              KvError* err);
/* *windows: a new array of *count IDs (caller frees); 0 for a negative count or a short
 * list. */
int KvL3ReadSetWMColormapWindows(struct KvL3InFile_struct* file, uint32_t* window, uint32_t** windows,
                                 int32_t* count, KvError* err);
/* Gives the same kind of array as the colormap list, also freed by the caller; here *windows is
   null on every failure. */
int KvL3ReadRestackWindows(struct KvL3InFile_struct* file, uint32_t** windows, int32_t* nwindows,
                           KvError* err);
int KvL3ReadRootWindow(struct KvL3InFile_struct* file, uint32_t* window, int32_t* screen_number,
                       KvError* err);
/* On success the caller owns *rectangles and releases it with free. A short op at the very end
   fails the whole frame and releases the array again, so rectangles are not handed out without
   their operation. */
int KvL3ReadShapeCombineRegion(struct KvL3InFile_struct* file, uint32_t* window, int32_t* dest_kind,
                               int32_t* x_off, int32_t* y_off, XRectangle** rectangles, int32_t* nRects,
                               int32_t* op, KvError* err);
/* Has the fixed fields of the region frame, but a pixmap ID in place of the rectangle list, so no
   memory is handed out. */
int KvL3ReadShapeCombineMask(struct KvL3InFile_struct* file, uint32_t* window, int32_t* dest_kind,
                             int32_t* x_off, int32_t* y_off, uint32_t* srcPixmapID, int32_t* op,
                             KvError* err);

#ifdef __cplusplus
}
#endif

#endif
