/* XInput 2 events as the real server sends them: unlike XCB's event
 * structures the wire form has no full sequence number after the first 32
 * bytes, so every variable part starts 4 bytes earlier than XCB's accessors
 * say. Events are in host order (as received from the real server). Device
 * events (key, button, motion, touch) share one layout, raw events another. */
#ifndef KREL_REC_PASSTHROUGH_KSXI2WIRE_H
#define KREL_REC_PASSTHROUGH_KSXI2WIRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An end or iterator: the address and its byte offset from the event start. */
typedef struct {
  const uint8_t* data;
  int index;
  int rem;
} xcb_wire_input_iterator_t;
typedef xcb_wire_input_iterator_t xcb_wire_input_end_t;

#define KSXI2WIRE_DEVICE_EVENT(E)                                                              \
  const uint32_t* xcb_wire_input_##E##_button_mask(const uint8_t* ev);                        \
  int xcb_wire_input_##E##_button_mask_length(const uint8_t* ev);                             \
  xcb_wire_input_end_t xcb_wire_input_##E##_button_mask_end(const uint8_t* ev);               \
  const uint32_t* xcb_wire_input_##E##_valuator_mask(const uint8_t* ev);                      \
  int xcb_wire_input_##E##_valuator_mask_length(const uint8_t* ev);                           \
  xcb_wire_input_end_t xcb_wire_input_##E##_valuator_mask_end(const uint8_t* ev);             \
  const uint8_t* xcb_wire_input_##E##_axisvalues(const uint8_t* ev);                          \
  int xcb_wire_input_##E##_axisvalues_length(const uint8_t* ev);                              \
  xcb_wire_input_iterator_t xcb_wire_input_##E##_axisvalues_iterator(const uint8_t* ev);
KSXI2WIRE_DEVICE_EVENT(key_press)
KSXI2WIRE_DEVICE_EVENT(button_press)
KSXI2WIRE_DEVICE_EVENT(touch_begin)

#define KSXI2WIRE_RAW_EVENT(E)                                                                 \
  const uint32_t* xcb_wire_input_##E##_valuator_mask(const uint8_t* ev);                      \
  int xcb_wire_input_##E##_valuator_mask_length(const uint8_t* ev);                           \
  xcb_wire_input_end_t xcb_wire_input_##E##_valuator_mask_end(const uint8_t* ev);             \
  const uint8_t* xcb_wire_input_##E##_axisvalues(const uint8_t* ev);                          \
  int xcb_wire_input_##E##_axisvalues_length(const uint8_t* ev);                              \
  xcb_wire_input_iterator_t xcb_wire_input_##E##_axisvalues_iterator(const uint8_t* ev);      \
  const uint8_t* xcb_wire_input_##E##_axisvalues_raw(const uint8_t* ev);                      \
  int xcb_wire_input_##E##_axisvalues_raw_length(const uint8_t* ev);                          \
  xcb_wire_input_iterator_t xcb_wire_input_##E##_axisvalues_raw_iterator(const uint8_t* ev);
KSXI2WIRE_RAW_EVENT(raw_key_press)
KSXI2WIRE_RAW_EVENT(raw_button_press)
KSXI2WIRE_RAW_EVENT(raw_touch_begin)

const uint32_t* xcb_wire_input_enter_buttons(const uint8_t* ev);
int xcb_wire_input_enter_buttons_length(const uint8_t* ev);
xcb_wire_input_end_t xcb_wire_input_enter_buttons_end(const uint8_t* ev);
const uint8_t* xcb_wire_input_hierarchy_infos(const uint8_t* ev);
int xcb_wire_input_hierarchy_infos_length(const uint8_t* ev);
xcb_wire_input_iterator_t xcb_wire_input_hierarchy_infos_iterator(const uint8_t* ev);
int xcb_wire_input_device_changed_classes_length(const uint8_t* ev);
xcb_wire_input_iterator_t xcb_wire_input_device_changed_classes_iterator(const uint8_t* ev);

#ifdef __cplusplus
}
#endif

#endif
