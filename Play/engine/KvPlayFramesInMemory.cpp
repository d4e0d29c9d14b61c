// The frames that only the playback pipeline makes: their values come from the frame's
// record (KSPlayInMemoryFrames.h) instead of a reader, and are replayed as the recorded
// frames they stand for. Font registrations and messages of the feeder take effect
// here, on the main thread, in stream order.
#include <X11/Xlib.h>
#include <stdlib.h>
#include <string.h>

#include "Play/engine/KSPlayInMemoryFrames.h"
#include "Play/engine/KSPlayPlaybackSession.h"
#include "Play/engine/KvPlayFrames.h"
#include "Play/xobjects/KSPlayFontStructPool.h"
#include "Play/xobjects/KSPlayPreparedString.h"
#include "Play/xobjects/KvPlayDraw.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayPreparedDraw.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayUI.h"
#include "Play/xobjects/KvPlayXID.h"
#include "recfile/KvL3.h"

namespace kestrel {
namespace {

using F = KvPlayFrame;

// In-memory frames reach the interpreter only with their record; a frame from elsewhere
// (a file that happens to use the codes) has none and is skipped.
template <class T>
const T* Record(const F& f) {
  return f.frame ? f.frame->Object<T>() : nullptr;
}

// The name is copied with strdup, so dirname does not depend on how long the frame's record lives.
// The old copy is freed first; on the first change it may be null, which free accepts.
// LoadQueryFont hands dirname to the font pool, so a change has to be replayed before the fonts
// that follow it.
void ChangeDir(F& f, KvError*) {
  const std::string* dir = Record<std::string>(f);
  if (!dir) return;
  free(KvPlayInternalState.dirname);
  KvPlayInternalState.dirname = strdup(dir->c_str());
}

// The feeder read on in another content file: the input takes its name, and with it its
// file type, as the direct reading's switch gives them (a key file's TimeSync frames are
// not the replay's).
void ChangeFilename(F& f, KvError* err) {
  if (const std::string* name = Record<std::string>(f)) KvL3SetFileDebugCommentOfInput(f.input, name->c_str(), err);
}

// The text goes through "%s" as an argument, so a percent sign in it is printed and not taken as a
// conversion.
void Message(F& f, KvError* err) {
  if (const auto* m = Record<KSL3_ClassFrame_InMemory_Message>(f)) KvPlayUI_Message(m->kind, err, "%s", m->text.c_str());
}

// The pipelined counterpart of LoadQueryFont, which returns at once in that mode. The pooled font
// arrives ready in the record, so nothing is loaded here.
void RegisterFont(F& f, KvError* err) {
  const auto* r = Record<KSL3_ClassFrame_InMemory_RegisterFont>(f);
  if (!r) return;
  // Both ids are checked before either table is written, so a refused registration leaves no
  // half-made font behind.
  if (!KvPlayXID_VerifyIsFreeL3ID(r->font, err) || !KvPlayXFontStruct_VerifyIsFreeL3ID(r->font_struct, err)) return;
  KvPlayXFontStruct_SetXFontStruct(r->font_struct, nullptr, err);
  // The font has no X font of its own: its live id is 0 and its XFontStruct is null. What ties it
  // to glyphs is the pooled font given in the next call.
  KvPlayXID_SetXID(r->font, 0, KvPlayXID_Type_Font, err);
  KvPlayXID_SetFontData(r->font, r->font_struct, r->pooled_id, r->fPooled, err);
}

// The values in the record are still in recorded form, with recording ids for tile, stipple, font
// and clip mask. KvPlayReplay_CreateGC checks and translates them, just as it does for a GC read
// from a file.
void CreateGC(F& f, KvError* err) {
  if (const auto* r = Record<KSL3_InMemory_GCRecord>(f)) KvPlayReplay_CreateGC(r->gc, r->drawable, r->mask, r->values, err);
}

void ChangeGC(F& f, KvError* err) {
  if (const auto* r = Record<KSL3_InMemory_GCRecord>(f)) KvPlayReplay_ChangeGC(r->gc, r->mask, r->values, err);
}

void CopyGC(F& f, KvError* err) {
  if (const auto* r = Record<KSL3_InMemory_CopyGCRecord>(f)) KvPlayReplay_CopyGC(r->source, r->mask, r->destination, err);
}

// The record of this frame is a bare id, which KSL3_InMemory_IdOf takes from the frame itself.
// That is why the frame pointer is tested here and Record is not used.
void FreeGC(F& f, KvError* err) {
  if (f.frame) KvPlayReplay_FreeGC(KSL3_InMemory_IdOf(f.frame), err);
}

// Shared by the plain and the screen window frames. The condition is null for a plain window, on
// which no thread waits.
void Window(const KSL3_InMemory_WindowRecord& w, const Ptr<KSCondition>& condition, KvError* err) {
  KvPlayReplay_CreateWindow(w.window, w.type, w.screen, condition, w.parent, w.x, w.y, w.width, w.height,
                            w.border_width, w.depth, w.window_class, w.visual, w.mask, w.attributes, err);
}

void CreateWindow(F& f, KvError* err) {
  if (const auto* w = Record<KSL3_InMemory_WindowRecord>(f)) Window(*w, nullptr, err);
}

void CreateScreenWindow(F& f, KvError* err) {
  const auto* s = Record<KSL3_ClassFrame_InMemory_CreateScreenWindow>(f);
  if (!s) return;
  // The signal is optional; without it the condition stays empty and the Set below is skipped.
  Ptr<KSCondition> condition = s->fSignal ? s->fSignal->fCondition : Ptr<KSCondition>();
  Window(s->fWindow, condition, err);
  // A window the checks refused has no playback screen either: the feeder must not wait
  // for it.
  if (condition) condition->Set(true);
}

void DestroyWindow(F& f, KvError* err) {
  if (f.frame) KvPlayReplay_DestroyWindow(KSL3_InMemory_IdOf(f.frame), err);
}

void ReparentWindow(F& f, KvError* err) {
  if (const auto* r = Record<KSL3_InMemory_ReparentRecord>(f)) KvPlayReplay_ReparentWindow(r->window, r->parent, r->x, r->y, err);
}

void CreatePixmap(F& f, KvError* err) {
  if (const auto* r = Record<KSL3_InMemory_PixmapRecord>(f))
    KvPlayReplay_CreatePixmap(r->pixmap, r->drawable, r->width, r->height, r->depth, err);
}

void FreePixmap(F& f, KvError* err) {
  if (f.frame) KvPlayReplay_FreePixmap(KSL3_InMemory_IdOf(f.frame), err);
}

// The bitmap bytes follow the record in the same frame. The type given to KSL3_InMemory_BytesAfter
// must be the type of that record, or the start of the bytes would be computed wrongly. A frame
// with a byte count of 0 has no bits to draw from and is skipped.
void CreateBitmapFromData(F& f, KvError* err) {
  const auto* r = Record<KSL3_InMemory_BitmapRecord>(f);
  if (!r || !r->byte_count) return;
  KvPlayReplay_CreateBitmapFromData(r->pixmap, r->drawable, KSL3_InMemory_BytesAfter<KSL3_InMemory_BitmapRecord>(f.frame),
                                    r->width, r->height, err);
}

void CreatePixmapFromBitmapData(F& f, KvError* err) {
  const auto* r = Record<KSL3_InMemory_PixmapFromBitmapRecord>(f);
  if (!r || !r->byte_count) return;
  KvPlayReplay_CreatePixmapFromBitmapData(r->pixmap, r->drawable,
                                          KSL3_InMemory_BytesAfter<KSL3_InMemory_PixmapFromBitmapRecord>(f.frame),
                                          r->width, r->height, r->foreground, r->background, r->depth, err);
}

// kImage picks between the two Xlib flavours: an image string also paints the background behind
// its characters, a plain string paints just the glyphs. The table holds one instance of the
// template for each.
template <bool kImage>
void DrawPrepared(F& f, KvError* err) {
  const auto* r = Record<KSL3_ClassFrame_InMemory_DrawPreparedString>(f);
  if (!r || !r->fPrepared) return;
  // The GC is looked up after both ids have passed, since KvPlayGC_GetGC is to be asked for known
  // GCs.
  if (!KvPlayXID_VerifyIsDrawable(r->drawable, err) || !KvPlayGC_VerifyIsGC(r->gc, err)) return;
  KvPlayCMapDepGC_Rec_struct* gc = KvPlayGC_GetGC(r->gc, err);
  if (kImage)
    KvPlayXID_XDrawImageString_Prepared(r->drawable, gc, r->x, r->y, r->fPrepared, err);
  else
    KvPlayXID_XDrawString_Prepared(r->drawable, gc, r->x, r->y, r->fPrepared, err);
}

// C is the character type and Draw the function for it, so one body serves 8-bit and 16-bit text.
// The two must match: C sets how many bytes the length check below asks for.
template <class C, auto Draw>
void DrawText(F& f, KvError* err) {
  // fLength counts 4-byte words, of which the first five come before the characters. A frame of 8
  // words thus has 3 left, or 12 bytes: room for 12 char or 6 XChar2b. Shorter frames are dropped
  // first, or the subtraction below would go under 0. The product is taken in 64 bits because in
  // 32 bits 0x80000000 two-byte characters would wrap to 0 and pass.
  if (!f.frame || f.frame->fLength < 5) return;
  const auto* pod = reinterpret_cast<const KSL3_PodFramepart_DrawString_CommonWithLength*>(f.frame->Body());
  // The characters must lie inside the frame.
  if (uint64_t(pod->length) * sizeof(C) > uint64_t(f.frame->fLength - 5) * 4) return;
  if (!KvPlayXID_VerifyIsDrawable(pod->drawable, err) || !KvPlayGC_VerifyIsGC(pod->gc, err)) return;
  Draw(pod->drawable, pod->gc, pod->x, pod->y, reinterpret_cast<const C*>(KSL3_InMemory_TextOf(f.frame)),
       int(pod->length), err);
}

// Maps a frame code to its name and handler. The code decides which record type the handler asks
// for, so a code paired with the wrong handler would have its record read as another type. The
// handlers share names such as CreateGC with those of the recorded frames; the unnamed namespace
// keeps them apart.
const KvPlayFrameEntry kInMemoryFrames[] = {
    {KSL3_InMemory_ChangeFilename, "InMemory_ChangeFilename", ChangeFilename},
    {KSL3_InMemory_ChangeDir, "InMemory_ChangeDir", ChangeDir},
    {KSL3_InMemory_DrawPreparedString, "InMemory_DrawPreparedString", DrawPrepared<false>},
    {KSL3_InMemory_DrawPreparedImageString, "InMemory_DrawPreparedImageString", DrawPrepared<true>},
    {KSL3_InMemory_DrawString, "InMemory_DrawString", DrawText<char, KvPlayXID_XDrawString>},
    {KSL3_InMemory_DrawString16, "InMemory_DrawString16", DrawText<XChar2b, KvPlayXID_XDrawString16>},
    {KSL3_InMemory_DrawImageString, "InMemory_DrawImageString", DrawText<char, KvPlayXID_XDrawImageString>},
    {KSL3_InMemory_DrawImageString16, "InMemory_DrawImageString16", DrawText<XChar2b, KvPlayXID_XDrawImageString16>},
    {KSL3_InMemory_CreateWindow, "InMemory_CreateWindow", CreateWindow},
    {KSL3_InMemory_CreateScreenWindow, "InMemory_CreateScreenWindow", CreateScreenWindow},
    {KSL3_InMemory_DestroyWindow, "InMemory_DestroyWindow", DestroyWindow},
    {KSL3_InMemory_ReparentWindow, "InMemory_ReparentWindow", ReparentWindow},
    {KSL3_InMemory_CreatePixmap, "InMemory_CreatePixmap", CreatePixmap},
    {KSL3_InMemory_FreePixmap, "InMemory_FreePixmap", FreePixmap},
    {KSL3_InMemory_CreateBitmapFromData, "InMemory_CreateBitmapFromData", CreateBitmapFromData},
    {KSL3_InMemory_CreatePixmapFromBitmapData, "InMemory_CreatePixmapFromBitmapData", CreatePixmapFromBitmapData},
    {KSL3_InMemory_FreeGC, "InMemory_FreeGC", FreeGC},
    {KSL3_InMemory_ChangeGC, "InMemory_ChangeGC", ChangeGC},
    {KSL3_InMemory_CopyGC, "InMemory_CopyGC", CopyGC},
    {KSL3_InMemory_CreateGC, "InMemory_CreateGC", CreateGC},
    {KSL3_InMemory_RegisterFont, "InMemory_RegisterFont", RegisterFont},
    {KSL3_InMemory_Message, "InMemory_Message", Message},
};

}  // namespace

// The span refers to a constant array of static lifetime, so it can be kept for as long as the
// program runs.
std::span<const KvPlayFrameEntry> KvPlayFrames_InMemoryTable() { return kInMemoryFrames; }

}  // namespace kestrel
