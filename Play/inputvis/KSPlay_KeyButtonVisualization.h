// The tint of the replayed cursor while recorded keys or pointer buttons are held.
// What colours go with which button or key comes from the X resources "play_Button%d",
// "play_Button", "play_Key%d" and "play_Key" (one foreground, one background, one
// priority each); the key and button state asks the configuration for the combination
// of everything pressed after every change and hands it to the cursor manager, which
// applies it when it draws an emulated cursor.
//
// Each colour is decided on its own: the smallest priority value among all applicable
// groups wins; on equal values the one combined first (buttons before keys, lower
// numbers first, a button's or key's own group before the group for any).
//
// Colours and configurations never change after construction; visualisations change
// only while GetVisualizationForPressedButtonsAndKeys builds them. GUI thread.
#pragma once

#include <X11/Xlib.h>

#include <array>

#include "base/KrelXtConfig.h"
#include "objects/KSObject.h"

namespace kestrel {

class KSPlay_ButtonKeyState;

class KSPlay_KeyButtonVisualizationColor : public KSObject {
 public:
  KSPlay_KeyButtonVisualizationColor();
  KSPlay_KeyButtonVisualizationColor(const KSPlay_KeyButtonVisualizationColor& other);
  explicit KSPlay_KeyButtonVisualizationColor(const KSXtConfig_KeyButtonVisualizationColor& config);
  ~KSPlay_KeyButtonVisualizationColor() override;

  // Null when the record has no colour set.
  static Ptr<const KSPlay_KeyButtonVisualizationColor> New(
      const KSXtConfig_KeyButtonVisualizationColor& config);
  // This colour combined with another (this one being the current one).
  Ptr<const KSPlay_KeyButtonVisualizationColor> Combine(
      const Ptr<const KSPlay_KeyButtonVisualizationColor>& other) const;
  // Red, green and blue become this colour's when it is active; pixel and flags stay.
  void ModifyColor(XColor& color) const;

  bool IsActive() const { return fActive; }
  const XColor& GetColor() const { return fColor; }
  int GetPriority() const { return fPriority; }

 private:
  bool fActive = false;
  XColor fColor{};
  int fPriority = 2147483647;
};

class KSPlay_KeyButtonVisualization : public KSObject {
 public:
  using ColorPtr = Ptr<const KSPlay_KeyButtonVisualizationColor>;

  KSPlay_KeyButtonVisualization();
  KSPlay_KeyButtonVisualization(const KSPlay_KeyButtonVisualization& other);
  explicit KSPlay_KeyButtonVisualization(const KSXtConfig_KeyButtonVisualization& config);
  ~KSPlay_KeyButtonVisualization() override;

  // Merges other into this one, colour by colour; null changes nothing.
  void CombineWith(const Ptr<KSPlay_KeyButtonVisualization>& other);
  void ModifyCursorForegroundColor(XColor& color) const;
  void ModifyCursorBackgroundColor(XColor& color) const;
  // Tints one pixel of an ARGB cursor (8-bit channels) by its lightness: light parts
  // take the foreground, dark parts the background; alpha stays. Results are clamped
  // to 255 (a full 16-bit channel on a white pixel would give 256).
  void ModifyARGBCursorPixelColor(unsigned& alpha, unsigned& red, unsigned& green,
                                  unsigned& blue) const;

  const ColorPtr& GetForeground() const { return fForeground; }
  const ColorPtr& GetBackground() const { return fBackground; }

 private:
  ColorPtr fForeground;
  ColorPtr fBackground;
};

class KSPlay_KeyButtonVisualizationConfig : public KSObject {
 public:
  KSPlay_KeyButtonVisualizationConfig();
  explicit KSPlay_KeyButtonVisualizationConfig(const KSXtConfig_KeyButtonVisualizationConfig& config);
  ~KSPlay_KeyButtonVisualizationConfig() override;
  // Sets the entries of every group that has a colour; the others stay as they were.
  KSPlay_KeyButtonVisualizationConfig& operator=(const KSXtConfig_KeyButtonVisualizationConfig& config);

  // Numbers outside 0..255 contribute nothing.
  void CombineWithVisualizationForButton(KSPlay_KeyButtonVisualization& visualization, int button) const;
  void CombineWithVisualizationForKey(KSPlay_KeyButtonVisualization& visualization, int keycode) const;
  // A new visualisation (never null, possibly without colours) for what the state holds.
  Ptr<KSPlay_KeyButtonVisualization> GetVisualizationForPressedButtonsAndKeys(
      const KSPlay_ButtonKeyState& state) const;

 private:
  std::array<Ptr<KSPlay_KeyButtonVisualization>, 256> fButtons;
  Ptr<KSPlay_KeyButtonVisualization> fAnyButton;
  std::array<Ptr<KSPlay_KeyButtonVisualization>, 256> fKeys;
  Ptr<KSPlay_KeyButtonVisualization> fAnyKey;
};

}  // namespace kestrel
