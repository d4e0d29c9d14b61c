// Large images put through a shared-memory segment instead of the X connection. A
// replayed browser or video puts a whole window's picture dozens of times a second;
// sent over the socket, each picture is copied into the kernel and out again by the
// server, and the player stalls on the full socket until the server has read the whole
// request before it can read the next frame. Through MIT-SHM the request is a few bytes
// and the server copies straight from the segment while the player goes on.
//
// The segment is a ring: each put's bytes stay untouched until the server has processed
// the request that names them (its serial is at most the last one the server answered).
// Only when the ring would overwrite bytes of a request not yet known to be done does the
// player wait (XSync) — with a ring of many pictures, rarely.
//
// Pixels are the same as through XPutImage: the path is taken only for ZPixmap images
// whose layout already is the server's (bits per pixel, byte order), so the bytes the
// server reads are the image's rows as they are; all other images, a display without
// the extension, or one on another machine (the attach fails) go through XPutImage.
// The segment belongs to the first display that puts a large image, until that display
// closes; other displays meanwhile put over their connections.
#ifndef KREL_PLAY_XOBJECTS_KVPLAYSHMPUT_H
#define KREL_PLAY_XOBJECTS_KVPLAYSHMPUT_H

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace kestrel {

// Has the server attach the segment of `info` (its id, address and read-only flag
// filled) and then marks the segment for removal, so that it goes with the last detach
// even when this process is killed. True when the server attached it. A server on
// another machine, or in another IPC namespace, refuses the attach with an error: that
// error is noted, not reported (errors of other requests go on to the handler in
// force), and false; the caller then detaches its own mapping. Syncs the display. The
// error handler is the process's: callers attach from one thread at a time.
bool KvPlayShmPut_AttachSegment(Display* display, XShmSegmentInfo* info);

// XPutImage(display, drawable, gc, image, src_x, src_y, dst_x, dst_y, width, height), the
// bytes travelling through the display's segment when the image is large and in the
// server's layout.
void KvPlayShmPut_PutImage(Display* display, Drawable drawable, GC gc, XImage* image, int src_x, int src_y,
                           int dst_x, int dst_y, unsigned width, unsigned height);

// Whether puts may use shared memory at all (on by default). Turning it off waits for
// the puts in flight and lets go of the segment.
void KvPlayShmPut_SetEnabled(bool on);

// How many puts went through the segment, and how often the ring made the player wait,
// since the process started.
unsigned long KvPlayShmPut_SharedPuts();
unsigned long KvPlayShmPut_RingWaits();

}  // namespace kestrel

#endif
