// The three tables of things a recording names by L3 IDs of their own, 10000 entries
// each: visuals (a recorded visual matched to a visual of each playback screen), GCs
// (the colormap-dependent GC record and the font last set in it) and font structures.
// Also the checks of recorded GC values. Refusals are reported like those of the
// replayed-object table (kind 1; the visual table's SetVisual and GetVisual messages
// kind 0) and answered with 0 or null.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

#include "base/KvError.h"
#include "recfile/KvL3FramesGC.h"

namespace kestrel {

struct KvPlayCMapDepGC_Rec_struct;

constexpr uint32_t KvPlayTables_Size = 10000;

void KvPlayVisual_Init(KvError* err);
void KvPlayVisual_SetVisual(uint32_t l3id, const XVisualInfo* info, unsigned long mask,
                            KvError* err);
void KvPlayVisual_SetConstantVisual(uint32_t l3id, Visual* visual, KvError* err);
void KvPlayVisual_SetDefaultVisual(uint32_t l3id, KvError* err);
// The visual to use on that playback screen: a recorded one is matched once per screen
// (all recorded attributes, then depth, class and colormap size, then the default).
Visual* KvPlayVisual_GetVisual(uint32_t l3id, int real_screen, KvError* err);
int KvPlayVisual_IsVisual(uint32_t l3id, KvError* err);
int KvPlayVisual_IsFreeL3ID(uint32_t l3id, KvError* err);
int KvPlayVisual_VerifyIsVisual(uint32_t l3id, KvError* err);
int KvPlayVisual_VerifyIsFreeL3ID(uint32_t l3id, KvError* err);
void KvPlayVisual_DeleteAllNonConstant(KvError* err);
void KvPlayVisual_DeleteAll(KvError* err);

void KvPlayGC_Init(KvError* err);
void KvPlayGC_SetGC(uint32_t l3id, KvPlayCMapDepGC_Rec_struct* record, KvError* err);
KvPlayCMapDepGC_Rec_struct* KvPlayGC_GetGC(uint32_t l3id, KvError* err);
uint32_t KvPlayGC_GetFont(uint32_t l3id, KvError* err);
void KvPlayGC_SetValues(uint32_t l3id, unsigned long mask, const KvL3_XGCValues* recorded,
                        XGCValues* values, KvError* err);
void KvPlayGC_CopyValues(uint32_t source, uint32_t destination, unsigned long mask, KvError* err);
// Makes the entry invalid; the caller frees the record.
void KvPlayGC_FreeGC(uint32_t l3id, KvError* err);
void KvPlayGC_DeleteAllGCs(KvError* err);
int KvPlayGC_IsGC(uint32_t l3id, KvError* err);
int KvPlayGC_IsFreeL3ID(uint32_t l3id, KvError* err);
int KvPlayGC_VerifyIsGC(uint32_t l3id, KvError* err);
int KvPlayGC_VerifyIsFreeL3ID(uint32_t l3id, KvError* err);
int KvPlayGC_VerifyAreValid_KvL3_XGCValues(unsigned long mask, const KvL3_XGCValues* values,
                                           KvError* err);
int KvPlayGC_AreValid_KvL3_XGCValues(unsigned long mask, const KvL3_XGCValues* values,
                                     KvError* err);
// 1 when the result of the GC function depends on the destination pixel.
int KvPlayGC_IsXorLikeFunction(int function);

void KvPlayXFontStruct_Init(KvError* err);
void KvPlayXFontStruct_SetXFontStruct(uint32_t l3id, XFontStruct* font, KvError* err);
XFontStruct* KvPlayXFontStruct_GetXFontStruct(uint32_t l3id, KvError* err);
void KvPlayXFontStruct_FreeXFontStruct(uint32_t l3id, KvError* err);
void KvPlayXID_DeleteAllXFontStructs(KvError* err);
int KvPlayXFontStruct_IsXFontStruct(uint32_t l3id, KvError* err);
int KvPlayXFontStruct_IsFreeL3ID(uint32_t l3id, KvError* err);
int KvPlayXFontStruct_VerifyIsXFontStruct(uint32_t l3id, KvError* err);
int KvPlayXFontStruct_VerifyIsFreeL3ID(uint32_t l3id, KvError* err);

}  // namespace kestrel
