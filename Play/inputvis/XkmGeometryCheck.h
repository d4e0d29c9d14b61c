// The check a compiled keymap (XKM) from a recording passes before libxkbfile reads
// it. libxkbfile builds the keyboard's geometry with libX11's geometry calls, which
// keep every list length in 16 bits and add to an existing shape, section or overlay
// when its name repeats; a damaged file that repeats a name often enough wraps a
// length to zero, after which libX11 writes past the shrunken list. libxkbfile also
// goes on looping after the file ends, taking whatever its buffers last held for the
// counts, so a short file can get there too.
#pragma once

#include <cstdio>

namespace kestrel {

// True when the geometry libxkbfile would read from the file lies whole inside it,
// every list it builds (after merging repeated names) stays within libX11's 16-bit
// lengths, and the geometry holds no more elements than any keyboard could draw. A
// file without geometry passes (its load fails on its own). Reads from the current
// position, which is where libxkbfile starts too, and goes back there with the
// end-of-file and error flags cleared.
bool XkmGeometryFits(FILE* file);

}  // namespace kestrel
