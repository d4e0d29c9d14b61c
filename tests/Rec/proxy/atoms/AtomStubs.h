/* What the atom tests see of the proxy around its atom translation. */
#ifndef KREL_TEST_PROXY_ATOMSTUBS_H
#define KREL_TEST_PROXY_ATOMSTUBS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the proxy's main connection to the display and the translation's log
 * section (entries without headers), and fills the server's atom table with
 * the predeclared atoms; 0 when the display cannot be opened. */
int AtomStubs_Start(const char* display);
/* What the proxy does at a new server generation: the atom table made anew
 * with the predeclared atoms, and the translation told. */
void AtomStubs_NewGeneration(void);
/* How many requests the proxy's main connection has sent so far. */
unsigned long AtomStubs_RequestsSent(void);
/* The proxy's own atom of a name, made when new. */
unsigned AtomStubs_ProxyAtom(const char* name);
/* The proxy's name of an atom; null when it has none. */
const char* AtomStubs_ProxyName(unsigned atom);

#ifdef __cplusplus
}
#endif

#endif
