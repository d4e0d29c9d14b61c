// The shared-memory heap: boundary-tag chunks over SysV segments attached by the real
// server too. See ScribShmAlloc.h for the layout and the limits.
#include "Rec/xlib/ScribShmAlloc.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <X11/Xlibint.h>
#include <X11/extensions/shmproto.h>

#include "Rec/xlib/ScribShm.h"

namespace {

// Chunk sizes are multiples of 16, so the low four bits of a size field are free; two of them
// carry kPrevInUse and kIsMapped. kMinSize is 32 because a free chunk must hold all four fields of
// Chunk, 8 bytes each.
constexpr size_t kSizeSz = 8;
constexpr size_t kAlignMask = 15;
constexpr size_t kMinSize = 32;
constexpr size_t kPrevInUse = 1;
constexpr size_t kIsMapped = 2;
constexpr size_t kSizeBits = kPrevInUse | kIsMapped;
constexpr size_t kFastBins = 11;
constexpr size_t kLargestFastRequest = 80;
constexpr size_t kConsolidateThreshold = 0x20000;
constexpr uint64_t kFirstTopSegment = 0x100000;
constexpr uint64_t kLargestTopSegment = 0x1e00000;

// The header of a block, lying directly in shared memory. prev_size holds the size of the chunk
// before it only while that one is free (kPrevInUse clear); otherwise those 8 bytes are the tail
// of the previous block's user data. In a separately mapped chunk prev_size is instead the
// distance back to the segment's start. fd and bk overlap the user data, so they mean something
// only once the block is freed.
struct Chunk {
  size_t prev_size;
  size_t size;
  Chunk* fd;  // free chunks only
  Chunk* bk;
};

size_t SizeOf(const Chunk* p) { return p->size & ~kSizeBits; }
Chunk* Offset(Chunk* p, size_t n) { return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(p) + n); }
Chunk* NextOf(Chunk* p) { return Offset(p, SizeOf(p)); }
void* Mem(Chunk* p) { return reinterpret_cast<char*>(p) + 2 * kSizeSz; }
Chunk* FromMem(void* m) { return reinterpret_cast<Chunk*>(static_cast<char*>(m) - 2 * kSizeSz); }
// A chunk does not know its own state: the kPrevInUse bit of the chunk after it tells. This reads
// past the chunk's end, so it must not be asked of a mapped chunk, which has no successor.
bool InUse(Chunk* p) { return (NextOf(p)->size & kPrevInUse) != 0; }
// Writes the size into the following chunk's prev_size, which is how MergeAndFile finds the start
// of a free chunk when the chunk behind it is freed.
void SetFoot(Chunk* p, size_t s) { Offset(p, s)->prev_size = s; }
// Sizes step by 16 from 32, so 32 gives bin 0, 48 gives 1 and 80 gives 3. The 11 bins reach up to
// size 192, well above what mallopt can set.
size_t FastIndex(size_t size) { return (size >> 4) - 2; }

// The chunk size a request needs; false for requests that cannot be met at all.
bool RequestToSize(size_t n, size_t* out) {
  // Refuses the top 64 values of size_t, so adding 23 in the next step cannot wrap around.
  if (n >= static_cast<size_t>(-2 * static_cast<long>(kMinSize))) return false;
  // Only 8 bytes of overhead are added although the header has 16, because a block may use the
  // next chunk's prev_size. 24 bytes give (24 + 23) & ~15 = 32, 25 bytes give 48, and 0 bytes
  // still give the minimum of 32.
  size_t s = (n + kSizeSz + kAlignMask) & ~kAlignMask;
  *out = s < kMinSize ? kMinSize : s;
  return true;
}

}  // namespace

struct ScribShmMallocState_struct {
  Display* display;
  // Compared with chunk sizes, not with requested sizes: at 80, requests of up to 72 bytes are
  // fast.
  size_t max_fast;
  // Set when a chunk enters a fast bin and cleared only by Consolidate, so it can stay true after
  // malloc has emptied the bins again; a needless Consolidate does no harm.
  bool have_fast;
  Chunk* fast[kFastBins];
  Chunk* top;
  Chunk bins;  // sentinel of the free chunks that are not fast
  size_t trim_threshold, top_pad, mmap_threshold;
  int n_mmaps, n_mmaps_max, max_n_mmaps;
  size_t pagesize;
  bool contiguous;
  size_t top_mem, max_top_mem, mapped_mem, max_mapped_mem, max_total_mem;
  ScribShmSegment* segments;
  uint64_t next_top_size;
  ScribShmMallocState_struct *next, *previous;
};

namespace {

ScribShmMallocState* gStates = nullptr;
// The heap that the ScribShmDL_ functions work on. Blocks carry no mark of their heap, so freeing
// one while another display's heap is current would file it in the wrong lists.
ScribShmMallocState* gCurrent = nullptr;

ScribShmMallocState* Find(Display* d) {
  for (ScribShmMallocState* s = gStates; s; s = s->next)
    if (s->display == d) return s;
  return nullptr;
}

// The list is a ring through the sentinel, so neither Link nor Unlink needs a null check. New
// chunks go to the front.
void Link(ScribShmMallocState* s, Chunk* p) {
  Chunk* first = s->bins.fd;
  p->fd = first;
  p->bk = &s->bins;
  first->bk = p;
  s->bins.fd = p;
}

void Unlink(Chunk* p) {
  p->bk->fd = p->fd;
  p->fd->bk = p->bk;
}

size_t RoundToPages(const ScribShmMallocState* s, size_t n) { return (n + s->pagesize - 1) & ~(s->pagesize - 1); }

// ---- segments ----

int gAttachFailed = 0;
// The error handler receives no data of the caller's, so the opcode to watch for and the outcome
// pass through these globals.
int gShmOpcode = 0;
XErrorHandler gPreviousHandler = nullptr;

// Swallows only a failed attach request; an error of another kind goes on to the handler that was
// installed before, or is dropped when there was none.
int CatchAttachError(Display* d, XErrorEvent* e) {
  if (e->request_code == gShmOpcode && e->minor_code == X_ShmAttach) {
    gAttachFailed = 1;
    return 0;
  }
  return gPreviousHandler ? gPreviousHandler(d, e) : 0;
}

// Attaches the segment to the real server and waits for its answer: a segment the
// server refused must not carry pixmaps.
bool AttachToServer(Display* d, XShmSegmentInfo* info) {
  int first_event = 0, first_error = 0;
  if (!XQueryExtension(d, "MIT-SHM", &gShmOpcode, &first_event, &first_error)) return false;
  XSync(d, False);  // earlier errors go to the handler they belong to
  gAttachFailed = 0;
  gPreviousHandler = XSetErrorHandler(CatchAttachError);
  Status ok = XShmAttach(d, info);
  // XShmAttach only queues the request, and its error would arrive later. This round trip brings
  // it in while CatchAttachError is still installed; restoring the handler first would send the
  // refusal to the application's handler.
  XSync(d, False);
  XSetErrorHandler(gPreviousHandler);
  gPreviousHandler = nullptr;
  return ok && !gAttachFailed;
}

char* NewSegment(ScribShmMallocState* s, size_t size) {
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* addr = shmat(id, nullptr, 0);
  // Marked for removal at once: it goes away with its last detach, whoever that is.
  shmctl(id, IPC_RMID, nullptr);
  // Tested after the removal mark, so a segment that could not be mapped here vanishes too instead
  // of outliving the process. On Linux a marked segment can still be attached by its id while
  // someone holds it, which the server's attach below relies on.
  if (addr == reinterpret_cast<void*>(-1)) return nullptr;
  auto* seg = static_cast<ScribShmSegment*>(calloc(1, sizeof(ScribShmSegment)));
  if (!seg) {
    shmdt(addr);
    return nullptr;
  }
  seg->info.shmid = id;
  seg->info.shmaddr = static_cast<char*>(addr);
  seg->info.readOnly = False;
  if (!AttachToServer(s->display, &seg->info)) {
    shmdt(addr);
    free(seg);
    return nullptr;
  }
  // One past the last byte; ScribShmAlloc treats the segment as the half-open range from shmaddr
  // to end.
  seg->end = seg->info.shmaddr + size;
  seg->display = s->display;
  seg->next = s->segments;
  if (s->segments) s->segments->previous = seg;
  s->segments = seg;
  // Dividing first keeps this in whole numbers: 1048576 / 3 * 4 = 1398100. It runs only after the
  // server has accepted the segment, so failed attempts do not raise the size, and growth stops at
  // kLargestTopSegment.
  uint64_t grown = s->next_top_size / 3 * 4;
  s->next_top_size = grown <= kLargestTopSegment ? grown : kLargestTopSegment;
  return seg->info.shmaddr;
}

// start must be the exact address a segment was mapped at; any other address leaves everything as
// it is. The first sync lets the server finish requests already queued that may use the memory,
// the second makes it process the detach before the mapping here goes away.
void ReleaseSegment(ScribShmMallocState* s, char* start) {
  for (ScribShmSegment* seg = s->segments; seg; seg = seg->next) {
    if (seg->info.shmaddr != start) continue;
    XSync(s->display, False);
    XShmDetach(s->display, &seg->info);
    XSync(s->display, False);
    shmdt(seg->info.shmaddr);
    if (seg->previous) seg->previous->next = seg->next;
    else s->segments = seg->next;
    if (seg->next) seg->next->previous = seg->previous;
    free(seg);
    return;
  }
}

// ---- chunks ----

void FreeChunk(ScribShmMallocState* s, Chunk* p, bool may_consolidate);

// Merges a chunk that is no longer used with free neighbours and files it.
void MergeAndFile(ScribShmMallocState* s, Chunk* p) {
  size_t size = SizeOf(p);
  Chunk* next = Offset(p, size);
  if (!(p->size & kPrevInUse)) {
    size_t prev = p->prev_size;
    p = reinterpret_cast<Chunk*>(reinterpret_cast<char*>(p) - prev);
    size += prev;
    Unlink(p);
  }
  if (next != s->top) {
    size_t next_size = SizeOf(next);
    // Whether next is free is recorded in the chunk after next. That chunk always exists, because
    // next is not the top and an older segment ends in fences.
    if (!(Offset(next, next_size)->size & kPrevInUse)) {
      Unlink(next);
      size += next_size;
    } else {
      // Next stays in use, so it must now learn that its predecessor is free; together with
      // SetFoot this lets a later free of next merge backwards.
      next->size &= ~kPrevInUse;
    }
    p->size = size | kPrevInUse;
    SetFoot(p, size);
    Link(s, p);
  } else {
    // A chunk bordering on the top is absorbed by it and enters no list. The top has no foot and
    // no successor.
    size += SizeOf(next);
    p->size = size | kPrevInUse;
    s->top = p;
  }
}

// Gives fast chunks the full treatment they skipped when freed, so that neighbours can merge into
// blocks large enough for bigger requests.
void Consolidate(ScribShmMallocState* s) {
  s->have_fast = false;
  for (Chunk*& head : s->fast) {
    Chunk* p = head;
    head = nullptr;
    while (p) {
      // Read before merging, because Link overwrites fd.
      Chunk* next = p->fd;
      MergeAndFile(s, p);
      p = next;
    }
  }
}

void FreeChunk(ScribShmMallocState* s, Chunk* p, bool may_consolidate) {
  // Must come before the other cases, since a mapped chunk has no neighbours to look at. Its size
  // plus prev_size is the length of the whole segment, and prev_size leads back to the segment's
  // start.
  if (p->size & kIsMapped) {
    size_t total = SizeOf(p) + p->prev_size;
    s->n_mmaps--;
    s->mapped_mem -= total;
    ReleaseSegment(s, reinterpret_cast<char*>(p) - p->prev_size);
    return;
  }
  size_t size = SizeOf(p);
  // A fast chunk is only pushed on its bin. The next chunk's kPrevInUse stays set, so neighbours
  // take it for a used one and do not merge with it until Consolidate runs.
  if (size <= s->max_fast) {
    size_t i = FastIndex(size);
    p->fd = s->fast[i];
    s->fast[i] = p;
    s->have_fast = true;
    return;
  }
  MergeAndFile(s, p);
  if (may_consolidate && s->have_fast && size >= kConsolidateThreshold) Consolidate(s);
}

// Takes nb bytes from the start of a free chunk, filing the rest.
void* Carve(ScribShmMallocState* s, Chunk* p, size_t nb) {
  size_t size = SizeOf(p);
  size_t rest = size - nb;
  // A rest too small to be a chunk is handed out with the block. From a free chunk of 96, nb = 48
  // leaves 48 to file, while nb = 80 would leave 16, so the caller gets all 96. Only in that case
  // does the following chunk's predecessor become used; after a split the rest is still free and
  // the bit stays clear.
  if (rest >= kMinSize) {
    p->size = nb | (p->size & kPrevInUse);
    Chunk* r = Offset(p, nb);
    r->size = rest | kPrevInUse;
    SetFoot(r, rest);
    Link(s, r);
  } else {
    NextOf(p)->size |= kPrevInUse;
  }
  return Mem(p);
}

void* FromTop(ScribShmMallocState* s, size_t nb) {
  Chunk* t = s->top;
  // At least kMinSize stays behind in the top, so there is always a valid header after the block
  // just cut, where its in-use bit lives.
  if (!t || SizeOf(t) < nb + kMinSize) return nullptr;
  size_t size = SizeOf(t);
  t->size = nb | (t->size & kPrevInUse);
  s->top = Offset(t, nb);
  s->top->size = (size - nb) | kPrevInUse;
  return Mem(t);
}

void* BestFit(ScribShmMallocState* s, size_t nb) {
  Chunk* best = nullptr;
  // Looks at every filed chunk, so the cost grows with their number. Among equal sizes the one
  // filed last wins, as it stands nearest the front.
  for (Chunk* p = s->bins.fd; p != &s->bins; p = p->fd)
    if (SizeOf(p) >= nb && (!best || SizeOf(p) < SizeOf(best))) best = p;
  if (!best) return nullptr;
  Unlink(best);
  return Carve(s, best, nb);
}

void* SystemMemory(ScribShmMallocState* s, size_t nb) {
  // If no segment of its own can be had, the request falls through and tries to grow the top
  // instead.
  if (nb >= s->mmap_threshold && s->n_mmaps < s->n_mmaps_max) {
    // The extra 23 bytes cover the header and an alignment shift. With 4096-byte pages a request
    // of 0x800000 bytes has nb = 0x800010 and gets a segment of 0x801000.
    size_t size = RoundToPages(s, nb + kSizeSz + kAlignMask);
    if (char* mm = NewSegment(s, size)) {
      size_t misalign = reinterpret_cast<uintptr_t>(mm + 2 * kSizeSz) & kAlignMask;
      size_t correction = misalign ? 16 - misalign : 0;
      Chunk* p = reinterpret_cast<Chunk*>(mm + correction);
      p->prev_size = correction;
      p->size = (size - correction) | kIsMapped;
      if (++s->n_mmaps > s->max_n_mmaps) s->max_n_mmaps = s->n_mmaps;
      s->mapped_mem += size;
      if (s->mapped_mem > s->max_mapped_mem) s->max_mapped_mem = s->mapped_mem;
      if (s->mapped_mem + s->top_mem > s->max_total_mem) s->max_total_mem = s->mapped_mem + s->top_mem;
      return Mem(p);
    }
  }
  Chunk* old_top = s->top;
  size_t old_size = old_top ? SizeOf(old_top) : 0;
  size_t size = nb + s->top_pad + kMinSize;
  if (s->contiguous) size -= old_size < size ? old_size : 0;
  size = RoundToPages(s, size);
  // Small requests still fetch a large segment, so later ones are served from the top without
  // another round trip to the server.
  if (size < s->next_top_size) size = static_cast<size_t>(s->next_top_size);
  char* brk = NewSegment(s, size);
  if (!brk) {
    errno = ENOMEM;
    return nullptr;
  }
  s->contiguous = false;
  s->top_mem += size;
  if (s->top_mem > s->max_top_mem) s->max_top_mem = s->top_mem;
  if (s->mapped_mem + s->top_mem > s->max_total_mem) s->max_total_mem = s->mapped_mem + s->top_mem;
  size_t misalign = reinterpret_cast<uintptr_t>(brk + 2 * kSizeSz) & kAlignMask;
  size_t correction = misalign ? 16 - misalign : 0;
  // The new top must be in place before the old one is freed below: MergeAndFile compares with
  // s->top, and would otherwise work on a top that is no longer one.
  s->top = reinterpret_cast<Chunk*>(brk + correction);
  s->top->size = ((size - correction) & ~kAlignMask) | kPrevInUse;
  if (old_top) {
    // The old top ends its segment: two fences keep the chunks after it from merging
    // across the gap, and what is left of it becomes an ordinary free chunk.
    size_t cut = (old_size - 3 * kSizeSz) & ~kAlignMask;
    // For an old top of 4096 bytes cut is (4096 - 24) & ~15 = 4064, which leaves room for both
    // fence size fields. The second fence's set kPrevInUse makes the first look used, so merging
    // stops there.
    old_top->size = cut | (old_top->size & kPrevInUse);
    Offset(old_top, cut)->size = kSizeSz | kPrevInUse;
    Offset(old_top, cut + kSizeSz)->size = kSizeSz | kPrevInUse;
    if (cut >= kMinSize) {
      size_t trim = s->trim_threshold;
      s->trim_threshold = static_cast<size_t>(-1);
      FreeChunk(s, old_top, true);
      s->trim_threshold = trim;
    }
  }
  void* m = FromTop(s, nb);
  if (!m) errno = ENOMEM;
  return m;
}

ScribShmMallocState* NewState(Display* d) {
  auto* s = static_cast<ScribShmMallocState*>(calloc(1, sizeof(ScribShmMallocState)));
  if (!s) return nullptr;
  s->display = d;
  s->max_fast = kLargestFastRequest;
  // An empty ring points at itself, which is what ends the loops over the free chunks.
  s->bins.fd = s->bins.bk = &s->bins;
  s->trim_threshold = 0x40000;
  s->top_pad = 0;
  s->mmap_threshold = 0x800000;
  s->n_mmaps_max = 0x10000;
  long page = sysconf(_SC_PAGESIZE);
  s->pagesize = page > 0 ? static_cast<size_t>(page) : 4096;
  s->contiguous = true;
  s->next_top_size = kFirstTopSegment;
  s->next = gStates;
  if (gStates) gStates->previous = s;
  gStates = s;
  return s;
}

}  // namespace

// Creates the heap on first use without any segment; the first allocation fetches one.
ScribShmMallocState* ScribShmGetMallocState(Display* display) {
  ScribShmMallocState* s = Find(display);
  if (s) return s;
  s = NewState(display);
  // Its close hook is the pixmap layer's, which forgets this heap too.
  ScribShm_WatchDisplay(display);
  return s;
}

void ScribShmSetMallocState(Display* display) { gCurrent = ScribShmGetMallocState(display); }

void* ScribShmAlloc(Display* display, size_t size, ScribShmSegment** segment) {
  if (segment) *segment = nullptr;
  ScribShmSetMallocState(display);
  void* m = ScribShmDL_malloc(size);
  if (!m) return nullptr;
  // The caller needs the segment because XShm calls take its record and an offset into it, not a
  // bare address. The walk finds the segment whose range holds the block.
  for (ScribShmSegment* seg = gCurrent->segments; seg; seg = seg->next)
    if (static_cast<char*>(m) >= seg->info.shmaddr && static_cast<char*>(m) < seg->end) {
      if (segment) *segment = seg;
      return m;
    }
  ScribShmDL_free(m);
  return nullptr;
}

void ScribShmFree(Display* display, void* address) {
  ScribShmSetMallocState(display);
  ScribShmDL_free(address);
}

// Every block of this heap becomes invalid here, as its memory is unmapped. Unlike ReleaseSegment
// it sends the server nothing and only drops the mappings on this side.
void ScribShmAlloc_CloseDisplay(Display* display) {
  ScribShmMallocState* s = Find(display);
  if (!s) return;
  while (ScribShmSegment* seg = s->segments) {
    s->segments = seg->next;
    shmdt(seg->info.shmaddr);
    free(seg);
  }
  if (s->previous) s->previous->next = s->next;
  else gStates = s->next;
  if (s->next) s->next->previous = s->previous;
  // Without this the entry points would go on using a freed state; with a null one malloc fails
  // with ENOMEM and free does nothing.
  if (gCurrent == s) gCurrent = nullptr;
  free(s);
}

uint64_t ScribShmAlloc_NextTopSegmentSize(Display* display) {
  ScribShmMallocState* s = Find(display);
  return s ? s->next_top_size : kFirstTopSegment;
}

// ---- entry points on the current state ----

void* ScribShmDL_malloc(size_t n) {
  ScribShmMallocState* s = gCurrent;
  size_t nb = 0;
  if (!s || !RequestToSize(n, &nb)) {
    errno = ENOMEM;
    return nullptr;
  }
  // A bin holds chunks of exactly one size, so the first one fits and its header is still right.
  // It never stopped counting as used, so no neighbour needs an update either.
  if (nb <= s->max_fast) {
    Chunk*& head = s->fast[FastIndex(nb)];
    if (Chunk* p = head) {
      head = p->fd;
      return Mem(p);
    }
  }
  // Large requests merge the fast chunks first, so that the fragments can contribute to a fit
  // before the heap grows.
  if (nb >= kConsolidateThreshold && s->have_fast) Consolidate(s);
  if (void* m = BestFit(s, nb)) return m;
  if (void* m = FromTop(s, nb)) return m;
  // Last try before asking the system for memory: merging may produce a chunk that fits or enlarge
  // the top.
  if (s->have_fast) {
    Consolidate(s);
    if (void* m = BestFit(s, nb)) return m;
    if (void* m = FromTop(s, nb)) return m;
  }
  return SystemMemory(s, nb);
}

void ScribShmDL_free(void* m) {
  if (!m || !gCurrent) return;
  FreeChunk(gCurrent, FromMem(m), true);
}

void ScribShmDL_cfree(void* m) { ScribShmDL_free(m); }

void* ScribShmDL_calloc(size_t count, size_t size) {
  // Checks the product by division, since the multiplication itself could wrap around to a small
  // size. A size of 0 is let through without dividing.
  if (size && count > static_cast<size_t>(-1) / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void* m = ScribShmDL_malloc(count * size);
  if (m) memset(m, 0, count * size);
  return m;
}

size_t ScribShmDL_malloc_usable_size(void* m) {
  if (!m) return 0;
  Chunk* p = FromMem(m);
  // A mapped chunk loses 16 bytes instead of 8, because no chunk follows whose prev_size it could
  // borrow. In the heap a chunk of 32 offers 24 usable bytes.
  if (p->size & kIsMapped) return SizeOf(p) - 2 * kSizeSz;
  return InUse(p) ? SizeOf(p) - kSizeSz : 0;
}

void* ScribShmDL_realloc(void* m, size_t n) {
  if (!m) return ScribShmDL_malloc(n);
  if (n == 0) {
    ScribShmDL_free(m);
    return nullptr;
  }
  size_t have = ScribShmDL_malloc_usable_size(m);
  // A block is never shrunk or split here; it moves only when it is too small. If the new
  // allocation fails, the old block stays valid and still belongs to the caller.
  if (have >= n) return m;
  void* fresh = ScribShmDL_malloc(n);
  if (!fresh) return nullptr;
  memcpy(fresh, m, have);
  ScribShmDL_free(m);
  return fresh;
}

void* ScribShmDL_memalign(size_t alignment, size_t n) {
  if (alignment <= kAlignMask + 1) return ScribShmDL_malloc(n);
  ScribShmMallocState* s = gCurrent;
  // Beyond half the address space no power of two is left to round up to.
  if (alignment > (SIZE_MAX >> 1) + 1) {
    errno = EINVAL;
    return nullptr;
  }
  size_t a = kMinSize;
  while (a < alignment) a <<= 1;
  alignment = a;
  // Room for the block, a whole alignment step and a leading chunk before it; sizes
  // whose sum wraps around must fail rather than come back as a small block.
  size_t nb = 0;
  if (!s || !RequestToSize(n, &nb) || nb > SIZE_MAX - alignment - kMinSize) {
    errno = ENOMEM;
    return nullptr;
  }
  char* m = static_cast<char*>(ScribShmDL_malloc(nb + alignment + kMinSize));
  if (!m) return nullptr;
  Chunk* p = FromMem(m);
  if (reinterpret_cast<uintptr_t>(m) % alignment != 0) {
    // The first aligned spot that leaves a whole chunk in front of it.
    auto* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(m) + alignment - 1) & ~(alignment - 1));
    // Example for alignment 64 with m = 0x1030, so p = 0x1020: the aligned address 0x1040 puts the
    // header at 0x1030, only 16 bytes in. That is too little for a leading chunk, so start moves
    // to 0x1070 and the block to 0x1080, with a lead of 80.
    Chunk* start = FromMem(aligned);
    if (static_cast<size_t>(reinterpret_cast<char*>(start) - reinterpret_cast<char*>(p)) < kMinSize)
      start = Offset(start, alignment);
    size_t lead = static_cast<size_t>(reinterpret_cast<char*>(start) - reinterpret_cast<char*>(p));
    size_t size = SizeOf(p) - lead;
    if (p->size & kIsMapped) {
      // The lead stays part of the segment: freeing finds the segment's start through
      // the previous-size, as for the alignment correction of a fresh segment.
      start->prev_size = p->prev_size + lead;
      // Size and prev_size still add up to the segment's length, which FreeChunk takes off
      // mapped_mem.
      start->size = size | kIsMapped;
      return Mem(start);
    }
    // The aligned chunk needs its complete header before the lead is freed, because merging the
    // lead reads start's size and may clear its kPrevInUse.
    start->size = size | kPrevInUse;
    NextOf(start)->size |= kPrevInUse;
    p->size = lead | (p->size & kPrevInUse);
    FreeChunk(s, p, true);
    p = start;
  }
  if (!(p->size & kIsMapped)) {
    size_t size = SizeOf(p);
    // Gives back the unused tail once it is larger than a minimum chunk; a smaller excess stays
    // with the block.
    if (size > nb + kMinSize) {
      Chunk* rest = Offset(p, nb);
      rest->size = (size - nb) | kPrevInUse;
      p->size = nb | (p->size & kPrevInUse);
      FreeChunk(s, rest, true);
    }
  }
  return Mem(p);
}

void* ScribShmDL_valloc(size_t n) {
  if (!gCurrent) {
    errno = ENOMEM;
    return nullptr;
  }
  return ScribShmDL_memalign(gCurrent->pagesize, n);
}

void* ScribShmDL_pvalloc(size_t n) {
  // A size within a page of the end of the address space would round up to 0.
  if (!gCurrent || n > SIZE_MAX - (gCurrent->pagesize - 1)) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t page = gCurrent->pagesize;
  return ScribShmDL_memalign(page, (n + page - 1) & ~(page - 1));
}

namespace {

// The blocks of independent_calloc (all_same: one size, zeroed) and
// independent_comalloc: one chunk split into consecutive chunks, followed by the
// pointer array when the caller gives none.
void** IndependentAlloc(size_t count, const size_t* sizes, bool all_same, void** blocks) {
  ScribShmMallocState* s = gCurrent;
  if (!s) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t array_size = 0;
  if (blocks) {
    if (count == 0) return blocks;
  } else {
    if (count == 0) return static_cast<void**>(ScribShmDL_malloc(0));
    if (count > SIZE_MAX / sizeof(void*) || !RequestToSize(count * sizeof(void*), &array_size)) {
      errno = ENOMEM;
      return nullptr;
    }
  }
  size_t element_size = 0;
  size_t contents = 0;
  if (all_same) {
    // With all_same only sizes[0] is read, as the caller passes the address of a single size.
    if (!RequestToSize(sizes[0], &element_size) || count > SIZE_MAX / element_size) {
      errno = ENOMEM;
      return nullptr;
    }
    contents = count * element_size;
  } else {
    for (size_t i = 0; i < count; ++i) {
      size_t nb = 0;
      if (!RequestToSize(sizes[i], &nb) || contents > SIZE_MAX - nb) {
        errno = ENOMEM;
        return nullptr;
      }
      contents += nb;
    }
  }
  if (contents > SIZE_MAX - array_size) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t total = contents + array_size;
  // Blocks inside a separately mapped segment could not be freed one by one.
  int n_mmaps_max = s->n_mmaps_max;
  s->n_mmaps_max = 0;
  // The total is a multiple of 16, and RequestToSize adds the 8 bytes again, so the chunk asked
  // for is exactly total. Three blocks of 24 bytes take 3 * 32 plus 32 for the array, 128 in all,
  // requested as 120.
  void* m = ScribShmDL_malloc(total - kSizeSz);
  s->n_mmaps_max = n_mmaps_max;
  if (!m) return nullptr;
  Chunk* p = FromMem(m);
  size_t rest = SizeOf(p);
  // Must run before the inner headers are written, since their size fields lie in the cleared
  // range.
  if (all_same) memset(m, 0, rest - kSizeSz - array_size);
  if (!blocks) {
    Chunk* array = Offset(p, contents);
    // When the array is allocated here it takes any surplus of the chunk, and rest shrinks to
    // exactly the blocks.
    array->size = (rest - contents) | kPrevInUse;
    blocks = static_cast<void**>(Mem(array));
    rest = contents;
  }
  for (size_t i = 0;; ++i) {
    blocks[i] = Mem(p);
    if (i == count - 1) {
      // The last block takes what the chunk had beyond the request.
      p->size = rest | (p->size & kPrevInUse);
      break;
    }
    size_t nb = element_size;
    // Cannot fail here, as the summing loop above accepted the same sizes.
    if (!all_same) RequestToSize(sizes[i], &nb);
    rest -= nb;
    p->size = nb | (p->size & kPrevInUse);
    p = Offset(p, nb);
    // Only the flag matters for now: the next round keeps it when it sets the real size, marking
    // the block before as used so that each can be freed separately.
    p->size = kPrevInUse;
  }
  return blocks;
}

}  // namespace

void** ScribShmDL_independent_calloc(size_t count, size_t size, void** blocks) {
  return IndependentAlloc(count, &size, true, blocks);
}

void** ScribShmDL_independent_comalloc(size_t count, const size_t* sizes, void** blocks) {
  return IndependentAlloc(count, sizes, false, blocks);
}

ScribShmMallinfo ScribShmDL_mallinfo(void) {
  ScribShmMallinfo mi;
  memset(&mi, 0, sizeof mi);
  ScribShmMallocState* s = gCurrent;
  if (!s) return mi;
  size_t avail = s->top ? SizeOf(s->top) : 0;
  mi.ordblks = 1;  // the top, even before it has memory
  for (Chunk* head : s->fast)
    for (Chunk* p = head; p; p = p->fd) {
      ++mi.smblks;
      mi.fsmblks += SizeOf(p);
    }
  avail += mi.fsmblks;
  for (Chunk* p = s->bins.fd; p != &s->bins; p = p->fd) {
    ++mi.ordblks;
    avail += SizeOf(p);
  }
  mi.arena = s->top_mem;
  mi.hblks = static_cast<size_t>(s->n_mmaps);
  mi.hblkhd = s->mapped_mem;
  mi.usmblks = s->max_total_mem;
  // Covers the top segments only; separately mapped memory appears in hblks and hblkhd.
  mi.uordblks = s->top_mem - avail;
  mi.fordblks = avail;
  mi.keepcost = s->top ? SizeOf(s->top) : 0;
  return mi;
}

int ScribShmDL_mallopt(int option, int value) {
  ScribShmMallocState* s = gCurrent;
  if (!s) return 0;
  switch (option) {
    case 1: {
      if (value < 0 || static_cast<size_t>(value) > kLargestFastRequest) return 0;
      // Empties the bins under the old limit, because malloc would no longer look into bins above
      // a lowered one.
      if (s->have_fast) Consolidate(s);
      size_t nb = 0;
      RequestToSize(static_cast<size_t>(value), &nb);
      // 0 sets a limit of 16, below the smallest chunk, which turns the fast bins off. Other
      // values become chunk sizes: 64 gives 80, and 80 gives 96.
      s->max_fast = value == 0 ? 16 : nb;
      return 1;
    }
    case -1: s->trim_threshold = static_cast<size_t>(value); return 1;
    case -2: s->top_pad = static_cast<size_t>(value); return 1;
    case -3: s->mmap_threshold = static_cast<size_t>(value); return 1;
    case -4: s->n_mmaps_max = value; return 1;
    default: return 0;
  }
}

int ScribShmDL_malloc_trim(size_t) {
  if (gCurrent && gCurrent->have_fast) Consolidate(gCurrent);
  return 0;
}

void ScribShmDL_malloc_stats(void) {
  ScribShmMallocState* s = gCurrent;
  if (!s) return;
  // Fast chunks are merged first so that the loop below counts them as free. Unlike mallinfo, this
  // changes the heap.
  if (s->have_fast) Consolidate(s);
  size_t free_bytes = s->top ? SizeOf(s->top) : 0;
  for (Chunk* p = s->bins.fd; p != &s->bins; p = p->fd) free_bytes += SizeOf(p);
  size_t system = s->top_mem + s->mapped_mem;
  fprintf(stderr, "max system bytes = %10lu\n", static_cast<unsigned long>(s->max_total_mem));
  fprintf(stderr, "system bytes     = %10lu\n", static_cast<unsigned long>(system));
  // Separately mapped segments count as wholly in use, since only the top and the filed chunks are
  // subtracted.
  fprintf(stderr, "in use bytes     = %10lu\n", static_cast<unsigned long>(system - free_bytes));
}
