/* The server's table of built-in extensions, without those that need a frame
 * buffer of the proxy's own (Composite) or power control of a real screen. */
#include <dix-config.h>
#undef COMPOSITE
#undef DPMSExtension
#include "miinitext.c"
