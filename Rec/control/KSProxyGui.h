/* The proxy's own drawing on the real screen (the popup's colours, texts and
 * images). */
#ifndef KREL_REC_CONTROL_KSPROXYGUI_H
#define KREL_REC_CONTROL_KSPROXYGUI_H

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

void KSProxyGuiColors_Init(KvError* err);
void KSProxyGuiTexts_Init(KvError* err);
void KSProxyGuiImages_Init(KvError* err);
/* The popup's colours follow the installed colormap of their screen and the
 * colours stored into it; the colormap is the server's ColormapPtr and the
 * items its xColorItem array. */
void KSProxyGuiColors_IndicateChangeOfColormap(int screen, void* colormap, KvError* err);
void KSProxyGuiColors_IndicateChangeColorsOfColormap(void* colormap, int count,
                                                     const void* items, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
