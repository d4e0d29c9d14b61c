/* Linked into every program of the AddressSanitizer builds, never into a product build.
 *
 * Modules loaded at run time (the GL driver that Mesa's libGL or the server's GLX loads above
 * all) stay mapped until the exit. Unloaded, a module's data is no longer scanned by the leak
 * checker, so a block it still pointed to shows up as a leak at the exit, with an allocation
 * stack of "<unknown module>" that no suppression can name: then a library update of the
 * platform decides whether our runs pass. Kept mapped, the pointers a module holds count, and
 * a block it really leaks is reported with the module's name, by which it can be told apart
 * from ours. Our own leaks are reported as before. */
int dlclose(void* handle);

/* Defined in the program, this one is found before libc's by every caller, the program's code
 * and the libraries alike. A module opened again later gets the same handle back, as it would
 * after a real dlclose and dlopen. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
