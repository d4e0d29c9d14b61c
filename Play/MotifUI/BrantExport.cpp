// The exporter started from the GUI: its output is read through a pipe, passed on to
// the GUI's own standard error as before, and its progress and its end are shown in the
// status line, where whoever pressed Export is looking.
#include <X11/Intrinsic.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantChildren.h"
#include "Play/MotifUI/BrantControlInternal.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "base/KvChildManager.h"

namespace kestrel {

namespace {

// One running export; freed when the exporter has ended.
struct ExportWatch {
  std::string recording;
  int fd = -1;
  XtInputId input = 0;
  std::string partial;   // output after the last line end
  std::string lastLine;  // the last line that is no progress report: an error says why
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
  ShowStatus(text);
  delete w;
}

}  // namespace

int BrantControl_OpenExportDialogWithFile(const char* path) {
  std::string program = krel_dir + "/bin/krel-exporter";
  std::vector<std::string> args = {program};
  if (path) {
    args.push_back(path);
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
    if (out[0] >= 0) close(out[0]);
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
  fprintf(stderr, "BrantControl_ExportButtonPressed:t1:\n");
  BrantControl_OpenExportDialogWithFile(Bc.currentFile.empty() ? nullptr : Bc.currentFile.c_str());
}

}  // namespace kestrel
