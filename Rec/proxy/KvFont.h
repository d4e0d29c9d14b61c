/* The proxy's font path element "KvFont": the real server's fonts, listed by
 * asking it and opened by loading them there through the recording layer, so
 * that every font a client uses reaches the recording. */
#ifndef KREL_PROXY_KVFONT_H
#define KREL_PROXY_KVFONT_H

/* Registers the back-end with the server's font layer (after InitFonts, once
 * per generation) and makes "KvFont" the default font path. */
void KvFontRegisterFpeFunctions(void);
/* Drops the "built-ins" element that the server appends to every default
 * path: the real server lists its own, and the proxy must list exactly the
 * real server's fonts. Run after the server set its default path. */
void KvFontSetProxyFontPath(void);

#endif
