/* Fields of X protocol packets read in place: unaligned, in the byte order of
 * the connection they came on (swapped: the other one than the host's). */
#ifndef KREL_REC_PASSTHROUGH_KSWIREFIELDS_H
#define KREL_REC_PASSTHROUGH_KSWIREFIELDS_H

#include <stdint.h>
#include <string.h>

static inline uint16_t KSWire_Card16(const uint8_t* p, int swapped) {
  uint16_t v;
  memcpy(&v, p, 2);
  return swapped ? (uint16_t)(v << 8 | v >> 8) : v;
}

static inline uint32_t KSWire_Card32(const uint8_t* p, int swapped) {
  uint32_t v;
  memcpy(&v, p, 4);
  return swapped ? __builtin_bswap32(v) : v;
}

#endif
