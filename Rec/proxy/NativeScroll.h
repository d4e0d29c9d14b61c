/* The real server's scrolling pointers (slave pointers with XI2 scroll
 * classes, a touchpad's or a smooth-scrolling mouse's) and the raw events by
 * which the proxy learns what each of them did. Plain types only: the Xlib
 * side implements it, the server side calls it. */
#ifndef KREL_PROXY_NATIVESCROLL_H
#define KREL_PROXY_NATIVESCROLL_H

#include <stdint.h>

struct _XDisplay;

#define KSNATIVE_SCROLL_NONE 0
#define KSNATIVE_SCROLL_VERTICAL 1
#define KSNATIVE_SCROLL_HORIZONTAL 2

typedef struct KSNativeScrollAxis_struct {
  char* label; /* atom name, null for none */
  double min, max, value;
  int32_t resolution, absolute;
  /* The scroll class on this axis: KSNATIVE_SCROLL_*, and its increment and
   * XIScrollFlag bits. */
  int32_t scroll_type;
  double increment;
  int32_t scroll_flags;
} KSNativeScrollAxis;

typedef struct KSNativeScrollDevice_struct {
  int32_t id;
  char* name;
  char* type; /* the XInput type atom's name ("TOUCHPAD"), null for none */
  int32_t num_buttons;
  char** button_labels; /* num_buttons names, null entries for none */
  int32_t num_axes;
  KSNativeScrollAxis* axes;
} KSNativeScrollDevice;

/* One raw event of a scrolling pointer. */
typedef struct KSNativeScrollEvent_struct {
  int32_t device;
  int32_t kind; /* 0 motion, 1 button press, 2 button release */
  int32_t detail;
  int32_t emulated; /* made by the real server from another event (XIPointerEmulated) */
  int32_t num_axes; /* the axes set, with their relative values */
  int32_t axis[16];
  double value[16];
} KSNativeScrollEvent;

/* The real server's slave pointers with scroll classes; null and 0 when it
 * has none (or no XInput 2.2). */
KSNativeScrollDevice* KSProxy_NativeScrollDevices(struct _XDisplay* dpy, int* count);
void KSProxy_NativeScrollDevicesFree(KSNativeScrollDevice* devices, int count);
/* Selects the raw motion and button events of the given devices on the real
 * root windows; 0 when the server refused. */
int KSProxy_NativeScrollSelect(struct _XDisplay* dpy, const int32_t* ids, int count);
/* 1 when event (an XEvent of dpy) is a raw event of XInput 2, decoded into
 * *out; 0 for any other event. */
int KSProxy_NativeScrollDecode(struct _XDisplay* dpy, void* event, KSNativeScrollEvent* out);

#endif
