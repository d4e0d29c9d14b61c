// Feeder-side mappers and the switch to the next content file.
#include "Play/engine/KSPlayL3Mappers.h"

#include <stdio.h>
#include <stdlib.h>

#include "Play/engine/KvPlayControl.h"
#include "Play/engine/KvPlayLogging.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "base/KvStream.h"
#include "recfile/KvL3.h"

namespace kestrel {

namespace {

// Writes value at index, growing the array to twice the index first; false for ids
// beyond limit.
template <class T>
bool GrowAndSet(std::vector<T>& array, unsigned index, T value, T initial, unsigned limit) {
  if (index >= limit) return false;
  // Doubling the index, not the size, makes room in one step: id 300 in an array of 200 entries
  // grows it to 600. The arrays start with 200 or 1000 entries, so the index is not 0 here, where
  // doubling would give no room.
  if (index >= array.size()) array.resize(2 * size_t(index), initial);
  array[index] = value;
  return true;
}

}  // namespace

unsigned KSPlayL3_Gc_To_FontStructPooled_Mapper::GetFontStructPooledIDOfGc(unsigned gc) const {
  // 0 stands for "no pooled font": ids beyond either array and entries that were not set yet end
  // there alike.
  if (gc == 0 || gc >= fFontOfGc.size()) return 0;
  unsigned font = fFontOfGc[gc];
  if (font == 0 || font >= fPooledOfFont.size()) return 0;
  return fPooledOfFont[font];
}

void KSPlayL3_Gc_To_FontStructPooled_Mapper::IndicateSetFontOfGc(unsigned gc, unsigned font) {
  GrowAndSet<uint32_t>(fFontOfGc, gc, font, 0, kMaxGc);
}

void KSPlayL3_Gc_To_FontStructPooled_Mapper::IndicateCopyGc(unsigned source, unsigned long mask,
                                                            unsigned destination) {
  // 0x4000 is the font bit of the GC value mask; a copy without it leaves the destination's font
  // as it was.
  if (!(mask & 0x4000) || source == 0 || source >= fFontOfGc.size()) return;
  // The source's entry goes in by value, so it survives the reallocation when the array grows for
  // the destination.
  GrowAndSet<uint32_t>(fFontOfGc, destination, fFontOfGc[source], 0, kMaxGc);
}

void KSPlayL3_Gc_To_FontStructPooled_Mapper::IndicateNewFont(unsigned font, unsigned pooled) {
  GrowAndSet<uint32_t>(fPooledOfFont, font, pooled, 0, kMaxFont);
}

int KSPlayL3_Drawable_To_RecScreen_Mapper::GetRecScreenOfDrawable(unsigned drawable) const {
  return drawable < fScreenOfDrawable.size() ? fScreenOfDrawable[drawable] : -1;
}

void KSPlayL3_Drawable_To_RecScreen_Mapper::IndicateCreateDrawableOnScreen(unsigned drawable, int screen) {
  GrowAndSet<int32_t>(fScreenOfDrawable, drawable, screen, -1, kMaxDrawable);
}

void KSPlayL3_Drawable_To_RecScreen_Mapper::IndicateCreateDrawableOnSameScreenAsOtherDrawable(
    unsigned drawable, unsigned other) {
  // An unknown other drawable gives -1, which is stored too, so a reused id does not keep the
  // screen of its former owner.
  GrowAndSet<int32_t>(fScreenOfDrawable, drawable, GetRecScreenOfDrawable(other), -1, kMaxDrawable);
}

void KSPlayL3_Drawable_To_RecScreen_Mapper::IndicatePutDrawableOnSameScreenAsOtherDrawable(
    unsigned drawable, unsigned other) {
  GrowAndSet<int32_t>(fScreenOfDrawable, drawable, GetRecScreenOfDrawable(other), -1, kMaxDrawable);
}

void KSPlayL3_RecScreen_To_PlaybackScreen_Mapper::Indicate_ScreenWindow(int screen,
                                                                        const Ptr<KSCondition>& condition) {
  // The cast turns negative screens into huge numbers, so one comparison guards both ends of
  // fScreens.
  if (unsigned(screen) >= 256) return;
  // A fresh record replaces the old one, so the next query for this screen waits for the new
  // window.
  Ptr<RecScreen> record = new RecScreen();
  record->fCondition = condition;
  fScreens[screen] = record;
}

int KSPlayL3_RecScreen_To_PlaybackScreen_Mapper::GetPlaybackScreenOfRecScreen(int screen) {
  if (unsigned(screen) >= 256) return -1;
  Ptr<RecScreen> record = fScreens[screen];
  if (!record) return -1;
  // Only the first query after Indicate_ScreenWindow waits; it then drops the condition and keeps
  // the screen number for later ones. The number is asked for after the wait because the window
  // has to exist first. A stop sets the condition as well, without any window.
  if (Ptr<KSCondition> condition = record->fCondition) {
    condition->Wait();
    record->fCondition = nullptr;
    record->fPlaybackScreen = KvPlayXID_GetRealScreenOfLogicalScreen(screen);
  }
  return record->fPlaybackScreen;
}

bool KSPlaySwitchToFile(KvL3InFile_struct*& input, const char* dirname, struct timeval id,
                        KvPlay_FileMode mode, std::string& name, KvError* err,
                        KvPlay_SwitchChain* chain) {
  if (mode != KvPlay_FileMode_Directory) return true;
  KvPlay_DebugEOFAction(input);
  // Only the file's end follows the switch. Read to there, the file tells whether it
  // came whole: frames of another file (a part of a file compressed in parts put in the
  // wrong place) would show behind its EndOfFile frame.
  KvError local = nullptr;
  while (KvL3NextFrame(input, nullptr, &local)) KvError_Release(&local);
  KvError_Release(&local);
  // Has to precede the close, as it reports on the input that was just read to its end.
  KvPlay_ReportInputDamage(input);
  KvL3CloseInput(input, err);
  // Cleared at once, because several returns below give false and a caller that closes a non-null
  // input would close this one twice.
  input = nullptr;
  char file[64];
  // An id of 1234567 s and 89 us gives "mot.0001234567.000089.scrib".
  snprintf(file, sizeof file, "mot.%010lu.%06lu.scrib", static_cast<unsigned long>(id.tv_sec),
           static_cast<unsigned long>(id.tv_usec));
  // The key leaves out the prefix, so a file counts as played whichever of its prefixed names was
  // opened. insert() gives false in its second member when the key is there already.
  if (chain && !chain->fPlayed.insert(std::string(dirname ? dirname : "") + "/" + file).second) {
    fprintf(stderr,
            "The recording in \"%s\" goes on in \"%s\", which was played already: the replay "
            "ends here.\n",
            dirname ? dirname : "", file);
    name = std::string(dirname ? dirname : "") + "/" + file;
    return false;
  }
  static const char* const kPrefixes[] = {"raw_", "", "_raw_", "_"};
  KvUtils_ReadStream* stream = nullptr;
  for (const char* prefix : kPrefixes) {
    // Drops the error of the try before (at first, that of the close), so that the check after the
    // loop sees only the error of the last open.
    KvError_Release(err);
    name = std::string(dirname ? dirname : "") + "/" + prefix + file;
    stream = KvUtils_OpenReadStream(name.c_str(), err);
    if (stream) break;
  }
  KSLOG_ENTRY(KvPlayCtrl_Log, "KSPlaySwitchToFile", "KVL3_WillSwitchToFile: t2: \n\t*file = %p\n\tfilename = %s\n",
              static_cast<void*>(stream), name.c_str());
  if (!stream) {
    KvError_Release(err);
    return false;
  }
  if (KvError_IsSet(err)) {
    KvUtils_CloseReadStream(stream, err);
    return false;
  }
  input = KvL3OpenInput(stream, name.c_str(), err);
  // An input that opened with an error set counts as a failure but stays in input, for the caller
  // to close.
  return input != nullptr && !KvError_IsSet(err);
}

}  // namespace kestrel
