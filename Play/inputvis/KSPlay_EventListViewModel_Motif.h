// The event list in the GUI: a view model on a Motif scrolled text, and the toggle
// buttons that switch the list's boolean display options.
//
// Positions are absolute: characters counted from the start of everything appended since
// construction or the last Clear. The widget holds only what has not been deleted from
// the start, so a widget position is an absolute one less fDeletedChars. Deleting the
// oldest lines therefore changes no recorded position, and the same text stays at the
// top when text above it goes.
//
// GUI thread only (Xt callbacks and the player's work on the main loop).
#pragma once

#include <Xm/Xm.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Play/inputvis/KSPlayEventList.h"
#include "Play/inputvis/KSPlayEventListViewModel.h"
#include "objects/KSObject.h"
#include "objects/KSWeakPtr.h"

namespace kestrel {

// Where one piece lies in the text. fEndPos moves past the line feed that ends the
// piece's line, so deleting up to it deletes the whole line.
class KSPlay_EventListViewModelHandle_ScrolledText : public play_eventlist::ViewModelEntryHandle {
 public:
  KSPlay_EventListViewModelHandle_ScrolledText(int64_t start, int64_t end, int64_t lineStart)
      : fStartPos(start), fEndPos(end), fLineStartPos(lineStart) {}
  ~KSPlay_EventListViewModelHandle_ScrolledText() override;

  int64_t fStartPos;
  int64_t fEndPos;
  int64_t fLineStartPos;
};

// UTF-8 text in the encoding of the locale in force at the first Encode: the locale's
// codeset is asked then, once, and a converter (for a codeset other than UTF-8 and
// Latin-1) opened at its first need is kept until the end.
class KSPlay_LocaleText {
 public:
  KSPlay_LocaleText() = default;
  ~KSPlay_LocaleText();
  KSPlay_LocaleText(const KSPlay_LocaleText&) = delete;
  KSPlay_LocaleText& operator=(const KSPlay_LocaleText&) = delete;

  // What the locale cannot encode, and control characters but the line feed, show by
  // their code point: "<U+20AC>".
  std::string Encode(const std::string& utf8);

 private:
  enum Kind { kUnknown, kUnicode, kLatin1, kOther };
  Kind fKind = kUnknown;
  std::string fCodeset;
  void* fConverter = nullptr;  // an iconv_t; null until needed, or when it cannot be had
  bool fConverterTried = false;
};

class KSPlay_EventListViewModel_Motif_ScrolledText : public play_eventlist::ViewModel {
 public:
  // Makes a scrolled text (multi-line, read-only, not scrolling to its cursor by itself)
  // attached to all sides of the parent form. The text widget is left unmanaged:
  // ManageChildWidgets manages it once the dialog is complete.
  explicit KSPlay_EventListViewModel_Motif_ScrolledText(Widget parentForm);
  // Destroys the scrolled window with the text in it.
  ~KSPlay_EventListViewModel_Motif_ScrolledText() override;

  play_eventlist::HandlePtr Append(std::string text) override;
  void ManageChildWidgets() override;
  void AppendWithoutHandle(std::string text) override;
  void AppendLineFeed() override;
  void DeleteEntriesAtStart(const std::vector<play_eventlist::HandlePtr>& handles) override;
  void Clear() override;
  void EnableVisualUpdates() override;
  void DisableVisualUpdates() override;
  // The first recorded piece at or after the top of the visible area.
  play_eventlist::HandlePtr GetTopVisibleEntry() const override;
  void MakeEntryVisibleOnTop(play_eventlist::HandlePtr handle) override;
  bool IsEndVisible() const override;
  void MakeEndVisible() override;

  Widget GetTextWidget() const { return fTextWidget; }
  // The list's UTF-8 text as the widget takes it in the present locale (the widget's own
  // appends keep one KSPlay_LocaleText for their life).
  static std::string InLocaleEncoding(const std::string& utf8);
  Widget GetScrolledWindow() const { return fScrolledWindow; }
  size_t GetEntryCount() const { return fEntries.size(); }

 private:
  void SavePosBeforeEdit();
  void RestorePosAfterEdit();
  void AppendInternal(const std::string& text);

  Widget fTextWidget = nullptr;
  Widget fScrolledWindow = nullptr;
  KSPlay_LocaleText fLocaleText;
  int64_t fDeletedChars = 0;
  int64_t fTextEndPos = 0;
  bool fVisualUpdatesEnabled = true;
  // By absolute start position; the first piece recorded at a position keeps it.
  std::map<int64_t, Ptr<KSPlay_EventListViewModelHandle_ScrolledText>> fEntries;
  int64_t fSavedTopPos = 0;
  int64_t fCurrentLineStartPos = 0;
  bool fEndWasVisible = true;
};

}  // namespace kestrel
