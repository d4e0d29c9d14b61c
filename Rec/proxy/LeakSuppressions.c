/* Built into krel-proxy in the AddressSanitizer build only. The X server allocates its
 * listening transports, some per-screen records and the strings of the core keyboard's
 * keymap geometry once at start-up and leaves them to the exit; the leak checker would count them at every exit and fail every run that
 * looks at the exit status. Leaks anywhere else still count.
 *
 * The GL drivers that the server's GLX loads are kept mapped until the exit (see
 * base/SanitizerKeepModules.c); what they leak themselves carries their module's name and is
 * suppressed by it. */
const char* __lsan_default_suppressions(void);

const char* __lsan_default_suppressions(void) {
  return "leak:_XSERVTransSocketOpen\n"
         "leak:_XSERVTransParseAddress\n"
         "leak:RRScreenInit\n"
         "leak:miPointerInitialize\n"
         "leak:miScreenDevPrivateInit\n"
         "leak:ShmInitScreenPriv\n"
         "leak:GlxGetClientData\n"
         "leak:_XkbCopyGeom\n"
         "leak:*_dri.so\n";
}

