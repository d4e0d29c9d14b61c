#include "Play/inputvis/KSPlay_EventListViewModel_Motif.h"

#include <Xm/Form.h>
#include <Xm/Text.h>

namespace kestrel {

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
  fSavedTopPos = XmTextGetTopCharacter(fTextWidget) + fDeletedChars;
  if (fVisualUpdatesEnabled) XmTextDisableRedisplay(fTextWidget);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::RestorePosAfterEdit() {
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
    endWasVisible = IsEndVisible();
    SavePosBeforeEdit();
  }
  XmTextInsert(fTextWidget, XmTextGetLastPosition(fTextWidget), const_cast<char*>(text.c_str()));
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
  if (!fEntries.empty()) fEntries.rbegin()->second->fEndPos = fTextEndPos;
}

void KSPlay_EventListViewModel_Motif_ScrolledText::DeleteEntriesAtStart(
    const std::vector<HandlePtr>& handles) {
  int64_t b = 0;
  for (const HandlePtr& h : handles) {
    auto* mine = dynamic_cast<ScrolledTextHandle*>(h.Get());
    if (mine && mine->fEndPos > b) b = mine->fEndPos;
  }
  if (b <= fDeletedChars) return;
  SavePosBeforeEdit();
  XmTextReplace(fTextWidget, 0, static_cast<XmTextPosition>(b - fDeletedChars),
                const_cast<char*>(""));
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
  fEndWasVisible = IsEndVisible();
  XmTextDisableRedisplay(fTextWidget);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::EnableVisualUpdates() {
  if (fVisualUpdatesEnabled) return;
  fVisualUpdatesEnabled = true;
  if (fEndWasVisible) MakeEndVisible();
  XmTextEnableRedisplay(fTextWidget);
}

bool KSPlay_EventListViewModel_Motif_ScrolledText::IsEndVisible() const {
  Position x, y;
  return XmTextPosToXY(fTextWidget, XmTextGetLastPosition(fTextWidget), &x, &y);
}

void KSPlay_EventListViewModel_Motif_ScrolledText::MakeEndVisible() {
  if (!IsEndVisible()) XmTextShowPosition(fTextWidget, XmTextGetLastPosition(fTextWidget));
  fEndWasVisible = true;
}

HandlePtr KSPlay_EventListViewModel_Motif_ScrolledText::GetTopVisibleEntry() const {
  int64_t p = XmTextGetTopCharacter(fTextWidget) + fDeletedChars;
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
