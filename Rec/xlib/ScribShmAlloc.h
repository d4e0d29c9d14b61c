/* A heap per real-server display whose memory lies in SysV shared-memory segments that
 * the real server has attached too (MIT-SHM), for shared-memory pixmaps. A block lies
 * wholly inside one segment, which comes with it.
 *
 * Boundary-tag chunks (8-byte size field, 16-byte alignment, 32 bytes at least) with
 * exact-fit fast bins up to 80 bytes and best fit among the other free chunks; a top
 * chunk grows by new segments of 1 MiB, then a third more each time, up to 30 MiB;
 * requests of 8 MiB and more get a segment of their own, given back when freed. Top
 * segments stay until the display closes. Segments are private to the user (mode 0600)
 * and marked for removal at their last detach; one the real server does not attach
 * fails the allocation.
 *
 * Single-threaded: every entry point works on the current state, which ScribShmAlloc,
 * ScribShmFree and ScribShmSetMallocState set.
 */
#ifndef KREL_REC_XLIB_SCRIBSHMALLOC_H
#define KREL_REC_XLIB_SCRIBSHMALLOC_H

#include <stddef.h>
#include <stdint.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One segment; starts with the MIT-SHM record so that it can be passed to XShm calls. */
typedef struct ScribShmSegment_struct {
  XShmSegmentInfo info;
  char* end;
  Display* display;
  struct ScribShmSegment_struct *next, *previous;
} ScribShmSegment;

typedef struct ScribShmMallocState_struct ScribShmMallocState;

ScribShmMallocState* ScribShmGetMallocState(Display* display);
void ScribShmSetMallocState(Display* display);
/* The block's address and its segment, or 0 and a null segment. */
void* ScribShmAlloc(Display* display, size_t size, ScribShmSegment** segment);
void ScribShmFree(Display* display, void* address);
/* Detaches every segment of the display's heap and forgets it (display close). */
void ScribShmAlloc_CloseDisplay(Display* display);
/* The size the next top segment will have at least (for diagnostics and tests). */
uint64_t ScribShmAlloc_NextTopSegmentSize(Display* display);

/* The allocator's entry points on the current state. */
void* ScribShmDL_malloc(size_t size);
void ScribShmDL_free(void* address);
void ScribShmDL_cfree(void* address);
void* ScribShmDL_calloc(size_t count, size_t size);
void* ScribShmDL_realloc(void* address, size_t size);
size_t ScribShmDL_malloc_usable_size(void* address);
/* A block whose address is a multiple of `alignment`: at most 16 is plain malloc, a
 * value that is no power of two counts as the next one up. Fails with EINVAL for an
 * alignment above half the address space and with ENOMEM when size and alignment
 * together do not fit. Freed with ScribShmDL_free like any other block. */
void* ScribShmDL_memalign(size_t alignment, size_t size);
/* memalign to the page size; pvalloc also rounds the size up to whole pages. */
void* ScribShmDL_valloc(size_t size);
void* ScribShmDL_pvalloc(size_t size);
/* `count` blocks carved out of one chunk, each of which may be freed on its own.
 * independent_calloc makes them all `size` bytes and zeroes them, independent_comalloc
 * makes block i sizes[i] bytes. With a `blocks` array the pointers go there and it is
 * returned; without one the array is allocated behind the blocks (free it too). Null
 * with ENOMEM when the total size overflows or memory runs out; nothing is allocated
 * then. Never a separately mapped segment: blocks inside one could not be freed. */
void** ScribShmDL_independent_calloc(size_t count, size_t size, void** blocks);
void** ScribShmDL_independent_comalloc(size_t count, const size_t* sizes, void** blocks);

/* The heap's counters, with the fields of mallinfo (but wide enough for any heap). */
typedef struct ScribShmMallinfo_struct {
  size_t arena;    /* bytes of the top segments */
  size_t ordblks;  /* free chunks outside the fast bins, the top included */
  size_t smblks;   /* chunks in the fast bins */
  size_t hblks;    /* separately mapped chunks */
  size_t hblkhd;   /* bytes of their segments */
  size_t usmblks;  /* most system bytes held at one time */
  size_t fsmblks;  /* bytes in the fast bins */
  size_t uordblks; /* bytes of the top segments in use (fences included) */
  size_t fordblks; /* free bytes of the top segments, fast bins included */
  size_t keepcost; /* size of the top chunk */
} ScribShmMallinfo;
/* Counts the current heap without changing it; all zero without a current heap. */
ScribShmMallinfo ScribShmDL_mallinfo(void);
/* Options: 1 largest fast request (at most 80), -1 trim threshold, -2 top pad, -3 mmap
 * threshold, -4 maximum separately mapped chunks; 1, or 0 for an unknown option or a
 * too large fast size (nothing changes then). */
int ScribShmDL_mallopt(int option, int value);
/* Consolidates fast chunks; memory is never given back: answers 0. */
int ScribShmDL_malloc_trim(size_t pad);
void ScribShmDL_malloc_stats(void);

#ifdef __cplusplus
}
#endif

#endif
