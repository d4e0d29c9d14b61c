/* RandR 1.x of the proxy screens: the sizes a screen took on, each at 75 Hz,
 * so that RandR clients learn of resizes of the -parent window. */
#ifndef KREL_PROXY_RANDR_H
#define KREL_PROXY_RANDR_H

#include "randrstr.h"
#include "scrnintstr.h"

/* The refresh rate every proxy size is offered with. */
#define KS_RANDR_RATE 75

/* Sets up RandR for the screen with the two hooks below; false on failure. */
Bool KS_RandR_Init(ScreenPtr pScreen);
Bool KS_RandR_GetInfo(ScreenPtr pScreen, Rotation* rotations);
Bool KS_RandR_SetConfig(ScreenPtr pScreen, Rotation rotation, int rate, RRScreenSizePtr size);
/* The first registered size of that width and height, else a new one of
 * 0 x 0 mm; either way it has rate 75. Null only when out of memory. */
RRScreenSizePtr KS_RandR_GetSize(ScreenPtr pScreen, int width, int height);
/* Switches the screen to a registered size through RandR's own set-config
 * path (Rotate_0), which resizes the screen and notifies RandR clients. */
Bool KS_RandR_SwitchToSize(ScreenPtr pScreen, RRScreenSizePtr size, int rate);

#endif
