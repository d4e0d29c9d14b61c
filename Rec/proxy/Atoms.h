/* Atoms of the proxy and of the real server, translated by name, the only common
 * key. The first translation of an atom is a round trip on the main connection;
 * the pair is then kept for as long as that connection and the proxy's server
 * generation last, since neither side ever renumbers a named atom. */
#ifndef KREL_PROXY_ATOMS_H
#define KREL_PROXY_ATOMS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The proxy's atom of a real-server atom's name, made when new; 0 when the
 * real server has no name for it. */
uint32_t KSAtom_GetClientAtomIDFromXlibAtomID(uint64_t native_atom);
/* The real server's atom of a proxy atom's name, made there when new; 0 when
 * the proxy has no name for it. */
uint64_t KSAtom_GetXlibAtomIDFromClientAtomID(uint32_t client_atom);
/* The proxy's atoms of many real-server atoms' names in one round trip,
 * without log entries; an atom without a name gives the atom of the empty
 * name. For the properties of fonts, which come by the dozen. */
void KSAtom_GetClientAtomIDsFromXlibAtomIDs(int count, const uint64_t* native_atoms,
                                            uint32_t* client_atoms);
/* Forgets the pairs learnt so far: at a new server generation the proxy's
 * atoms are made anew, with other numbers. */
void KSAtom_ForgetAll(void);

#ifdef __cplusplus
}
#endif

#endif
