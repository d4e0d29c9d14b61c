// Temporary recordings left behind by GUIs that ended before their recording was saved
// (interrupted, killed, crashed): such a recording may be the only copy of its user's
// work. At start every "screenchronicle.<pid>" of the temporary directory whose process
// is no longer a krel-gui is offered to the user, who loads it (and then saves it where
// it belongs), keeps it for a later start or discards it. Nothing is deleted unasked but
// a directory that holds nothing.
#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantRecordingSeam.h"
#include "base/KrelXtConfig.h"

namespace kestrel {

namespace {

constexpr char kPrefix[] = "screenchronicle.";

// The process id after the prefix; -1 unless the rest is a decimal number.
long long PidOfName(const std::string& name) {
  std::string digits = name.substr(sizeof kPrefix - 1);
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoll(digits);
}

// True when the process runs a GUI: its command name (the kernel's copy, which the
// process cannot make contain blanks or paths) is krel-gui or the GUI's old name.
bool IsRunningGui(long long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string word;
  if (!comm || !(comm >> word)) return false;
  size_t slash = word.rfind('/');
  if (slash != std::string::npos) word = word.substr(slash + 1);
  return word == "krel-gui" || word == "brant";
}

// Only a real directory of this user is a recording left behind for this user: a link
// or somebody else's directory in a world-writable place is not offered.
bool IsOwnDirectory(const std::string& path, time_t* changed) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  *changed = st.st_mtime;
  return true;
}

// The recordings the user has not answered for yet, the newest first; the one on
// offer is the first.
std::vector<std::string> gOffered;
// The recording the user chose to load from the offer: once saved elsewhere, its copy
// in the temporary directory has done its job.
std::string gAdopted;
Widget gOfferDialog = nullptr;

void ShowNextOffer();

void Answered(Widget, XtPointer client, XtPointer) {
  const long answer = (long)client;
  std::string dir = gOffered.front();
  gOffered.erase(gOffered.begin());
  XtUnmanageChild(gOfferDialog);
  if (answer == 0) {
    gAdopted = dir;
    BrantControl_LoadFile(dir.c_str());
  } else if (answer == 2) {
    KvError err = nullptr;
    BrantRec_DeleteRecordingDir(dir.c_str(), &err);
    if (KvError_IsSet(&err)) {
      char* text = KvErrorToString(err);
      fprintf(stderr, "krel-gui: could not discard the recording in %s: %s\n", dir.c_str(), text ? text : "");
      free(text);
    }
    KvError_Release(&err);
  }
  ShowNextOffer();
}

void SetButtonLabel(Widget box, unsigned char child, const char* text) {
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  XtVaSetValues(XmMessageBoxGetChild(box, child), XmNlabelString, s, NULL);
  XmStringFree(s);
}

// The offer is made at start, before the main dialog is shown: mapped first, it would
// lie below the main dialog (so without a window manager, and on openbox), and a user
// would never learn of the recording. Whenever the offer or the main dialog is mapped
// while the offer is open, the offer is raised above it and given the keyboard, Load
// first.
void BringOfferToFront() {
  if (!gOfferDialog || !XtIsManaged(gOfferDialog)) return;
  Widget shell = XtParent(gOfferDialog);
  if (!XtIsRealized(shell)) return;
  Display* d = XtDisplay(shell);
  const Window w = XtWindow(shell);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return;
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  // A window manager that keeps the stacking and the focus to itself is asked as a
  // pager would ask it (source 1: an application); without one nobody listens.
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, RootWindowOfScreen(XtScreen(shell)), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XmProcessTraversal(XmMessageBoxGetChild(gOfferDialog, XmDIALOG_OK_BUTTON), XmTRAVERSE_CURRENT);
  XFlush(d);
}

void ShellMapped(Widget, XtPointer, XEvent* event, Boolean*) {
  if (event->type == MapNotify) BringOfferToFront();
}

void ShowNextOffer() {
  if (gOffered.empty()) return;
  BrantDialog* d = BrantDialogs_GetDialogForScreen(toplevelScreenNum);
  if (!d) return;
  if (!gOfferDialog) {
    Arg args[2];
    XtSetArg(args[0], XmNautoUnmanage, False);
    XtSetArg(args[1], XmNtitle, (char*)"krel: unsaved recording");
    gOfferDialog = XmCreateQuestionDialog(d->shell, (String) "unsavedRecordingDialog", args, 2);
    XtAddCallback(gOfferDialog, XmNokCallback, Answered, (XtPointer)0);
    XtAddCallback(gOfferDialog, XmNcancelCallback, Answered, (XtPointer)1);
    XtAddCallback(gOfferDialog, XmNhelpCallback, Answered, (XtPointer)2);
    SetButtonLabel(gOfferDialog, XmDIALOG_OK_BUTTON, "Load");
    SetButtonLabel(gOfferDialog, XmDIALOG_CANCEL_BUTTON, "Keep for later");
    SetButtonLabel(gOfferDialog, XmDIALOG_HELP_BUTTON, "Discard");
    XtAddEventHandler(XtParent(gOfferDialog), StructureNotifyMask, False, ShellMapped, nullptr);
    XtAddEventHandler(d->shell, StructureNotifyMask, False, ShellMapped, nullptr);
  }
  const std::string& dir = gOffered.front();
  std::string text = "An earlier krel-gui ended before its recording was saved.\nThe recording is kept in\n" + dir +
                     "\n\nLoad it (and then Save it where it belongs), keep it for a later start,\nor discard it?";
  XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
  XtVaSetValues(gOfferDialog, XmNmessageString, s, NULL);
  XmStringFree(s);
  XtManageChild(gOfferDialog);
  BringOfferToFront();
}

}  // namespace

std::vector<std::string> BrantRec_FindOldTempRecordings() {
  const char* tmp = KrelXtConfig.rec.tmpDir && *KrelXtConfig.rec.tmpDir ? KrelXtConfig.rec.tmpDir : "/var/tmp";
  std::vector<std::pair<time_t, std::string>> found;
  if (DIR* d = opendir(tmp)) {
    while (dirent* e = readdir(d)) {
      if (strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
      long long pid = PidOfName(e->d_name);
      // This process's own directory is its current recording, whatever its command name.
      if (pid < 0 || pid == getpid() || IsRunningGui(pid)) continue;
      std::string path = std::string(tmp) + "/" + e->d_name;
      time_t changed = 0;
      if (!IsOwnDirectory(path, &changed)) continue;
      // A directory that holds nothing is no recording: rmdir removes only that.
      if (rmdir(path.c_str()) == 0) continue;
      found.emplace_back(changed, path);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> paths;
  for (const auto& f : found) paths.push_back(f.second);
  return paths;
}

void BrantControl_HandleOldTempRecordings() {
  gOffered = BrantRec_FindOldTempRecordings();
  for (const std::string& dir : gOffered)
    fprintf(stderr, "krel-gui: an earlier krel-gui left an unsaved recording in %s\n", dir.c_str());
  ShowNextOffer();
}

void BrantControl_IndicateRecordingSaved(const std::string& from) {
  if (gAdopted.empty() || from != gAdopted) return;
  KvError err = nullptr;
  BrantRec_DeleteRecordingDir(gAdopted.c_str(), &err);
  KvError_Release(&err);
  gAdopted.clear();
}

}  // namespace kestrel
