// The load and save dialogs: Motif selection dialogs whose lists the program fills with
// the directories, recordings and plain files of a current directory that all dialogs
// of one kind share; the user walks through directories by choosing them.
#pragma once

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "base/KvError.h"

namespace kestrel {

class BrantDialog;

// The current directory of one kind of dialog, shared by all dialogs of the process.
class DialogDirectory {
 public:
  // The current path. While the directory is still the configured start, one that is
  // missing is made good here: the built-in start is created when first needed (the
  // home directory stands in when it cannot be), and a start the user named that does
  // not exist sets err (the path is still returned, so the dialog shows where it is).
  std::string GetDialogDirectory(KvError* err);
  // "." keeps the path, ".." goes to the parent, any other element is appended (an
  // absolute one replaces the path).
  void ChangeDirectoryRelativeWithSinglePathElement(const std::string& element, KvError* err);
  void Set(const std::string& path) {
    fPath = path;
    fStart = Start::Unset;
  }
  // The configured start directory; `builtIn` when it is the compiled default rather
  // than the user's own setting.
  void SetStart(const std::string& path, bool builtIn) {
    fPath = path;
    fStart = builtIn ? Start::BuiltIn : Start::Configured;
  }

 private:
  enum class Start { Unset, BuiltIn, Configured };
  std::string fPath = ".";
  Start fStart = Start::Unset;
};
// Recording load and save dialogs.
DialogDirectory& KrelRecordingDialogDirectory();
DialogDirectory& ExternalSoundFileDialogDirectory();

// One listed entry: kind 0 "..", 1 directory, 2 recording, 3 regular file.
struct BrantFileListEntry {
  std::string name;
  int kind;
};
// The entries of a directory in list order; empty when it cannot be read. Entries
// whose status cannot be read are left out.
std::vector<BrantFileListEntry> BrantFileList_Read(const std::string& directory);
// The directory joined with a name ("/" between unless the directory ends in one); an
// absolute name stands for itself.
std::string BrantFileList_Join(const std::string& directory, const std::string& name);
// The directory one step up from `path`: "/" stays "/", "." and "" give "..", and a
// path that ends in ".." gets one ".." more.
std::string BrantFileList_Parent(const std::string& path);

class LoadDialog {
 public:
  LoadDialog(BrantDialog* owner, Widget parent);
  virtual ~LoadDialog() = default;
  virtual std::string GetDialogDirectory(KvError* err) = 0;
  virtual void OkPressed(const char* path) = 0;
  virtual void CancelPressed() = 0;
  virtual void UpdateDialogsFileList(KvError* err) = 0;
  virtual bool TreatKrelRecordingsAsFiles() = 0;
  virtual DialogDirectory& Directory() = 0;
  virtual const char* Title() = 0;
  void Open();
  void Close();
  void UpdateFileList(KvError* err);
  void OkPressed_Internal(const char* name);
  Widget widget = nullptr;

 protected:
  BrantDialog* fOwner;
  bool fUnmapRegistered = false;
};

class LoadKrelRecordingDialog : public LoadDialog {
 public:
  using LoadDialog::LoadDialog;
  std::string GetDialogDirectory(KvError* err) override;
  void OkPressed(const char* path) override;
  void CancelPressed() override;
  void UpdateDialogsFileList(KvError* err) override;
  bool TreatKrelRecordingsAsFiles() override { return true; }
  DialogDirectory& Directory() override { return KrelRecordingDialogDirectory(); }
  const char* Title() override { return "krel: load a recording"; }
};

class LoadExternalSoundFileDialog : public LoadDialog {
 public:
  using LoadDialog::LoadDialog;
  std::string GetDialogDirectory(KvError* err) override;
  void OkPressed(const char* path) override;
  void CancelPressed() override;
  void UpdateDialogsFileList(KvError* err) override;
  bool TreatKrelRecordingsAsFiles() override { return false; }
  DialogDirectory& Directory() override { return ExternalSoundFileDialogDirectory(); }
  const char* Title() override { return "krel: choose a sound file"; }
};

// The text of a list item without its decoration (first segment).
std::string BrantFileList_ItemText(XmString item);
// Fills a selection dialog's list for a directory.
void BrantFileList_Fill(Widget selectionDialog, const std::string& directory);

}  // namespace kestrel
