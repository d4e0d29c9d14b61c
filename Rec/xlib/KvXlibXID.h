/* Registry of real-server objects: one record per window, pixmap, colormap, cursor and
 * font that the proxy made on the real server, keyed by native ID, with the recording ID
 * that recording files use, two reference counts, and the state needed to describe the
 * object again at the start of a later file.
 */
#ifndef KREL_REC_XLIB_KVXLIBXID_H
#define KREL_REC_XLIB_KVXLIBXID_H

#include <stdint.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "base/KvError.h"
#include "recfile/KvL3FramesWindow.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvXlibVisual_struct;
struct KvXlibXFontStruct_struct;
struct ScribShmPixmap_struct;
struct KvXlibXID_struct;

enum {
  KvXlibXIDType_Constant = 0,
  KvXlibXIDType_Window = 1,
  KvXlibXIDType_Pixmap = 2,
  KvXlibXIDType_Colormap = 3,
  KvXlibXIDType_Cursor = 4,
  KvXlibXIDType_Font = 5
};

typedef enum {
  KvXlibWindowKind_Normal = 0,
  KvXlibWindowKind_Screen = 1,
  KvXlibWindowKind_ScreenSaver = 2,
  KvXlibWindowKind_Unlinked = 3,
  KvXlibWindowKind_DefaultRoot = 4,
  KvXlibWindowKind_OtherRoot = 5
} KvXlibWindowKind;

/* XSetWindowAttributes with the four object references as counted records. */
typedef struct KvXlib_XSetWindowAttributes_struct {
  struct KvXlibXID_struct* background_pixmap;
  unsigned long background_pixel;
  struct KvXlibXID_struct* border_pixmap;
  unsigned long border_pixel;
  int bit_gravity;
  int win_gravity;
  int backing_store;
  unsigned long backing_planes;
  unsigned long backing_pixel;
  int save_under;
  long event_mask;
  long do_not_propagate_mask;
  int override_redirect;
  struct KvXlibXID_struct* colormap;
  struct KvXlibXID_struct* cursor;
} KvXlib_XSetWindowAttributes;

typedef struct KvXlibShapeEntry_struct {
  int32_t x, y;
  XRectangle* rectangles;
  int32_t count; /* -1: set by a mask of None */
  /* 0: this kind was never set; the window has no shape of it (not an empty one). */
  int32_t set;
} KvXlibShapeEntry;

typedef struct KvXlibColorCell_struct {
  uint64_t pixel;
  uint16_t red, green, blue;
  uint8_t flags;
  int32_t set;
} KvXlibColorCell;

typedef struct KvXlibCoreEventHandler_struct KvXlibCoreEventHandler;
typedef struct KvXlibPixmapSnapshot_struct KvXlibPixmapSnapshot;

/* A handler's answer: 0 consumes the event. The event is the converted record. */
typedef int (*KvXlibCoreEventCallback)(KvXlibCoreEventHandler* handler,
                                       struct KvXlibXID_struct* window, void* event, void* data,
                                       KvError* err);

struct KvXlibCoreEventHandler_struct {
  struct KvXlibXID_struct* window;
  int32_t type;
  long mask;
  KvXlibCoreEventCallback callback;
  void* data;
  KvXlibCoreEventHandler* next;
};

struct KvXlibPixmapSnapshot_struct {
  struct ScribShmPixmap_struct* pixmap;
  uint64_t version;
  int32_t pending_writers;
  uint64_t accounted_size;
  KvXlibPixmapSnapshot* next;
};

typedef struct KvXlibWindowPart_struct {
  int32_t kind;
  struct KvXlibXID_struct* parent;
  int32_t screen;
  int32_t x, y;
  uint32_t width, height, border_width, depth, window_class;
  struct KvXlibVisual_struct* visual;
  uint64_t attribute_mask;
  KvXlib_XSetWindowAttributes attributes;
  uint64_t reparent_event_mask;
  uint64_t selected_event_mask;
  KvXlibShapeEntry* shapes; /* [0] bounding, [1] clip; null until first set */
  struct KvXlibXID_struct** wm_colormap_windows; /* counted references */
  int32_t wm_colormap_count;
  int32_t mapped;
  /* base-window state (reparenting, base colormaps) */
  int32_t reparented;
  int32_t follow; /* proxy-side restacking and reparenting take the windows involved along */
  uint64_t base_window;
  struct KvXlibXID_struct* owner; /* counted while reparented */
  void* owner_server_window;      /* the proxy's own record of the owner, raised on changes */
  void* server_window;
  int32_t base_colormap; /* 0 none, 1 inherited, else the native base colormap */
  unsigned long* pixel_table;
  int32_t pixel_table_count;
  unsigned long* reverse_pixel_table;
  int32_t reverse_pixel_table_count;
  struct KvXlibXID_struct *dep_head, *dep_next, *dep_prev, *dep_owner;
  struct KvXlibXID_struct *first_child, *last_child;
  struct KvXlibXID_struct *next_sibling, *prev_sibling;
  uint64_t* native_stacking;
  int32_t native_stacking_count;
  KvXlibCoreEventHandler* handlers;
} KvXlibWindowPart;

typedef struct KvXlibPixmapPart_struct {
  struct ScribShmPixmap_struct* shared;
  struct ScribShmPixmap_struct* previous_shared;
  struct KvXlibXID_struct* drawable;
  uint32_t width, height, depth;
  uint32_t foreground, background;
  int32_t kind; /* 0 plain, 1 bitmap from data, 2 pixmap from bitmap data */
  char* bits;
  uint64_t version;
  uint64_t version_in_keyfile;
  int32_t pending_writers;
  int32_t untouched;
  KvXlibPixmapSnapshot* snapshots;
  uint64_t accounted_size;
} KvXlibPixmapPart;

typedef struct KvXlibColormapPart_struct {
  int32_t is_default;
  int32_t screen;
  struct KvXlibVisual_struct* visual;
  struct KvXlibXID_struct* window;
  int32_t alloc;
  KvXlibColorCell* cells; /* the stored cells only, in pixel order */
  uint64_t cell_count, cell_room;
} KvXlibColormapPart;

typedef struct KvXlibCursorPart_struct {
  struct KvXlibXID_struct* source;
  struct KvXlibXID_struct* mask;
  XColor foreground, background;
  int32_t x, y;
  void* server_cursor;
} KvXlibCursorPart;

typedef struct KvXlibXID_struct {
  uint64_t xlib_id;
  struct KvXlibXID_struct *previous, *next;
  uint32_t l3id;
  int32_t written;
  int32_t destroyed;
  int32_t usedByDDX_Refcount;
  int32_t released;
  /* The proxy has freed it (its FreePixmap is in the file); a recorded object that
   * still holds it (a GC's clip mask, a cursor's bitmaps) keeps the record. */
  int32_t freed;
  int32_t refcount;
  int32_t type;
  union {
    KvXlibWindowPart window;
    KvXlibPixmapPart pixmap;
    KvXlibColormapPart colormap;
    KvXlibCursorPart cursor;
    struct KvXlibXFontStruct_struct* font;
  } u;
} KvXlibXID_rec;

typedef KvXlibXID_rec* KvXlibXID;

extern KvXlibXID KvXlib_None;
extern KvXlibXID KvXlib_ParentRelative;

/* ---- creation and lookup ---- */
void KvXlibXID_Init(KvError* err);
KvXlibXID KvXlibXID_NewXID(uint64_t native_id, int32_t type, KvError* err);
KvXlibXID KvXlibXID_NewConstantXID(uint64_t native_id, uint32_t l3id, KvError* err);
KvXlibXID KvXlibXID_GetKvOfXlib(uint64_t native_id, int32_t type, int* created, KvError* err);
KvXlibXID KvXlibXID_GetKvOfXlib_NoCreate(uint64_t native_id, KvError* err);
int KvXlibXID_IsKnownXlibXID(uint64_t native_id);
uint64_t KvXlibXID_GetXlibXID(KvXlibXID record);
int KvXlibXID_IsValidXID(KvXlibXID record);
/* The record at this address when it is one the registry handed out and still holds,
 * else null. Addresses that come from outside the process (a key-file writer's report)
 * go through here before anything reads them. */
KvXlibXID KvXlibXID_LookupRecordAddress(uint64_t address);

/* ---- counting ---- */
void KvXlibXID_IncrementRefcount(KvXlibXID record, KvError* err);
void KvXlibXID_DecrementRefcount(Display* display, KvXlibXID record, KvError* err);
void KvXlibXID_IncrementUsedByDDXRefcount(KvXlibXID record);
void KvXlibXID_DecrementUsedByDDXRefcount(KvXlibXID record);
int KvXlibXID_UsedByDDX(KvXlibXID record);
/* One reference of each count; the constants and null are skipped. */
void KvXlibXID_TakeReference(KvXlibXID record, KvError* err);
void KvXlibXID_DropReference(Display* display, KvXlibXID record, KvError* err);
void KvXlibXID_DeleteXID(Display* display, KvXlibXID record, KvError* err);

/* ---- queries by type ---- */
uint32_t KvXlibXID_GetWidthOfDrawable(KvXlibXID record);
uint32_t KvXlibXID_GetHeightOfDrawable(KvXlibXID record);
uint32_t KvXlibXID_GetDepthOfDrawable(KvXlibXID record);
struct KvXlibVisual_struct* KvXlibXID_GetVisualOfWindow(KvXlibXID record);
KvXlibXID KvXlibXID_GetColormapOfWindow(KvXlibXID record);
uint64_t KvXlibXID_GetBaseColormapOfWindow(KvXlibXID record);
struct KvXlibVisual_struct* KvXlibXID_GetVisualOfColormap(KvXlibXID record);
void* KvXlibXID_GetServerCursorObject(KvXlibXID record);
int KvXlibXID_IsClientRootWindow(KvXlibXID record);

/* ---- window tree ---- */
void KvXlibXID_InsertChildWindow(KvXlibXID parent, KvXlibXID child, KvError* err);
void KvXlibXID_RemoveChildWindow(KvXlibXID parent, KvXlibXID child, KvError* err);
void KvXlibXID_AddDepReparentedWindow(KvXlibXID owner, KvXlibXID dependent, KvError* err);
void KvXlibXID_UpdateStackingOrder(KvError* err);
void KvXlibXID_ExposeAllWindows(void);

/* ---- window attributes ---- */
void KvXlib_XSetWindowAttributes_Constructor(KvXlib_XSetWindowAttributes* a);
void KvXlib_XSetWindowAttributes_Destructor(KvXlib_XSetWindowAttributes* a);
void KvXlib_XSetWindowAttributes_Set_background_pixmap(KvXlib_XSetWindowAttributes* a, KvXlibXID v);
void KvXlib_XSetWindowAttributes_Set_border_pixmap(KvXlib_XSetWindowAttributes* a, KvXlibXID v);
void KvXlib_XSetWindowAttributes_Set_colormap(KvXlib_XSetWindowAttributes* a, KvXlibXID v);
void KvXlib_XSetWindowAttributes_Set_cursor(KvXlib_XSetWindowAttributes* a, KvXlibXID v);
void KvXlib_XSetWindowAttributes_Assign(KvXlib_XSetWindowAttributes* dst,
                                        const KvXlib_XSetWindowAttributes* src);
void KvXlibXID_ChangeWindowAttributes(KvXlib_XSetWindowAttributes* attributes, uint64_t* mask,
                                      const KvXlib_XSetWindowAttributes* values,
                                      uint64_t change_mask);
/* Native form: the four references become their native IDs. */
void KvXlibToXlib_XSetWindowAttributes(const KvXlib_XSetWindowAttributes* src, unsigned long mask,
                                       XSetWindowAttributes* dst);

/* ---- core event handlers ---- */
KvXlibCoreEventHandler* KvXlibXID_RegisterCoreEventHandler(KvXlibXID window, int type, long mask,
                                                           KvXlibCoreEventCallback callback,
                                                           void* data, KvError* err);
void KvXlibXID_RemoveCoreEventHandler(KvXlibCoreEventHandler* handler);
void KvXlibXID_UpdateEventMask(KvXlibXID window);
void KvXlibXID_SetReparentToBaseEventMask(KvXlibXID window, long mask, KvError* err);
int KvXlibXID_ProcessUserEvent(KvXlibXID window, XEvent* event, KvError* err);
long KvXlibXID_DefaultMaskOfEventType(int type);
long KvXlibXID_SelectionBitOfEvent(const XEvent* event);

/* ---- colour cells and shapes ---- */
void KvXlibXID_StoreColorInColormap(KvXlibXID colormap, const XColor* color, KvError* err);
/* The stored cell of that pixel (of that channel index, where the channels are stored
 * apart), or null. */
const KvXlibColorCell* KvXlibXID_FindColorCell(const KvXlibColormapPart* colormap, uint64_t pixel);
/* 1 for a colormap whose channels are stored apart (DirectColor): its cells are channel
 * indices, each with the channels stored at that index. */
int KvXlibXID_ColormapSplitsChannels(KvXlibXID colormap);
void KvXlibXID_FilterChangedColorsInColormap(KvXlibXID colormap, const XColor* colors, int count,
                                             XColor** result, int* result_count, KvError* err);
void KvXlibXID_ShapeCombineMask(KvXlibXID window, int kind, int x, int y, KvXlibXID mask, int op,
                                KvError* err);
void KvXlibXID_ShapeCombineRegion(KvXlibXID window, int kind, int x, int y,
                                  const XRectangle* rectangles, int count, int op, KvError* err);

/* ---- pixmaps, descriptions and key files ---- */
void KvXlibXID_IndicateBeforeDrawing(Display* display, KvXlibXID drawable, KvError* err);
void KvXlibXID_IndicateAfterDrawing(Display* display, KvXlibXID drawable, KvError* err);
void KvXlibXID_MakeNonSharedPixmap(Display* display, KvXlibXID pixmap);
uint32_t KvXlibXID_GetL3ID(KvXlibXID record, KvError* err);
void KvXlibXID_WriteUnwrittenXID(KvXlibXID record, KvError* err);
/* After the description of an object that holds it: frees again a pixmap the proxy
 * had freed, which its holder's description brought back (see KvXlibXID_struct.freed). */
void KvXlibXID_WriteFreeOfFreedPixmap(KvXlibXID record, KvError* err);
void KvXlibToL3_XSetWindowAttributes(const KvXlib_XSetWindowAttributes* attributes,
                                     unsigned long mask, KvL3_XSetWindowAttributes* out,
                                     KvError* err);
void KvXlibXID_MarkAllAsUnwritten(KvError* err);
void KvXlibXID_MarkAllAsWritten(KvError* err);
void KvXlibXID_WriteAllUnwritten(KvError* err);
void KvXlibXID_WriteStackingOrder(KvError* err);
void KvXlibXID_WriteMapWindowFrames(KvError* err);
void KvXlibXID_SetKeyFileMode(Display* report_display);
void KvXlibXID_PrepareAllPixmapsForKeyFileWriting(Display* display, uint64_t* sum, KvError* err);
/* The record arrives as the raw address a writer reported; an address the registry
 * does not hold is ignored. */
void KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile(Display* display, uint64_t record_address,
                                                      uint64_t version, int flag_a, int flag_b,
                                                      uint32_t size, KvError* err);

/* ---- settings and debugging ---- */
void KvXlibXID_EnableCompression(const char* name, const char* program, KvError* err);
void KvXlibXID_DisableCompression(KvError* err);
void KvXlibXID_CheckList(void);
/* Number of listed records (the constants included). */
int KvXlibXID_CountRecords(void);

#ifdef __cplusplus
}
#endif

#endif
