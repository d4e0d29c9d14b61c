// A dialog in front of the playback. When the dialogs live on the recording proxy while
// recordings are replayed on the proxy's base display, a dialog could never be seen
// above the replayed windows: the proxy's own window lies below them. So the proxy is
// asked to reparent the dialog's real window into a window on the base display, a
// small decoration of the GUI's own ("playbackDecoration": hide button, resize corners,
// dragging) that is raised every three seconds; the end-of-playback popup goes into a
// plain base window of its own in the middle of the screen.
//
// The arrangement holds when the proxy's control connection is the dialog display,
// playback is enabled and the dialogs' playback connection names the proxy's base
// display. Outside it, moving in front only maps and raises the dialog.
//
// Threads: the Xt main loop only (the player's thread: the decoration's colours are user
// colours of the replayed colormap).
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "Play/MotifUI/BrantRaiseTimer.h"
#include "objects/KSObject.h"

namespace kestrel {

class BrantDialog;
struct KvPlayXID_UserColorCell;

enum BrantDecorationCorner {
  BrantCorner_UpperLeft = 0,
  BrantCorner_UpperRight = 1,
  BrantCorner_LowerLeft = 2,
  BrantCorner_LowerRight = 3,
  BrantCorner_Count = 4
};

// Where one shell's window is: reparented into the base display, and which window.
struct BrantInFrontPlacement {
  bool reparented = false;
  Window window = 0;
};

// The reparenting and decoration state of one dialog.
struct BrantDialog_InFront {
  explicit BrantDialog_InFront(BrantDialog* dialog);
  BrantDialog* dialog;
  BrantInFrontPlacement placement;
  bool mappedBefore = false;
  // The decoration has its colours and is realized.
  bool decorationPresent = false;
  Widget decorationShell = nullptr, mainwin = nullptr, holder = nullptr, hideButton = nullptr;
  Widget corners[BrantCorner_Count] = {};
  XColor foreground = {}, background = {}, frame = {};
  KvPlayXID_UserColorCell* cells[3] = {};
  BrantRaiseTimer raiseTimer;
  XtWorkProcId fitWorkProc = 0;
  // Dragging: pointer and decoration position at the press, their difference, the size
  // of the decoration's form and of the dialog shell at the press.
  bool dragging = false;
  int pressX = 0, pressY = 0, pressRootX = 0, pressRootY = 0, offsetX = 0, offsetY = 0;
  int formW0 = 0, formH0 = 0, shellW0 = 0, shellH0 = 0;
  // The end-of-playback popup.
  BrantInFrontPlacement popupPlacement;
  Window popupBaseWindow = 0;
};

// Holds the dialog for the decoration's user-colour notifications.
class BrantDialog_UserColorCallbackData : public KSObject {
 public:
  explicit BrantDialog_UserColorCallbackData(BrantDialog* dialog) : fDialog(dialog) {}
  ~BrantDialog_UserColorCallbackData() override;
  BrantDialog* fDialog;
};

// Builds the decoration on the dialogs' playback connection (nothing without one).
void BrantDialog_CreateDecoration(BrantDialog* d);
// Undoes everything at the dialog's end: back, decoration and base window gone.
void BrantDialog_DestroyInFront(BrantDialog* d);

void BrantDialog_MoveInFrontOfPlayback(BrantDialog* d);
void BrantDialog_MoveBack(BrantDialog* d);
void BrantDialog_ChangeBaseColormap(BrantDialog* d, Colormap colormap);
void BrantDialog_IndicateNewPlaybackDisplay(BrantDialog* d);
// The size of the decoration's form; the dialog follows its holder.
void BrantDialog_SetNewSize_InReparentedMode(BrantDialog* d, int width, int height);
// A close request of the window manager for the dialog shell.
void BrantDialog_HandleWmDeleteWindow(BrantDialog* d);
bool BrantDialog_PlacedInFront(BrantDialog* d);
// The shell that BrantDialog_MoveTo moves: the decoration's while it is present.
Widget BrantDialog_MoveTarget(BrantDialog* d);
// Hooks of BrantDialog_Map, BrantDialog_Unmap and BrantDialog_MoveTo.
void BrantDialog_InFrontIndicateMapped(BrantDialog* d);
void BrantDialog_InFrontIndicateUnmapped(BrantDialog* d);
void BrantDialog_InFrontIndicateMovedTo(BrantDialog* d, int x, int y);

// A drag of a resize corner by (dx, dy) with the dialog shell W0 x H0 at the press: the
// decoration's shift and the change of its size. The dialog keeps at least 100 x 70.
void BrantDecoration_CornerDrag(BrantDecorationCorner corner, int dx, int dy, int W0, int H0,
                                int* shiftX, int* shiftY, int* changeW, int* changeH);

}  // namespace kestrel
