/* XInput 2 wire layout (see KSXI2Wire.h). */
#include "Rec/passthrough/KSXI2Wire.h"

#include <string.h>

#include "Rec/passthrough/KSIdTransPrim.h"

/* Locates the variable-length parts of XInput 2 events directly in the event bytes. The accessors
   read a 16-bit count from the fixed part and turn it into a byte offset from the event start, a
   length, or an iterator or end mark; where one mask follows another, the later offset builds on
   the earlier length. Device and raw events get their accessors from one macro each, while enter,
   hierarchy and device-changed events have theirs written out. Nothing is copied or swapped:
   returned pointers lead into the caller's buffer, which must hold the whole event in host order
   and outlive them. */
static int Get16(const uint8_t* ev, int at) {
  /* The copy lets the field sit at any address. As the value is unsigned, the int returned is 0 to
     65535 and never negative, so offsets built from it cannot run backwards. */
  uint16_t v;
  memcpy(&v, ev + at, 2);
  return v;
}

/* The offset goes in twice, as an address and as the index, so a caller can work out sizes without
   the event's start. An end mark is the same structure with a count of 0. */
static xcb_wire_input_iterator_t At(const uint8_t* ev, int offset, int count) {
  xcb_wire_input_iterator_t it = {ev + offset, offset, count};
  return it;
}

/* The number of axis values: one per set bit of the valuator mask. */
static int Axes(const uint8_t* ev, int mask_offset, int mask_words) {
  /* Axes without a set bit send no value, so the count can be lower than the highest axis number.
     Mask words 0x5 and 0x1 name axes 0, 2 and 32 and give 3. With no mask words the result is 0. */
  int i, n = 0;
  for (i = 0; i < mask_words; i++) {
    uint32_t w;
    memcpy(&w, ev + mask_offset + 4 * i, 4);
    n += (int)KSXcbAutogenUtils_popcount(w);
  }
  return n;
}

/* Device events: button mask length at 48, valuator mask length at 50, the
 * button mask at 80. */
#define DEV_BUTTONS(ev) Get16(ev, 48)
#define DEV_VALUATORS(ev) Get16(ev, 50)
/* The valuator mask starts right after the button mask, whose length counts 4-byte words. One
   button word and two valuator words put the valuator mask at 84 and the axis values at 92. */
#define DEV_VMASK(ev) (80 + 4 * DEV_BUTTONS(ev))
#define DEV_AXES(ev) (DEV_VMASK(ev) + 4 * DEV_VALUATORS(ev))

/* The end of each mask is also where the next part begins, so the end marks reuse the offsets of
   the valuator mask and the axis values. The mask pointers are typed as 32-bit words but keep the
   alignment of the event buffer. */
#define KSXI2WIRE_DEVICE_EVENT_DEF(E)                                                           \
  const uint32_t* xcb_wire_input_##E##_button_mask(const uint8_t* ev) {                        \
    return (const uint32_t*)(ev + 80);                                                          \
  }                                                                                             \
  int xcb_wire_input_##E##_button_mask_length(const uint8_t* ev) { return DEV_BUTTONS(ev); }    \
  xcb_wire_input_end_t xcb_wire_input_##E##_button_mask_end(const uint8_t* ev) {               \
    return At(ev, DEV_VMASK(ev), 0);                                                            \
  }                                                                                             \
  const uint32_t* xcb_wire_input_##E##_valuator_mask(const uint8_t* ev) {                      \
    return (const uint32_t*)(ev + DEV_VMASK(ev));                                               \
  }                                                                                             \
  int xcb_wire_input_##E##_valuator_mask_length(const uint8_t* ev) { return DEV_VALUATORS(ev); } \
  xcb_wire_input_end_t xcb_wire_input_##E##_valuator_mask_end(const uint8_t* ev) {             \
    return At(ev, DEV_AXES(ev), 0);                                                             \
  }                                                                                             \
  const uint8_t* xcb_wire_input_##E##_axisvalues(const uint8_t* ev) { return ev + DEV_AXES(ev); } \
  int xcb_wire_input_##E##_axisvalues_length(const uint8_t* ev) {                              \
    return Axes(ev, DEV_VMASK(ev), DEV_VALUATORS(ev));                                          \
  }                                                                                             \
  xcb_wire_input_iterator_t xcb_wire_input_##E##_axisvalues_iterator(const uint8_t* ev) {      \
    return At(ev, DEV_AXES(ev), xcb_wire_input_##E##_axisvalues_length(ev));                    \
  }
/* The expansions differ only in their function names; the offsets are the same for each. */
KSXI2WIRE_DEVICE_EVENT_DEF(key_press)
KSXI2WIRE_DEVICE_EVENT_DEF(button_press)
KSXI2WIRE_DEVICE_EVENT_DEF(touch_begin)

/* Raw events: valuator mask length at 22, the mask at 32, then the axis
 * values and the raw axis values (8 bytes each). */
#define RAW_VALUATORS(ev) Get16(ev, 22)
#define RAW_AXES(ev) (32 + 4 * RAW_VALUATORS(ev))
#define RAW_COUNT(ev) Axes(ev, 32, RAW_VALUATORS(ev))

#define KSXI2WIRE_RAW_EVENT_DEF(E)                                                              \
  const uint32_t* xcb_wire_input_##E##_valuator_mask(const uint8_t* ev) {                      \
    return (const uint32_t*)(ev + 32);                                                          \
  }                                                                                             \
  int xcb_wire_input_##E##_valuator_mask_length(const uint8_t* ev) { return RAW_VALUATORS(ev); } \
  xcb_wire_input_end_t xcb_wire_input_##E##_valuator_mask_end(const uint8_t* ev) {             \
    return At(ev, RAW_AXES(ev), 0);                                                             \
  }                                                                                             \
  const uint8_t* xcb_wire_input_##E##_axisvalues(const uint8_t* ev) { return ev + RAW_AXES(ev); } \
  int xcb_wire_input_##E##_axisvalues_length(const uint8_t* ev) { return RAW_COUNT(ev); }      \
  xcb_wire_input_iterator_t xcb_wire_input_##E##_axisvalues_iterator(const uint8_t* ev) {      \
    return At(ev, RAW_AXES(ev), RAW_COUNT(ev));                                                 \
  }                                                                                             \
  const uint8_t* xcb_wire_input_##E##_axisvalues_raw(const uint8_t* ev) {                      \
    return ev + RAW_AXES(ev) + 8 * RAW_COUNT(ev);                                               \
  }                                                                                             \
  int xcb_wire_input_##E##_axisvalues_raw_length(const uint8_t* ev) { return RAW_COUNT(ev); }  \
  xcb_wire_input_iterator_t xcb_wire_input_##E##_axisvalues_raw_iterator(const uint8_t* ev) {  \
    return At(ev, RAW_AXES(ev) + 8 * RAW_COUNT(ev), RAW_COUNT(ev));                             \
  }
KSXI2WIRE_RAW_EVENT_DEF(raw_key_press)
KSXI2WIRE_RAW_EVENT_DEF(raw_button_press)
KSXI2WIRE_RAW_EVENT_DEF(raw_touch_begin)

const uint32_t* xcb_wire_input_enter_buttons(const uint8_t* ev) { return (const uint32_t*)(ev + 72); }
/* Here the button mask length is at 50, where device events keep their valuator mask length, so
   the device event macros would read the wrong field. With one mask word the buttons end at 76. */
int xcb_wire_input_enter_buttons_length(const uint8_t* ev) { return Get16(ev, 50); }
xcb_wire_input_end_t xcb_wire_input_enter_buttons_end(const uint8_t* ev) {
  return At(ev, 72 + 4 * Get16(ev, 50), 0);
}
const uint8_t* xcb_wire_input_hierarchy_infos(const uint8_t* ev) { return ev + 32; }
int xcb_wire_input_hierarchy_infos_length(const uint8_t* ev) { return Get16(ev, 20); }
xcb_wire_input_iterator_t xcb_wire_input_hierarchy_infos_iterator(const uint8_t* ev) {
  /* The remaining count is in device entries, not bytes; with none it is 0 and the address is just
     the end of the fixed 32 bytes. */
  return At(ev, 32, Get16(ev, 20));
}
int xcb_wire_input_device_changed_classes_length(const uint8_t* ev) { return Get16(ev, 16); }
/* Only the first class has a fixed place. Classes differ in size, so a caller steps on by each
   one's own length field, as often as the count says. */
xcb_wire_input_iterator_t xcb_wire_input_device_changed_classes_iterator(const uint8_t* ev) {
  return At(ev, 32, Get16(ev, 16));
}
