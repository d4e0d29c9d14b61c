/* Settings tests give the proxy through its environment to make it slow where
 * a loaded machine would (KREL_TEST_…_MSECS). */
#ifndef KREL_REC_PASSTHROUGH_KSTESTKNOB_H
#define KREL_REC_PASSTHROUGH_KSTESTKNOB_H

#include <stdlib.h>

/* The milliseconds the variable name gives, unset or outside 0..most: fallback. */
static inline int KSTestKnob_Msecs(const char* name, int fallback, int most) {
  const char* v = getenv(name);
  const int msecs = v ? atoi(v) : fallback;
  return msecs < 0 || msecs > most ? fallback : msecs;
}

#endif
