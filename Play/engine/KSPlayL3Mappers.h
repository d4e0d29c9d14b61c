// What the reading side knows as the frames go by, without touching the replayed
// objects: which pooled font a GC draws with, on which recorded screen a drawable lies
// and which playback screen stands for a recorded screen; and the switch from one
// content file of a recording directory to the next.
//
// Ids the arrays cannot grow to are refused beyond the player's own tables: GC ids from
// 10000 on, drawable and font ids from 250000 on (a damaged recording would otherwise
// make an array of twice its value).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Play/xobjects/KvPlayEngine.h"
#include "base/KvError.h"
#include "objects/KSCondition.h"
#include "objects/KSObject.h"

struct KvL3InFile_struct;

namespace kestrel {

class KSPlayL3_Gc_To_FontStructPooled_Mapper : public KSObject {
 public:
  static constexpr unsigned kMaxGc = 10000;
  static constexpr unsigned kMaxFont = 250000;

  KSPlayL3_Gc_To_FontStructPooled_Mapper() : fFontOfGc(200, 0), fPooledOfFont(200, 0) {}

  unsigned GetFontStructPooledIDOfGc(unsigned gc) const;
  void IndicateNewGc(unsigned) {}
  void IndicateFreeGc(unsigned) {}
  void IndicateSetFontOfGc(unsigned gc, unsigned font);
  void IndicateCopyGc(unsigned source, unsigned long mask, unsigned destination);
  void IndicateNewFont(unsigned font, unsigned pooled);

  size_t GcArraySize() const { return fFontOfGc.size(); }

 private:
  std::vector<uint32_t> fFontOfGc;
  std::vector<uint32_t> fPooledOfFont;
};

class KSPlayL3_Drawable_To_RecScreen_Mapper : public KSObject {
 public:
  static constexpr unsigned kMaxDrawable = 250000;

  KSPlayL3_Drawable_To_RecScreen_Mapper() : fScreenOfDrawable(1000, -1) {}

  int GetRecScreenOfDrawable(unsigned drawable) const;
  void IndicateCreateDrawableOnScreen(unsigned drawable, int screen);
  void IndicateCreateDrawableOnSameScreenAsOtherDrawable(unsigned drawable, unsigned other);
  void IndicatePutDrawableOnSameScreenAsOtherDrawable(unsigned drawable, unsigned other);
  void IndicateDestroyDrawable(unsigned) {}

 private:
  std::vector<int32_t> fScreenOfDrawable;
};

class KSPlayL3_RecScreen_To_PlaybackScreen_Mapper : public KSObject {
 public:
  class RecScreen : public KSObject {
   public:
    Ptr<KSCondition> fCondition;
    int fPlaybackScreen = -1;
  };

  // Ignored unless 0 <= screen < 256.
  void Indicate_ScreenWindow(int screen, const Ptr<KSCondition>& condition);
  // -1 for screens outside 0..255 and unknown ones; otherwise waits until the screen
  // window exists.
  int GetPlaybackScreenOfRecScreen(int screen);

 private:
  Ptr<RecScreen> fScreens[256];
};

// Closes the current content file and opens the next one of a recording directory,
// "mot.%010lu.%06lu.scrib" of the id, trying the prefixes "raw_", none, "_raw_" and "_".
// True when the new input is open; not finding the file is no error. In single-file
// mode the input stays open and reading goes on in the same file (true). With a chain,
// a file the chain switched to before ends the reading (false, with a message on
// standard error) instead of going round again.
bool KSPlaySwitchToFile(KvL3InFile_struct*& input, const char* dirname, struct timeval id,
                        KvPlay_FileMode mode, std::string& name, KvError* err,
                        KvPlay_SwitchChain* chain = nullptr);

}  // namespace kestrel
