/* Loaded into KSSoundRec by the tests: answers the OSS format and channel requests on
 * any descriptor (so /dev/null stands in for a sound device at its end of file) with
 * what KREL_FAKE_OSS_FORMAT and KREL_FAKE_OSS_CHANNELS say, or grants what was asked
 * when they are unset. The rate request is granted, the byte counter refused as
 * PulseAudio's OSS emulation refuses it; every other request goes to the real ioctl. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/soundcard.h>

static int Granted(const char* name, int asked) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : asked;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  int* value = (int*)arg;
  switch (request) {
    case SNDCTL_DSP_SETFMT: *value = Granted("KREL_FAKE_OSS_FORMAT", *value); return 0;
    case SNDCTL_DSP_CHANNELS: *value = Granted("KREL_FAKE_OSS_CHANNELS", *value); return 0;
    case SNDCTL_DSP_SPEED: return 0;
    case SNDCTL_DSP_GETIPTR: errno = EINVAL; return -1;
    default: break;
  }
  int (*real)(int, unsigned long, void*) = (int (*)(int, unsigned long, void*))dlsym(RTLD_NEXT, "ioctl");
  return real ? real(fd, request, arg) : -1;
}
