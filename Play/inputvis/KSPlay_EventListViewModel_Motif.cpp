/*
 * Shows the event list in a read-only Motif scrolled text and tracks where its pieces stand. Text
 * arrives as UTF-8, is encoded for the locale and inserted at the end; pieces with a handle are
 * remembered by their start. Positions count from the last Clear and include text deleted since,
 * so they stay valid as old lines leave; subtracting fDeletedChars gives the position in the
 * widget. Appending with updates enabled keeps the top line in place, or follows the end if that
 * was in view.
 */
#include "Play/inputvis/KSPlay_EventListViewModel_Motif.h"

#include <Xm/Form.h>
#include <Xm/Text.h>
#include <iconv.h>
#include <langinfo.h>

#include <cstdio>

namespace kestrel {

namespace {

// The next code point of UTF-8 text at i (advanced past it); a byte that starts no
// valid sequence gives U+FFFD and is passed over alone.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // n is the number of continuation bytes, and 0 for a byte that cannot lead. For E2 82 AC it is
  // 2: the mask 0x0f leaves 2, the next bytes make it 0x82 and then 0x20AC.
  const size_t n = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
  uint32_t cp = c & (0x3fu >> n);
  // The last continuation byte must still lie inside the text, so a sequence cut off at the end is
  // rejected before it is read.
  bool ok = n > 0 && i + n < s.size();
  for (size_t k = 1; ok && k <= n; ++k) {
    const unsigned char next = static_cast<unsigned char>(s[i + k]);
    ok = (next & 0xc0) == 0x80;
    cp = cp << 6 | (next & 0x3f);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (!ok || cp < kLeast[n] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) {
    // Only one byte is skipped, so a valid character right after a broken lead byte is still
    // found.
    ++i;
    return 0xfffd;
  }
  i += n + 1;
  return cp;
}

// Expects a valid code point, as NextCodePoint returns. U+00E9, for example, gives C3 A9: 0xc0 |
// 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xc0 | cp >> 6);
    out += char(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += char(0xe0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  } else {
    out += char(0xf0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3f));
    out += char(0x80 | (cp >> 6 & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  }
}

void AppendStandIn(std::string& out, uint32_t cp) {
  // The longest name, <U+10FFFF>, takes 10 characters and the closing null, so 16 are enough.
  char name[16];
  snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(cp));
  out += name;
}

}  // namespace

KSPlay_LocaleText::~KSPlay_LocaleText() {
  if (fConverter) iconv_close(static_cast<iconv_t>(fConverter));
}

// The list writes UTF-8; the text widget takes the locale's multibyte text, drawn with
// its font set. The C locale's font set is Latin-1.
std::string KSPlay_LocaleText::Encode(const std::string& utf8) {
  // The encoding is determined at the first call and then kept, so the program's locale must be
  // set before that.
  if (fKind == kUnknown) {
    fCodeset = nl_langinfo(CODESET);
    if (fCodeset == "UTF-8")
      fKind = kUnicode;
    else if (fCodeset == "ANSI_X3.4-1968" || fCodeset == "ISO-8859-1")
      fKind = kLatin1;
    else
      fKind = kOther;
  }
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = NextCodePoint(utf8, i);
    if (cp == '\n' || (cp >= 0x20 && cp < 0x7f)) {
      out += char(cp);
    } else if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
      // Control characters become visible names, a tab for instance <U+0009>. The result can thus
      // be longer than the input, and positions must be taken from the widget and not from the
      // source text.
      AppendStandIn(out, cp);
    } else if (fKind == kUnicode) {
      AppendUtf8(out, cp);
    } else if (fKind == kLatin1) {
      if (cp < 0x100) out += char(cp);
      else AppendStandIn(out, cp);
    } else {
      // Any other encoding: one character at a time, so that one it lacks costs only
      // itself.
      if (!fConverterTried) {
        fConverterTried = true;
        const iconv_t cd = iconv_open(fCodeset.c_str(), "UTF-8");
        if (cd != (iconv_t)-1) fConverter = cd;
      }
      const iconv_t cd = static_cast<iconv_t>(fConverter);
      std::string one;
      AppendUtf8(one, cp);
      char buffer[16];
      char* in = one.data();
      char* to = buffer;
      size_t inLeft = one.size(), outLeft = sizeof buffer;
      if (cd && iconv(cd, &in, &inLeft, &to, &outLeft) != (size_t)-1 && inLeft == 0)
        out.append(buffer, size_t(to - buffer));
      else
        AppendStandIn(out, cp);
      // Returns the converter to its initial state, so that a character that failed does not
      // affect the next.
      if (cd) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string KSPlay_EventListViewModel_Motif_ScrolledText::InLocaleEncoding(const std::string& utf8) {
  KSPlay_LocaleText text;
  return text.Encode(utf8);
}

using play_eventlist::HandlePtr;
using ScrolledTextHandle = KSPlay_EventListViewModelHandle_ScrolledText;

KSPlay_EventListViewModelHandle_ScrolledText::~KSPlay_EventListViewModelHandle_ScrolledText() =
    default;

KSPlay_EventListViewModel_Motif_ScrolledText::KSPlay_EventListViewModel_Motif_ScrolledText(
    Widget parentForm) {
  // The positions kept here count every character: the text must hold many lines and
  // never take input from the user.
  Arg args[1];
  XtSetArg(args[0], XmNeditMode, XmMULTI_LINE_EDIT);
  fTextWidget = XmCreateScrolledText(parentForm, const_cast<char*>("eventListText"), args, 1);
  XtVaSetValues(fTextWidget, XmNautoShowCursorPosition, False, XmNeditable, False, nullptr);
  // XmCreateScrolledText returns the text widget; its parent, the scrolled window, is what the
  // form has to lay out.
  fScrolledWindow = XtParent(fTextWidget);
  XtVaSetValues(fScrolledWindow, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
                XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                XmATTACH_FORM, nullptr);
  XmTextSetString(fTextWidget, const_cast<char*>(""));
}

KSPlay_EventListViewModel_Motif_ScrolledText::~KSPlay_EventListViewModel_Motif_ScrolledText() {
  XtDestroyWidget(fScrolledWindow);
  fEntries.clear();
}

void KSPlay_EventListViewModel_Motif_ScrolledText::ManageChildWidgets() {
  XtManageChildren(&fTextWidget, 1);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::SavePosBeforeEdit() {
  // Saved with the deleted characters added, so the value still means the same character if text
  // is deleted before the restore.
  fSavedTopPos = XmTextGetTopCharacter(fTextWidget) + fDeletedChars;
  if (fVisualUpdatesEnabled) XmTextDisableRedisplay(fTextWidget);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::RestorePosAfterEdit() {
  // With the top at 500 and 300 characters deleted in between, the new top is 200, the same line
  // as before. If the top line itself was deleted, the result is negative and the start of the
  // text is shown.
  int64_t top = fSavedTopPos - fDeletedChars;
  if (top < 0) top = 0;
  XmTextSetTopCharacter(fTextWidget, static_cast<XmTextPosition>(top));
  if (fVisualUpdatesEnabled) XmTextEnableRedisplay(fTextWidget);
  // Enabling redisplay may lay the text out anew and move the top once more.
  XmTextSetTopCharacter(fTextWidget, static_cast<XmTextPosition>(top));
}

void KSPlay_EventListViewModel_Motif_ScrolledText::AppendInternal(const std::string& text) {
  if (text.empty()) return;
  bool endWasVisible = false;
  if (fVisualUpdatesEnabled) {
    // Must be asked before the insertion, which moves the end and may push it out of view.
    endWasVisible = IsEndVisible();
    SavePosBeforeEdit();
  }
  const std::string shown = fLocaleText.Encode(text);
  XmTextInsert(fTextWidget, XmTextGetLastPosition(fTextWidget), const_cast<char*>(shown.c_str()));
  // After 1000 characters of which 300 were deleted, the widget's last position is 700 and
  // fTextEndPos is 1000.
  fTextEndPos = XmTextGetLastPosition(fTextWidget) + fDeletedChars;
  if (fVisualUpdatesEnabled) {
    RestorePosAfterEdit();
    if (endWasVisible) MakeEndVisible();
  }
}

HandlePtr KSPlay_EventListViewModel_Motif_ScrolledText::Append(std::string text) {
  int64_t start = fTextEndPos;
  int64_t lineStart = fCurrentLineStartPos;
  AppendInternal(text);
  Ptr<ScrolledTextHandle> handle(new ScrolledTextHandle(start, fTextEndPos, lineStart));
  fEntries.emplace(start, handle);
  return handle;
}

void KSPlay_EventListViewModel_Motif_ScrolledText::AppendWithoutHandle(std::string text) {
  AppendInternal(text);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::AppendLineFeed() {
  AppendWithoutHandle("\n");
  fCurrentLineStartPos = fTextEndPos;
  // The line feed counts as part of the last piece: one from 40 to 52 now ends at 53, and deleting
  // it leaves no empty line behind.
  if (!fEntries.empty()) fEntries.rbegin()->second->fEndPos = fTextEndPos;
}

void KSPlay_EventListViewModel_Motif_ScrolledText::DeleteEntriesAtStart(
    const std::vector<HandlePtr>& handles) {
  int64_t b = 0;
  for (const HandlePtr& h : handles) {
    auto* mine = dynamic_cast<ScrolledTextHandle*>(h.Get());
    // Null handles and those of another view model are skipped. With ends 40 and 95 and 40
    // characters already deleted, b is 95 and 55 characters leave the widget, including text
    // without a handle in between.
    if (mine && mine->fEndPos > b) b = mine->fEndPos;
  }
  if (b <= fDeletedChars) return;
  SavePosBeforeEdit();
  XmTextReplace(fTextWidget, 0, static_cast<XmTextPosition>(b - fDeletedChars),
                const_cast<char*>(""));
  // Must change between the edit and the restore, which uses it to find the new top.
  fDeletedChars = b;
  RestorePosAfterEdit();
  // Pieces before the deleted count can never be found again; forgetting them keeps the
  // map as long as the text shown. The last piece stays even then: the next line feed
  // still extends it, so that its entry's leaving deletes that line feed too.
  auto firstKept = fEntries.lower_bound(b);
  if (firstKept == fEntries.end() && !fEntries.empty()) --firstKept;
  fEntries.erase(fEntries.begin(), firstKept);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::Clear() {
  // The counts start again together with the text. Handles given out earlier keep their old
  // numbers, which no longer match it.
  fDeletedChars = 0;
  fTextEndPos = 0;
  fCurrentLineStartPos = 0;
  fEntries.clear();
  XmTextSetString(fTextWidget, const_cast<char*>(""));
  XmTextEnableRedisplay(fTextWidget);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::DisableVisualUpdates() {
  if (!fVisualUpdatesEnabled) return;
  fVisualUpdatesEnabled = false;
  // Remembered for EnableVisualUpdates, since appending while updates are disabled does not
  // scroll.
  fEndWasVisible = IsEndVisible();
  XmTextDisableRedisplay(fTextWidget);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::EnableVisualUpdates() {
  if (fVisualUpdatesEnabled) return;
  fVisualUpdatesEnabled = true;
  // Scrolling comes before redisplay is enabled, so the text is drawn at its final position.
  if (fEndWasVisible) MakeEndVisible();
  XmTextEnableRedisplay(fTextWidget);
}

bool KSPlay_EventListViewModel_Motif_ScrolledText::IsEndVisible() const {
  Position x, y;
  // XmTextPosToXY returns False for a position that is not displayed; the coordinates themselves
  // are not needed.
  return XmTextPosToXY(fTextWidget, XmTextGetLastPosition(fTextWidget), &x, &y);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::MakeEndVisible() {
  if (!IsEndVisible()) XmTextShowPosition(fTextWidget, XmTextGetLastPosition(fTextWidget));
  // Also lets a request made while updates are disabled take effect when they are enabled.
  fEndWasVisible = true;
}

HandlePtr KSPlay_EventListViewModel_Motif_ScrolledText::GetTopVisibleEntry() const {
  int64_t p = XmTextGetTopCharacter(fTextWidget) + fDeletedChars;
  // Finds the first piece that starts at or after the top character: with pieces at 0, 12 and 30
  // and the top at 5, that is the one at 12. Null if none starts there or later.
  auto it = fEntries.lower_bound(p);
  if (it == fEntries.end()) return HandlePtr();
  return it->second;
}

void KSPlay_EventListViewModel_Motif_ScrolledText::MakeEntryVisibleOnTop(HandlePtr handle) {
  auto* mine = dynamic_cast<ScrolledTextHandle*>(handle.Get());
  if (!mine) return;
  // A piece already deleted shows as the first line left.
  int64_t top = mine->fStartPos - fDeletedChars;
  XmTextSetTopCharacter(fTextWidget, static_cast<XmTextPosition>(top < 0 ? 0 : top));
}

}  // namespace kestrel
