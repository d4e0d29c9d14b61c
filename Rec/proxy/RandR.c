/* RandR 1.x of the proxy screens.
 *
 * The proxy cannot change the real screen; it offers every size its screen
 * has taken on (through the -parent window or a client's set-config), so that
 * RandR clients see the current size among the listed ones. The server's
 * RandR 1.x layer turns the registered sizes into modes and forgets its list
 * after each query, so the list lives here and is handed over every time. */
#include <dix-config.h>

#include "Rec/proxy/RandR.h"

#include <stdlib.h>

#include <X11/X.h>
#include "randrstr.h"
#include "scrnintstr.h"

#include "Rec/proxy/Args.h"
#include "Rec/proxy/Screen.h"

typedef struct {
  RRScreenSizePtr sizes;
  int numSizes;
  int current; /* index into sizes, -1 before the first set-config */
  int currentRate;
} KSRandRScreen;

static KSRandRScreen gScreens[KSDDX_MAX_SCREENS];

static void FreeSizes(KSRandRScreen* r) {
  int i;
  for (i = 0; i < r->numSizes; i++) free(r->sizes[i].pRates);
  free(r->sizes);
  r->sizes = NULL;
  r->numSizes = 0;
  r->current = -1;
  r->currentRate = 0;
}

static int FindSize(const KSRandRScreen* r, int width, int height) {
  int i;
  for (i = 0; i < r->numSizes; i++)
    if (r->sizes[i].width == width && r->sizes[i].height == height) return i;
  return -1;
}

static int AddSize(KSRandRScreen* r, int width, int height) {
  RRScreenSizePtr grown = reallocarray(r->sizes, r->numSizes + 1, sizeof *grown);
  RRScreenSizePtr size;
  if (!grown) return -1;
  r->sizes = grown;
  size = &r->sizes[r->numSizes];
  size->id = r->numSizes;
  size->width = width;
  size->height = height;
  size->mmWidth = 0;
  size->mmHeight = 0;
  size->nRates = 0;
  size->pRates = NULL;
  return r->numSizes++;
}

static Bool AddRate(RRScreenSizePtr size, int rate) {
  RRScreenRatePtr grown;
  int i;
  for (i = 0; i < size->nRates; i++)
    if (size->pRates[i].rate == rate) return TRUE;
  grown = reallocarray(size->pRates, size->nRates + 1, sizeof *grown);
  if (!grown) return FALSE;
  size->pRates = grown;
  size->pRates[size->nRates++].rate = rate;
  return TRUE;
}

static KSRandRScreen* ScreenRandR(ScreenPtr pScreen) {
  int s = pScreen->myNum;
  return s >= 0 && s < xnestNumScreens && s < KSDDX_MAX_SCREENS ? &gScreens[s] : NULL;
}

Bool KS_RandR_Init(ScreenPtr pScreen) {
  rrScrPrivPtr priv;
  KSRandRScreen* r = ScreenRandR(pScreen);
  if (!r) return FALSE;
  /* The server's RandR state of a screen lasts one generation; so do its sizes. */
  FreeSizes(r);
  if (!RRScreenInit(pScreen)) return FALSE;
  priv = rrGetScrPriv(pScreen);
  priv->rrGetInfo = KS_RandR_GetInfo;
  priv->rrSetConfig = KS_RandR_SetConfig;
  return TRUE;
}

Bool KS_RandR_GetInfo(ScreenPtr pScreen, Rotation* rotations) {
  KSRandRScreen* r = ScreenRandR(pScreen);
  int i, j;
  *rotations = RR_Rotate_0;
  if (!r) return TRUE;
  for (i = 0; i < r->numSizes; i++) {
    const RRScreenSize* mine = &r->sizes[i];
    RRScreenSizePtr size =
        RRRegisterSize(pScreen, mine->width, mine->height, mine->mmWidth, mine->mmHeight);
    if (!size) return FALSE;
    for (j = 0; j < mine->nRates; j++)
      if (!RRRegisterRate(pScreen, size, mine->pRates[j].rate)) return FALSE;
    /* Before the next size is registered: that may move RandR's list. */
    if (i == r->current) RRSetCurrentConfig(pScreen, RR_Rotate_0, r->currentRate, size);
  }
  return TRUE;
}

RRScreenSizePtr KS_RandR_GetSize(ScreenPtr pScreen, int width, int height) {
  KSRandRScreen* r = ScreenRandR(pScreen);
  int i;
  if (!r) return NULL;
  i = FindSize(r, width, height);
  if (i < 0) i = AddSize(r, width, height);
  if (i < 0 || !AddRate(&r->sizes[i], KS_RANDR_RATE)) return NULL;
  return &r->sizes[i];
}

Bool KS_RandR_SetConfig(ScreenPtr pScreen, Rotation rotation, int rate, RRScreenSizePtr size) {
  KSRandRScreen* r = ScreenRandR(pScreen);
  int i;
  (void)rotation;
  if (!r) return FALSE;
  /* RandR hands over a size made from the chosen mode, not one of ours. A
   * mode a client added itself becomes a registered size here, so that the
   * next query still finds the current configuration among the sizes. */
  i = FindSize(r, size->width, size->height);
  if (i < 0) i = AddSize(r, size->width, size->height);
  if (i < 0 || !AddRate(&r->sizes[i], rate)) return FALSE;
  r->current = i;
  r->currentRate = rate;
  KSDDX_ChangeScreensize(pScreen->myNum, size->width, size->height);
  return TRUE;
}

Bool KS_RandR_SwitchToSize(ScreenPtr pScreen, RRScreenSizePtr size, int rate) {
  rrScrPrivPtr priv = rrGetScrPriv(pScreen);
  RROutputPtr output;
  int i;
  if (!priv || !size) return FALSE;
  /* The query turns the registered sizes into the output's modes. */
  if (!RRGetInfo(pScreen, TRUE) || priv->numOutputs < 1 || priv->numCrtcs < 1) return FALSE;
  output = priv->outputs[0];
  for (i = 0; i < output->numModes; i++) {
    RRModePtr mode = output->modes[i];
    if (mode->mode.width == size->width && mode->mode.height == size->height &&
        RRVerticalRefresh(&mode->mode) == rate)
      return RRCrtcSet(priv->crtcs[0], mode, 0, 0, RR_Rotate_0, 1, &output);
  }
  return FALSE;
}
