/* The real server's XInput devices, as the proxy mirrors them. Plain types
 * only: the Xlib side implements it (XInput's structures use Xlib's types),
 * the server side calls it. */
#ifndef KREL_PROXY_NATIVEXINPUT_H
#define KREL_PROXY_NATIVEXINPUT_H

#include <stdint.h>

struct _XDisplay;

typedef struct KSNativeXInputAxis_struct {
  int32_t min, max, resolution;
  int32_t min_resolution, max_resolution; /* the device control's, else resolution */
} KSNativeXInputAxis;

typedef struct KSNativeXInputDevice_struct {
  uint64_t id;
  char* name;
  int32_t num_buttons; /* 0: no button class */
  /* Key class (min_keycode 0: none): the keysyms of min to max, per_keycode
   * a key, and the modifier bits of every keycode. */
  int32_t min_keycode, max_keycode, keysyms_per_keycode;
  uint32_t* keysyms;
  uint8_t modifiers[256];
  /* Valuator class (num_axes 0: none). */
  int32_t num_axes, absolute, motion_buffer;
  KSNativeXInputAxis* axes;
  void* opened; /* the device opened on the real server, null when closed */
} KSNativeXInputDevice;

/* One device event of the real server, decoded. */
typedef struct KSNativeXInputEvent_struct {
  int offset; /* from the first XInput event: 1 key press ... 12 change device */
  uint64_t device;
  uint32_t time;
  int32_t detail; /* keycode or button */
  int32_t first_axis, axes_count;
  int32_t axes[6];
} KSNativeXInputEvent;

/* 1 when the real server has XInput; its first event then goes to *event_base. */
int KSProxy_NativeXInputQuery(struct _XDisplay* dpy, int* event_base);
/* The real server's floating slave devices (its extension devices that no
 * master device owns), with their classes; null and 0 when there are none. */
KSNativeXInputDevice* KSProxy_NativeXInputFloatingDevices(struct _XDisplay* dpy, int* count);
/* Opens the device and selects its twelve event classes on the given
 * windows; 0 when it cannot be opened. */
int KSProxy_NativeXInputOpen(struct _XDisplay* dpy, KSNativeXInputDevice* device,
                             const uint64_t* windows, int nwindows);
void KSProxy_NativeXInputClose(struct _XDisplay* dpy, KSNativeXInputDevice* device);
/* 1 when event (an XEvent) is a device event of XInput, decoded into *out. */
int KSProxy_NativeXInputDecode(const void* event, int event_base, KSNativeXInputEvent* out);

#endif
