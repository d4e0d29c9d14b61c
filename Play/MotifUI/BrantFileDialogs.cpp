// Load and save dialogs with program-filled lists.
#include "Play/MotifUI/BrantFileDialogs.h"

#include <Xm/List.h>
#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/data/KSL4Directory.h"
#include "base/KrelXtConfig.h"
#include "base/KrelXtConfigTables.h"
#include "base/KvFile.h"

namespace kestrel {

namespace {

// Turns Motif selection boxes into directory browsers whose lists the program fills itself. A name
// from the OK button or a double click is joined to the dialog's current directory; a directory is
// then entered and the lists refilled, while other paths go to BrantControl. Load dialogs do this
// through LoadDialog and its virtuals, the save dialog through free functions on BrantDialog. The
// recording load dialog and the save dialog use one DialogDirectory, so walking in one also moves
// the other. An unmapped window counts as cancelled, which is why closing takes an unmap callback
// off before it unmanages the widget.
std::string SelectionText(XtPointer call) {
  auto* cb = static_cast<XmSelectionBoxCallbackStruct*>(call);
  if (!cb || !cb->value) return "";
  char* text = (char*)XmStringUnparse(cb->value, NULL, XmCHARSET_TEXT, XmCHARSET_TEXT, NULL, 0,
                                      XmOUTPUT_ALL);
  std::string s = text ? text : "";
  XtFree(text);
  return s;
}

// Single and browse selection copy the item's bare name into the text field; a double
// click acts as OK with that name.
void ListSelected(Widget, XtPointer client, XtPointer call) {
  Widget dialog = static_cast<Widget>(client);
  auto* cb = static_cast<XmListCallbackStruct*>(call);
  // Only the first text segment is taken, so the " (krel-video)" mark of a recording stays out of
  // the field.
  std::string name = BrantFileList_ItemText(cb->item);
  Widget text = XmSelectionBoxGetChild(dialog, XmDIALOG_TEXT);
  XmTextFieldSetString(text, const_cast<char*>(name.c_str()));
}

// Replaces the selection box's own list callbacks, which would copy the whole item text,
// decoration included, into the field. The default action differs by dialog: its data is a
// LoadDialog for loading and a BrantDialog for saving, and the handler casts accordingly.
void PrepareList(Widget dialog, XtCallbackProc defaultAction, XtPointer defaultData) {
  Widget list = XmSelectionBoxGetChild(dialog, XmDIALOG_LIST);
  XtRemoveAllCallbacks(list, XmNsingleSelectionCallback);
  XtRemoveAllCallbacks(list, XmNbrowseSelectionCallback);
  XtRemoveAllCallbacks(list, XmNdefaultActionCallback);
  XtAddCallback(list, XmNsingleSelectionCallback, ListSelected, dialog);
  XtAddCallback(list, XmNbrowseSelectionCallback, ListSelected, dialog);
  XtAddCallback(list, XmNdefaultActionCallback, defaultAction, defaultData);
  XtUnmanageChild(XmSelectionBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
  XtUnmanageChild(XmSelectionBoxGetChild(dialog, XmDIALOG_APPLY_BUTTON));
  const char* label = KrelXtConfig.fileListLabelString ? KrelXtConfig.fileListLabelString : "files";
  XmString s = XmStringCreateLocalized(const_cast<char*>(label));
  XtVaSetValues(dialog, XmNlistLabelString, s, NULL);
  XmStringFree(s);
}

// A name refused at the last opening (it exists, it cannot be loaded or written) would
// stay in the field, and what the user types next would be appended to it: every
// opening starts with an empty field.
void ClearSelectionText(Widget dialog) {
  XmString empty = XmStringCreateLocalized(const_cast<char*>(""));
  XtVaSetValues(dialog, XmNtextString, empty, NULL);
  XmStringFree(empty);
}

Widget CreateSelectionDialog(Widget parent, const char* name) {
  Arg args[1];
  // With Motif's default the box would unmanage itself on OK, but it has to stay up when OK merely
  // enters a directory.
  XtSetArg(args[0], XmNautoUnmanage, False);
  return XmCreateSelectionDialog(parent, const_cast<char*>(name), args, 1);
}

// Fills a dialog's list from a directory object. A start directory that the user named
// but that does not exist leaves the list empty; the list's label says why, and so does
// standard error (once: the user may have mistyped it). That error is passed on.
void FillFromDirectory(Widget dialog, DialogDirectory& directory, KvError* err) {
  KvError missing = nullptr;
  std::string path = directory.GetDialogDirectory(&missing);
  BrantFileList_Fill(dialog, path);
  if (!KvError_IsSet(&missing)) return;
  const char* why = missing->type == KvError_CantOpenDir_ENOTDIR ? "is not a directory" : "does not exist";
  std::string text = path + " " + why + " (fileDir)";
  XmString label = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
  // Must come after BrantFileList_Fill, which sets the same label to the bare path. For a missing
  // "/no/such" it now reads "/no/such does not exist (fileDir)".
  XtVaSetValues(dialog, XmNlistLabelString, label, NULL);
  XmStringFree(label);
  // Remembers only the last path reported, so reopening or refilling with the same missing
  // directory prints nothing more.
  static std::string reported;
  if (reported != path)
    fprintf(stderr, "krel-gui: the file directory \"%s\" (resource fileDir, option -file-dir) %s\n",
            path.c_str(), why);
  reported = path;
  // The error has one owner: it moves to the caller if there is an empty place for it, otherwise
  // it is released here.
  if (err && !KvError_IsSet(err)) *err = missing;
  else KvError_Release(&missing);
}

// ---- Load dialogs ----
void LoadOk(Widget, XtPointer client, XtPointer call) {
  static_cast<LoadDialog*>(client)->OkPressed_Internal(SelectionText(call).c_str());
}
void LoadDefaultAction(Widget, XtPointer client, XtPointer call) {
  auto* cb = static_cast<XmListCallbackStruct*>(call);
  // A double click does not depend on the text field; the name comes straight from the item.
  static_cast<LoadDialog*>(client)->OkPressed_Internal(BrantFileList_ItemText(cb->item).c_str());
}
void LoadCancel(Widget, XtPointer client, XtPointer) { static_cast<LoadDialog*>(client)->CancelPressed(); }
void LoadUnmapped(Widget, XtPointer client, XtPointer) { static_cast<LoadDialog*>(client)->CancelPressed(); }

// ---- Save dialog ----
void SaveOkWithName(BrantDialog* d, const std::string& name) {
  KvError err = nullptr;
  std::string dir = KrelRecordingDialogDirectory().GetDialogDirectory(&err);
  std::string path = BrantFileList_Join(dir, name);
  // A directory that is a recording is a possible save target and falls through to BrantControl;
  // any other directory is entered. With "/home/u" and the item "takes/" the path is
  // "/home/u/takes/". An empty name gives "/home/u/", so OK on an empty field just lists the same
  // directory again.
  if (KvUtils_IsDirectory(path.c_str()) && !layer4::IsKrelRecording(path, &err)) {
    KvError_Release(&err);
    KrelRecordingDialogDirectory().ChangeDirectoryRelativeWithSinglePathElement(name, &err);
    KvError_Release(&err);
    // The directory is shared by the dialogs of the process, so the refill is asked of
    // BrantDialogs and not done on this dialog alone.
    BrantDialogs_UpdateSaveDialogFileList(&err);
    KvError_Release(&err);
    return;
  }
  KvError_Release(&err);
  BrantControl_SaveDialogOkPressed(d, path.c_str());
}
void SaveOk(Widget, XtPointer client, XtPointer call) {
  SaveOkWithName(static_cast<BrantDialog*>(client), SelectionText(call));
}
void SaveDefaultAction(Widget, XtPointer client, XtPointer call) {
  auto* cb = static_cast<XmListCallbackStruct*>(call);
  SaveOkWithName(static_cast<BrantDialog*>(client), BrantFileList_ItemText(cb->item));
}
void SaveCancel(Widget, XtPointer client, XtPointer) {
  BrantControl_SaveDialogCancelPressed(static_cast<BrantDialog*>(client));
}

}  // namespace

// Checks the path only while it is still a start directory. Once fStart is Unset the path is
// returned as it is, even if the directory has since been removed.
std::string DialogDirectory::GetDialogDirectory(KvError* err) {
  if (fStart == Start::Unset) return fPath;
  struct stat st;
  // Becomes 0 for a directory, ENOTDIR for anything else that exists, such as a plain file, and
  // the errno of stat otherwise.
  int missing = stat(fPath.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (!missing) {
    fStart = Start::Unset;
    return fPath;
  }
  if (fStart == Start::Configured) {
    // Not created behind the user's back: a mistyped name would silently become a
    // new, empty folder.
    KvError_SetFromErrno(KvErrorGroup_OpenDir, missing, fPath.c_str(), nullptr, -1, err);
    // fStart stays Configured, so the next call checks again and accepts the directory if the user
    // has made it meanwhile.
    return fPath;
  }
  fStart = Start::Unset;
  // mkdir makes only the last element. If its parent is missing too, or a file has the name, the
  // home directory is tried; if that is no directory either, the path stays unchanged.
  if (missing == ENOENT && mkdir(fPath.c_str(), 0777) == 0) return fPath;
  const char* home = getenv("HOME");
  if (home && *home && KvUtils_IsDirectory(home)) fPath = home;
  return fPath;
}

void DialogDirectory::ChangeDirectoryRelativeWithSinglePathElement(const std::string& element,
                                                                   KvError*) {
  // Any choice by the user ends the checks on the start directory, even "." which keeps the path.
  fStart = Start::Unset;
  if (element == ".") return;
  if (element == "..") {
    fPath = BrantFileList_Parent(fPath);
    return;
  }
  // A list item brings its slash along: "/a" and "sub/" give "/a/sub/". BrantFileList_Join adds no
  // second slash to that later, and BrantFileList_Parent strips it before cutting.
  fPath = BrantFileList_Join(fPath, element);
}

std::string BrantFileList_Parent(const std::string& path) {
  // Trailing slashes go first, so "/a/sub/" is cut to "/a" and not to "/a/sub"; the size check
  // keeps a lone "/".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == ".") return "..";
  size_t slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  // A relative path that already climbs (".." or "../..") climbs one step more; cutting
  // its last element would walk back down instead.
  if (last == "..") return p + "/..";
  // A final "." names the same directory, so it is dropped and the rest is cut: "a/." becomes the
  // parent of "a", which is ".". A slash must exist here because a bare "." has returned above.
  if (last == ".") return BrantFileList_Parent(slash == 0 ? "/" : p.substr(0, slash));
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

namespace {
DialogDirectory StartDirectory() {
  DialogDirectory d;
  const char* dir = KrelXtConfig.fileDir;
  // An unset or empty fileDir leaves the default ".", which is not checked. The built-in start is
  // recognised by its text, so a user who sets exactly that path gets it created as well.
  if (dir && *dir) d.SetStart(dir, strcmp(dir, krel_config::DefaultFileDir()) == 0);
  return d;
}
}  // namespace

DialogDirectory& KrelRecordingDialogDirectory() {
  // Built at the first call, which therefore has to come after KrelXtConfig is filled; later
  // changes of fileDir have no effect.
  static DialogDirectory d = StartDirectory();
  return d;
}

DialogDirectory& ExternalSoundFileDialogDirectory() {
  // A separate object with the same start: browsing for sound files does not move the recording
  // dialogs.
  static DialogDirectory d = StartDirectory();
  return d;
}

std::string BrantFileList_Join(const std::string& directory, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::vector<BrantFileListEntry> BrantFileList_Read(const std::string& directory) {
  std::vector<BrantFileListEntry> entries;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return entries;
  while (struct dirent* e = readdir(dir)) {
    // The ".." entry is kept, since choosing it is how the user climbs.
    if (strcmp(e->d_name, ".") == 0) continue;
    std::string path = BrantFileList_Join(directory, e->d_name);
    struct stat st;
    // An entry whose status cannot be read has no known kind: it is not offered.
    if (stat(path.c_str(), &st) != 0) continue;
    int kind;
    // stat follows symbolic links, so a link to a directory is listed as a directory. Sockets,
    // devices and pipes are left out.
    if (S_ISREG(st.st_mode)) kind = 3;
    else if (S_ISDIR(st.st_mode)) kind = strcmp(e->d_name, "..") == 0 ? 0 : 1;
    else continue;
    if (kind != 0) {
      KvError err = nullptr;
      // This overrides both other kinds: a recording that is a directory becomes kind 2 and is
      // shown without a slash.
      if (layer4::IsKrelRecording(path, &err)) kind = 2;
      KvError_Release(&err);
    }
    entries.push_back({e->d_name, kind});
  }
  closedir(dir);
  // The kind decides first, so ".." leads, then directories, recordings and plain files. Within a
  // kind names compare by byte, which puts "B" before "a".
  std::sort(entries.begin(), entries.end(), [](const BrantFileListEntry& a, const BrantFileListEntry& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return strcmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return entries;
}

// Walks the string's components up to the first text segment. An item built from "take1" and "
// (krel-video)" gives "take1", while a directory gives its name with the slash.
std::string BrantFileList_ItemText(XmString item) {
  if (!item) return "";
  XmStringContext context;
  if (!XmStringInitContext(&context, item)) return "";
  std::string result;
  XmStringComponentType type;
  unsigned int length;
  XtPointer value;
  while ((type = XmStringGetNextTriple(context, &length, &value)) != XmSTRING_COMPONENT_END) {
    if (type == XmSTRING_COMPONENT_TEXT || type == XmSTRING_COMPONENT_LOCALE_TEXT) {
      result.assign(static_cast<char*>(value), length);
      XtFree(static_cast<char*>(value));
      break;
    }
    if (type == XmSTRING_COMPONENT_WIDECHAR_TEXT) {
      result = "wide-chars not supported";
      XtFree(static_cast<char*>(value));
      break;
    }
    // Components ahead of the text, such as font tags, also come with a value that belongs to the
    // caller.
    XtFree(static_cast<char*>(value));
  }
  XmStringFreeContext(context);
  return result;
}

void BrantFileList_Fill(Widget dialog, const std::string& directory) {
  XmString label = XmStringCreateLocalized(const_cast<char*>(directory.c_str()));
  XtVaSetValues(dialog, XmNlistLabelString, label, NULL);
  XmStringFree(label);
  std::vector<BrantFileListEntry> entries = BrantFileList_Read(directory);
  std::vector<XmString> items;
  for (const auto& e : entries) {
    XmString s;
    if (e.kind == 1) {
      s = XmStringCreate(const_cast<char*>((e.name + "/").c_str()), (char*)"MEDIUM");
    } else if (e.kind == 2) {
      XmString a = XmStringCreate(const_cast<char*>(e.name.c_str()), (char*)"BOLD");
      XmString b = XmStringCreate((char*)" (krel-video)", (char*)"MEDIUM");
      // This call frees a and b, which leaves s as the one string to free after the list is set.
      s = XmStringConcatAndFree(a, b);
    } else {
      s = XmStringCreate(const_cast<char*>(e.name.c_str()), (char*)"MEDIUM");
    }
    items.push_back(s);
  }
  // The bare name of a directory item is the name with its slash: the selection text
  // keeps it, and joining it still names the directory.
  XtVaSetValues(dialog, XmNlistItems, items.empty() ? nullptr : items.data(), XmNlistItemCount,
                (int)items.size(), NULL);
  // The list keeps copies of the items, so these can go once the resources are set.
  for (XmString s : items) XmStringFree(s);
}

// The title is left to Open, because Title() is pure virtual and cannot be called while the base
// class is being constructed.
LoadDialog::LoadDialog(BrantDialog* owner, Widget parent) : fOwner(owner) {
  widget = CreateSelectionDialog(parent, "loadDialog");
  XtAddCallback(widget, XmNokCallback, LoadOk, this);
  XtAddCallback(widget, XmNcancelCallback, LoadCancel, this);
  PrepareList(widget, LoadDefaultAction, this);
}

void LoadDialog::UpdateFileList(KvError* err) { FillFromDirectory(widget, Directory(), err); }

void LoadDialog::Open() {
  KvError err = nullptr;
  UpdateFileList(&err);
  KvError_Release(&err);
  ClearSelectionText(widget);
  // The window's title says what it is for; the shell's own name would stand there.
  XtVaSetValues(XtParent(widget), XmNtitle, Title(), NULL);
  XtManageChild(widget);
  // The flag keeps a second Open of an open dialog from registering the callback twice, since Xt
  // does not drop duplicates.
  if (!fUnmapRegistered) {
    XtAddCallback(widget, XmNunmapCallback, LoadUnmapped, this);
    fUnmapRegistered = true;
  }
}

void LoadDialog::Close() {
  // Taken off before unmanaging; otherwise the program's own closing would come back through
  // LoadUnmapped as a cancel.
  if (fUnmapRegistered) {
    XtRemoveCallback(widget, XmNunmapCallback, LoadUnmapped, this);
    fUnmapRegistered = false;
  }
  XtUnmanageChild(widget);
}

void LoadDialog::OkPressed_Internal(const char* name) {
  KvError err = nullptr;
  std::string dir = GetDialogDirectory(&err);
  KvError_Release(&err);
  std::string path = BrantFileList_Join(dir, name);
  if (KvUtils_IsDirectory(path.c_str())) {
    bool recording = layer4::IsKrelRecording(path, &err);
    KvError_Release(&err);
    // Decides what a recording directory is: the recording dialog loads it, the sound file dialog
    // walks into it like any other directory.
    if (recording && TreatKrelRecordingsAsFiles()) {
      OkPressed(path.c_str());
      return;
    }
    // Takes the name and not the joined path, since the directory object joins it to its own path
    // and has to see ".." by itself.
    Directory().ChangeDirectoryRelativeWithSinglePathElement(name, &err);
    KvError_Release(&err);
    UpdateDialogsFileList(&err);
    KvError_Release(&err);
    return;
  }
  // Reached by anything that is no directory, including a name that does not exist; existence is
  // not tested here.
  OkPressed(path.c_str());
}

std::string LoadKrelRecordingDialog::GetDialogDirectory(KvError* err) {
  return KrelRecordingDialogDirectory().GetDialogDirectory(err);
}
void LoadKrelRecordingDialog::OkPressed(const char* path) { BrantControl_LoadDialogOkPressed(fOwner, path); }
void LoadKrelRecordingDialog::CancelPressed() { BrantControl_LoadDialogCancelPressed(fOwner); }
void LoadKrelRecordingDialog::UpdateDialogsFileList(KvError* err) { BrantDialogs_UpdateLoadDialogFileList(err); }

std::string LoadExternalSoundFileDialog::GetDialogDirectory(KvError* err) {
  return ExternalSoundFileDialogDirectory().GetDialogDirectory(err);
}
void LoadExternalSoundFileDialog::OkPressed(const char* path) {
  BrantControl_LoadExternalSoundFileDialogOkPressed(fOwner, path);
}
void LoadExternalSoundFileDialog::CancelPressed() { BrantControl_LoadExternalSoundFileDialogCancelPressed(fOwner); }
void LoadExternalSoundFileDialog::UpdateDialogsFileList(KvError* err) {
  BrantDialogs_UpdateLoadExternalSoundFileDialogFileList(err);
}

void BrantDialog_CreateFileDialogs(BrantDialog* d) {
  d->loadRecordingDialog = std::make_unique<LoadKrelRecordingDialog>(d, d->shell);
  // Without its element in the dialog no sound file dialog is made, hence the null checks in the
  // functions that open, close and update it.
  if (d->loadExternalSoundElem)
    d->loadExternalSoundDialog = std::make_unique<LoadExternalSoundFileDialog>(d, d->shell);
  d->saveDialog = CreateSelectionDialog(d->shell, "saveDialog");
  XtVaSetValues(XtParent(d->saveDialog), XmNtitle, "krel: save the recording", NULL);
  XtAddCallback(d->saveDialog, XmNokCallback, SaveOk, d);
  XtAddCallback(d->saveDialog, XmNcancelCallback, SaveCancel, d);
  XtAddCallback(d->saveDialog, XmNunmapCallback, SaveCancel, d);
  // Counts how often SaveCancel is registered for unmapping: Xt keeps duplicates, and each removal
  // takes off one.
  d->saveDialogUnmapRegistrations = 1;
  PrepareList(d->saveDialog, SaveDefaultAction, d);
}

// Needs BrantDialog_CreateFileDialogs to have run, as the pointer is not checked.
void BrantDialog_OpenLoadDialog(BrantDialog* d) { d->loadRecordingDialog->Open(); }
void BrantDialog_CloseLoadDialog(BrantDialog* d) { d->loadRecordingDialog->Close(); }
void BrantDialog_UpdateLoadDialogFileList(BrantDialog* d, KvError* err) {
  d->loadRecordingDialog->UpdateFileList(err);
}
void BrantDialog_OpenLoadExternalSoundDialog(BrantDialog* d) {
  if (d->loadExternalSoundDialog) d->loadExternalSoundDialog->Open();
}
void BrantDialog_CloseLoadExternalSoundDialog(BrantDialog* d) {
  if (d->loadExternalSoundDialog) d->loadExternalSoundDialog->Close();
}
void BrantDialog_UpdateLoadExternalSoundFileDialogFileList(BrantDialog* d, KvError* err) {
  if (d->loadExternalSoundDialog) d->loadExternalSoundDialog->UpdateFileList(err);
}

void BrantDialog_OpenSaveDialog(BrantDialog* d) {
  KvError err = nullptr;
  // Refilled at each opening, because the load dialog may have moved the shared directory since.
  FillFromDirectory(d->saveDialog, KrelRecordingDialogDirectory(), &err);
  KvError_Release(&err);
  ClearSelectionText(d->saveDialog);
  XtManageChild(d->saveDialog);
  XtAddCallback(d->saveDialog, XmNunmapCallback, SaveCancel, d);
  d->saveDialogUnmapRegistrations++;
}

void BrantDialog_CloseSaveDialog(BrantDialog* d) {
  if (d->saveDialogUnmapRegistrations > 0) {
    XtRemoveCallback(d->saveDialog, XmNunmapCallback, SaveCancel, d);
    d->saveDialogUnmapRegistrations--;
  }
  XtUnmanageChild(d->saveDialog);
}

void BrantDialog_UpdateSaveDialogFileList(BrantDialog* d, KvError* err) {
  FillFromDirectory(d->saveDialog, KrelRecordingDialogDirectory(), err);
}

}  // namespace kestrel
