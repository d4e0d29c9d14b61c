// The exporter started from the GUI: its output is read through a pipe, passed on to
// the GUI's own standard error as before, and its progress and its end are shown in the
// status line, where whoever pressed Export is looking, with the name of the video.
//
// The method is the resource exportMethod (option -export-method), MP4 unless set: a
// video every browser and player shows. A saved recording's video goes beside it; an
// unsaved one's, whose recording lies in the temporary directory until Save moves it,
// into the file directory (fileDir, else the home directory) under a name of its time.
// A name that is taken already gives way to the next free one (<name>-2.mp4, ...).
#include <X11/Intrinsic.h>
#include <X11/Xresource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantChildren.h"
#include "Play/MotifUI/BrantControlInternal.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "base/KrelXtConfig.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"

namespace kestrel {

namespace {

// One running export; freed when the exporter has ended.
struct ExportWatch {
  std::string recording;
  int fd = -1;
  XtInputId input = 0;
  std::string partial;   // output after the last line end
  std::string lastLine;  // the last line that is no progress report: an error says why
  std::string video;     // where the exporter said it wrote the video
};

void ShowStatus(const std::string& text) {
  KvError err = nullptr;
  BrantDialogs_SetMessage(text.c_str(), &err);
  KvError_Release(&err);
}

// One line of the exporter's output (its progress lines end in a carriage return).
void TakeLine(ExportWatch* w, const std::string& line) {
  unsigned frame = 0, h = 0, m = 0, s = 0, ms = 0;
  if (sscanf(line.c_str(), "frame = %u, playtime=%u:%u:%u.%u", &frame, &h, &m, &s, &ms) == 5) {
    char text[64];
    snprintf(text, sizeof text, "%02u:%02u:%02u", h, m, s);
    ShowStatus("Exporting \"" + w->recording + "\": " + text + " exported");
    return;
  }
  // The exporter names its method scripts on standard output: no news for the user.
  if (line.find_first_not_of(" \t") == std::string::npos || line.rfind("cfg_framebufferScript: ", 0) == 0) return;
  for (const char* written : {"ksexporter: the video is written to \"", "ksexporter: the part of the video is written to \""})
    if (line.rfind(written, 0) == 0 && line.size() > strlen(written) && line.back() == '"')
      w->video = line.substr(strlen(written), line.size() - strlen(written) - 1);
  w->lastLine = line;
}

// Reads what is there without waiting; false at the end of the output.
bool ReadOutput(ExportWatch* w) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(w->fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    (void)!write(2, buffer, (size_t)n);
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n' || buffer[i] == '\r') {
        TakeLine(w, w->partial);
        w->partial.clear();
      } else {
        w->partial += buffer[i];
      }
    }
  }
}

void StopReading(ExportWatch* w) {
  if (w->input) XtRemoveInput(w->input);
  w->input = 0;
  if (w->fd >= 0) close(w->fd);
  w->fd = -1;
}

void OutputArrived(XtPointer data, int*, XtInputId*) {
  auto* w = static_cast<ExportWatch*>(data);
  if (!ReadOutput(w)) StopReading(w);
}

void ExporterEnded(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle, int, void* data,
                   KvError*) {
  auto* w = static_cast<ExportWatch*>(data);
  if (w->fd >= 0) ReadOutput(w);
  if (!w->partial.empty()) TakeLine(w, w->partial);
  StopReading(w);
  const int code = KvChildManager_GetExitCode(child);
  const int signal = KvChildManager_GetTerminationSignal(child);
  std::string text = "Export of \"" + w->recording + "\" ";
  if (code == 0)
    text += "finished";
  else if (code == 2)
    text += "holds only a part of the recording";
  else if (code > 0)
    text += "failed (exit code " + std::to_string(code) + ")";
  else
    text += "was ended by signal " + std::to_string(signal);
  if (code != 0 && !w->lastLine.empty()) text += ": " + w->lastLine;
  if ((code == 0 || code == 2) && !w->video.empty()) text += ": the video is \"" + w->video + "\"";
  ShowStatus(text);
  delete w;
}

// The method the resources name, MP4 unless they name one.
std::string ExportMethod() {
  std::string method = "MP4";
  Display* d = toplevel ? XtDisplay(toplevel) : nullptr;
  XrmDatabase db = d ? XtDatabase(d) : nullptr;
  if (!db) return method;
  String name = nullptr, cls = nullptr;
  XtGetApplicationNameAndClass(d, &name, &cls);
  char* type = nullptr;
  XrmValue value = {};
  const std::string n = std::string(name ? name : "krel") + ".exportMethod";
  const std::string c = std::string(cls ? cls : "Krel") + ".ExportMethod";
  if (XrmGetResource(db, n.c_str(), c.c_str(), &type, &value) && value.addr && *value.addr) method = value.addr;
  return method;
}

}  // namespace

std::string BrantExport_Extension(const std::string& method) {
  static const struct {
    const char* method;
    const char* extension;
  } kKnown[] = {{"MP4", "mp4"}, {"WebM", "webm"}, {"AVI", "avi"}, {"MPEG2", "mpg"}, {"DV", "mov"}, {"FLV", "flv"}};
  for (const auto& k : kKnown)
    if (method == k.method) return k.extension;
  return "video";
}

std::string BrantExport_OutputFor(const std::string& recording, bool unsaved, const std::string& method,
                                  const std::string& directory, time_t now) {
  std::string base = recording;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!unsaved) return base + "." + BrantExport_Extension(method);
  char stamp[32];
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return directory + "/kestrel-export-" + stamp + "." + BrantExport_Extension(method);
}

std::string BrantExport_FreeName(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool extension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  const std::string stem = extension ? path.substr(0, dot) : path;
  const std::string tail = extension ? path.substr(dot) : "";
  for (unsigned n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n) + tail;
    if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
    // Only a place that cannot be listed answers otherwise for ever; the exporter
    // then refuses the name and says why.
    if (n >= 100000) return candidate;
  }
}

int BrantControl_OpenExportDialogWithFile(const char* path) {
  std::string program = krel_dir + "/bin/krel-exporter";
  std::vector<std::string> args = {program};
  if (path) {
    const std::string method = ExportMethod();
    std::string directory;
    if (KrelXtConfig.fileDir && *KrelXtConfig.fileDir && KvUtils_IsDirectory(KrelXtConfig.fileDir))
      directory = KrelXtConfig.fileDir;
    else if (const char* home = getenv("HOME"); home && *home && KvUtils_IsDirectory(home))
      directory = home;
    else
      directory = "/tmp";
    args.push_back(path);
    // A video there already is someone's: the next free name, never over it.
    args.push_back(BrantExport_FreeName(BrantExport_OutputFor(path, Bc.unsaved, method, directory, time(nullptr))));
    args.push_back("-method");
    args.push_back(method);
    args.push_back("-keep-existing-output");
    if (method == "FLV") {
      args.push_back("-internal-encoder");
      args.push_back("flv");
    }
    if (Bc.xsInclude && Bc.xsSoundReady) {
      args.push_back("--ext-sound");
      args.push_back(Bc.xsFile);
      args.push_back("--ext-sound-begin-usecs-epoch");
      args.push_back(std::to_string((long long)Bc.xsBegin.fSec * 1000000 + Bc.xsBegin.fUSec));
    }
  }
  int out[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) out[0] = out[1] = -1;
  KvChildManager_ChildHandle child = Brant_StartProgram("open_export_dialog_withfile", args, false, out[1]);
  if (out[1] >= 0) close(out[1]);
  if (!child) {
    const int cause = errno;
    if (out[0] >= 0) close(out[0]);
    // The status line says so, as it does for an exporter that fails once started;
    // standard error has the exporter's path.
    ShowStatus("Export of \"" + std::string(path ? path : "") + "\" failed: the exporter cannot be started: " +
               strerror(cause));
    return -1;
  }
  if (out[0] >= 0) {
    auto* w = new ExportWatch;
    w->recording = path ? path : "";
    w->fd = out[0];
    fcntl(w->fd, F_SETFL, fcntl(w->fd, F_GETFL) | O_NONBLOCK);
    w->input = XtAppAddInput(app_context, w->fd, (XtPointer)XtInputReadMask, OutputArrived, w);
    ShowStatus("Exporting \"" + w->recording + "\"");
    KvError err = nullptr;
    if (!KvChildManager_AddCallback(child, ExporterEnded, nullptr, w, &err)) {
      StopReading(w);
      delete w;
    }
    KvError_Release(&err);
  }
  return KvChildManager_GetPid(child);
}

void BrantControl_ExportButtonPressed(BrantDialog*) {
  BrantControl_OpenExportDialogWithFile(Bc.currentFile.empty() ? nullptr : Bc.currentFile.c_str());
}

}  // namespace kestrel
