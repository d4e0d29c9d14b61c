// The sound level meter inside the toolbar: a bar whose lit length follows the
// recording level (in dB within a shown range), the overdriven share of it in a second
// colour, and a grey bar while no sound is recorded.
//
// Position, size and orientation stay pending until CommitPosition (drawing commits
// first). Vertical meters grow upwards. At most three rectangles are drawn per window
// and report, straight onto the window (its background is the meter's background).
// While recording, the recording time is written over the bar.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "Rec/caprec/KSWidget.h"

namespace kestrel {

class KSRecLevelDisplay : public KSWidget {
 public:
  KSRecLevelDisplay() = default;

  void SetPos(int x, int y) override;
  void SetSize(unsigned width, unsigned height) override;
  void SetOrientation(EOrientation orientation) override;
  void Show() override;
  void Hide() override;
  void CommitPosition() override;
  void ProcessEvent(XEvent* event) override;
  void CreateInternal() override;

  void SetRecLevelShowRange(float minimum, float maximum) {
    fMinimum = minimum;
    fMaximum = maximum;
  }
  // Pixel values of the unlit part, the lit level, the overdriven share and the bar
  // while inactive.
  void SetRecLevelColors(unsigned long background, unsigned long level, unsigned long overdrive,
                         unsigned long inactive);
  // The level in dB and the share (0 to 1) of the lit bar that is overdriven.
  void UpdateReclevel(float level, float overdriveShare);
  void Activate();
  void Deactivate();
  void RefreshAll();
  // The recording time to read over the bar, "H:MM:SS" in small digits in the middle
  // of the meter, each pixel in the colour that stands out from what lies under it (the
  // meter's background over the bar, the level colour beside it); negative shows none.
  // Redraws only when the text changes.
  void SetRecordingTime(long seconds);
  // The text shown, empty when none.
  std::string GetTimeText() const { return fTimeText; }

  bool IsActive() const { return fActive; }

 private:
  // Where the bar lies along (from `start` to `end`) and across (`thick` lines from
  // `top`) the meter, and the end of its lit part (`pos`, `start` while inactive).
  struct BarGeometry {
    bool horizontal;
    int length, across;  // the long and the short side
    int start, end, top, thick, pos;
  };
  BarGeometry Geometry() const;
  // Draws the meter into each of the windows that is there; the bar and the time's
  // pixels are worked out once for all of them.
  void Refresh(Window window, Window mirror = 0);
  // The time's pixels over the bar and beside it, into fTimeOver and fTimeBeside.
  void PlaceTime(const BarGeometry& g);

  int fX = 0, fY = 0;
  unsigned fPendingWidth = 100, fPendingHeight = 10;
  unsigned fWidth = 100, fHeight = 10;
  EOrientation fPendingOrientation = kHorizontal, fOrientation = kHorizontal;
  bool fCommitted = true;
  bool fActive = false;
  float fLevel = -40.0f, fOverdrive = 0.0f;
  float fMinimum = -60.0f, fMaximum = 0.0f;
  unsigned long fBackground = 0, fLevelColor = 0xFFFFFF, fOverdriveColor = 0xFF0000, fInactive = 0x888888;
  GC fGC = nullptr;
  std::string fTimeText;
  // Kept between refreshes, so that a level report allocates nothing for the time.
  std::vector<XPoint> fTimeOver, fTimeBeside;
};

}  // namespace kestrel
