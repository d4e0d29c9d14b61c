// One channel value of a captured frame as a signed number centred on zero, whatever
// its width (1 to 4 bytes), signedness and byte order; used by the level meter, the
// fades and the conversion for the encoder.
#ifndef KREL_REC_KSSOUNDREC_KSSOUNDRECSAMPLE_H
#define KREL_REC_KSSOUNDREC_KSSOUNDRECSAMPLE_H

#include <stdint.h>

struct KSSoundRec_SampleCodec {
  int bytes;     // bytes the value occupies
  int bits;      // significant bits (at most 8 x bytes)
  int isSigned;  // 0: unsigned, centred by subtracting half the range
  int bigEndian;

  int64_t Decode(const uint8_t* p) const {
    uint64_t raw = 0;
    for (int i = 0; i < bytes; ++i) raw |= (uint64_t)p[bigEndian ? bytes - 1 - i : i] << (8 * i);
    raw &= (((uint64_t)1) << bits) - 1;
    const int64_t half = (int64_t)1 << (bits - 1);
    if (isSigned) return (raw & (uint64_t)half) ? (int64_t)raw - ((int64_t)1 << bits) : (int64_t)raw;
    return (int64_t)raw - half;
  }
  void Encode(uint8_t* p, int64_t v) const {
    uint64_t raw = isSigned ? (uint64_t)v : (uint64_t)(v + ((int64_t)1 << (bits - 1)));
    for (int i = 0; i < bytes; ++i) p[bigEndian ? bytes - 1 - i : i] = (uint8_t)(raw >> (8 * i));
  }
};

#endif
