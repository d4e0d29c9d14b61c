// The embedding interface and the GUI's own customisation of it.
#include "Play/MotifUI/BrantCustomAPI.h"

#include <errno.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"

namespace kestrel {

namespace {

// Lets an embedding program supply a permission check and a hook for the application context, and
// implements the GUI's own use of that interface. BrantCustomAPI_Init opens an optional trace log
// and hands the arguments to BrantCustom_Init, which strips three options and installs both
// callbacks. When BrantCustomAPI_IndicateAppContext runs, the installed hook can watch standard
// input and queue the first showing of the dialog. Input bytes then pass through the parser to the
// same show and close operations an embedder calls. The state is file-level, so the options must
// be parsed before the context is announced.
FILE* gLog = nullptr;
BrantCustomAPI_CheckPermissionProc gPermission = nullptr;
void* gPermissionData = nullptr;
BrantCustomAPI_AppContextProc gAppContextProc = nullptr;
void* gAppContextData = nullptr;
bool gOpenDialog = true, gAskPermission = false, gStdinCommands = false;
BrantCustom_CommandParser gParser;
// Zero means that no input source is registered; StdinCommandCallback tests it before removing the
// source.
XtInputId gStdinInput = 0;

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  if (!gLog) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(gLog, format, ap);
  va_end(ap);
  // Flushing after each message keeps the log complete up to the last call even if the process
  // dies.
  fflush(gLog);
}

void TraceArgs(int argc, char** argv) {
  Trace("\targc=%d\n", argc);
  for (int i = 0; i < argc; ++i) Trace("\targv[%d]=\"%s\"\n", i, argv[i]);
}

void ShowFromParser(int x, int y, int screen) { BrantCustomAPI_ShowDialog(x, y, screen); }
void CloseFromParser() { BrantCustomAPI_CloseDialog(); }

void StdinCommandCallback(XtPointer, int* fd, XtInputId*) {
  char buffer[1024];
  ssize_t n;
  // A signal can interrupt read before a byte arrives; that is no end of input, so the read is
  // repeated.
  do n = read(*fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // End of input or a read error: nothing more will come, so stop watching instead
    // of being called again for ever.
    if (gStdinInput) XtRemoveInput(gStdinInput);
    gStdinInput = 0;
    return;
  }
  // A read may end in the middle of a line. gParser keeps its state between calls, so the next
  // chunk continues the same number.
  gParser.Feed(buffer, (int)n, ShowFromParser, CloseFromParser);
}

int AskPermissionCallback(void*) {
  if (!gAskPermission) return 1;
  return BrantCustom_AskPermission(0, 1);
}

void AppContextCallback(XtAppContext app, void*) {
  if (gStdinCommands) gStdinInput = XtAppAddInput(app, 0, (XtPointer)XtInputReadMask, StdinCommandCallback, nullptr);
  // The work procedure runs once, because it returns True, and only when the event loop has
  // nothing else to do; showing the dialog waits until then.
  if (gOpenDialog)
    XtAppAddWorkProc(app, [](XtPointer) -> Boolean {
      BrantCustomAPI_ShowDialog(100, 100, BrantCustomAPI_GetToplevelScreenNum());
      return True;
    }, nullptr);
}

}  // namespace

// The line "0,100,200" fills values with 0, 100 and 200 and reaches show as x=100, y=200,
// screen=0. Bytes other than digits, commas, 'c' and newline are skipped.
void BrantCustom_CommandParser::Feed(const char* bytes, int count, void (*show)(int, int, int),
                                     void (*closeDialog)()) {
  for (int i = 0; i < count; ++i) {
    char c = bytes[i];
    if (c >= '0' && c <= '9') {
      if (field < 3) {
        long& v = values[field];
        // The test precedes the multiplication: with an INT_MAX of 2147483647, v=214748364 still
        // accepts the digit 7 but not 8, as (2147483647-8)/10 is 214748363.
        if (v > (INT_MAX - (c - '0')) / 10) overflow = true;
        else v = v * 10 + (c - '0');
      }
    } else if (c == ',') {
      // field stops at 3, where further digits are ignored, so values is not indexed past its end.
      if (field < 3) ++field;
    } else if (c == 'c') {
      close = true;
    } else if (c == '\n') {
      if (close) {
        close = false;
        closeDialog();
      } else {
        // A number too large for an int makes the line meaningless: it is dropped.
        if (!overflow) show((int)values[1], (int)values[2], (int)values[0]);
        values[0] = values[1] = values[2] = 0;
        field = 0;
        overflow = false;
      }
    }
  }
}

int BrantCustom_AskPermission(int inFd, int outFd) {
  for (;;) {
    const char question[] = "permission? (y/n)\n";
    if (write(outFd, question, sizeof question - 1) < 0) return 0;
    int answer = -1;
    bool first = true;
    for (;;) {
      char c;
      ssize_t n = read(inFd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // An exhausted input can never say yes.
      if (n <= 0) return answer == 1 ? 1 : 0;
      if (c == '\n') break;
      // Only the first non-blank character of a line counts, so "yes" is taken as y; the rest is
      // read just to reach the newline.
      if (!first) continue;
      if (c == ' ' || c == '\t') continue;
      first = false;
      if (c == 'y' || c == 'Y') answer = 1;
      else if (c == 'n' || c == 'N') answer = 0;
    }
    if (answer >= 0) return answer;
    const char again[] = "please answer 'y' or 'n'.\n";
    if (write(outFd, again, sizeof again - 1) < 0) return 0;
  }
}

void BrantCustomAPI_Init(int* argc, char*** argv) {
  if (FILE* config = fopen("/etc/brant_custom_log", "r")) {
    char word[1025];
    // The width 1024 leaves one byte of word for the terminating NUL; the name ends at the first
    // white space.
    if (fscanf(config, "%1024s", word) == 1) {
      gLog = fopen(word, "w");
      if (!gLog) fprintf(stderr, "krel-gui: error opening brant_custom_log-file \"%s\"\n", word);
    } else {
      fprintf(stderr, "krel-gui: configfile \"/etc/brant_custom_log\" does not contain filename\n");
    }
    fclose(config);
  }
  Trace("BrantCustomAPI_Init:start\n");
  TraceArgs(*argc, *argv);
  BrantCustom_Init(argc, argv);
  Trace("BrantCustomAPI_Init:finished\n");
  TraceArgs(*argc, *argv);
}

void BrantCustomAPI_IndicateAppContext(XtAppContext app) {
  Trace("BrantCustomAPI_IndicateAppContext(appContext=%p)\n", (void*)app);
  if (gAppContextProc) gAppContextProc(app, gAppContextData);
}

void BrantCustomAPI_SetCheckPermissionCallback(BrantCustomAPI_CheckPermissionProc callback,
                                               void* clientData) {
  Trace("BrantCustomAPI_SetCheckPermissionCallback( callback=%p, client_data=%p )\n",
        (void*)callback, clientData);
  gPermission = callback;
  gPermissionData = clientData;
}

void BrantCustomAPI_SetAppContextNotification(BrantCustomAPI_AppContextProc callback,
                                              void* clientData) {
  Trace("BrantCustomAPI_SetAppContextNotification( callback=%p, client_data=%p )\n",
        (void*)callback, clientData);
  gAppContextProc = callback;
  gAppContextData = clientData;
}

int BrantCustomAPI_CheckPermission() {
  Trace("BrantCustomAPI_CheckPermission:start\n");
  // Without a callback, permission is granted.
  int result = gPermission ? gPermission(gPermissionData) : 1;
  Trace("BrantCustomAPI_CheckPermission:result=%s\n", result ? "True" : "False");
  return result;
}

int BrantPerm_HavePermission() { return BrantCustomAPI_CheckPermission(); }

void BrantCustomAPI_ShowDialog(int x, int y, int screenNo) {
  Trace("BrantCustomAPI_ShowDialog(x=%d, y=%d, screenNo=%d)\n", x, y, screenNo);
  BrantControl_ShowDialogByExternalRequest(x, y, screenNo);
}

void BrantCustomAPI_CloseDialog() {
  Trace("BrantCustomAPI_CloseDialog()\n");
  BrantControl_CloseDialogByExternalRequest();
}

Display* BrantCustomAPI_GetDialogDisplay() { return dialogDisplay; }
int BrantCustomAPI_GetToplevelScreenNum() { return toplevelScreenNum; }

void BrantCustom_Init(int* argc, char*** argv) {
  // The program name at index 0 stays. The other arguments slide down over the removed options;
  // kept never passes i, so nothing unread is overwritten.
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* a = (*argv)[i];
    if (strcmp(a, "--dont-open-dialog") == 0) gOpenDialog = false;
    else if (strcmp(a, "--ask-permission") == 0) gAskPermission = true;
    else if (strcmp(a, "--process-stdin-commands") == 0) gStdinCommands = true;
    else (*argv)[kept++] = (*argv)[i];
  }
  // Keeps the null pointer that ends argv by convention behind the shortened list.
  if (*argc > 0) (*argv)[kept] = nullptr;
  *argc = *argc > 0 ? kept : 0;
  BrantCustomAPI_SetCheckPermissionCallback(AskPermissionCallback, nullptr);
  BrantCustomAPI_SetAppContextNotification(AppContextCallback, nullptr);
  // A search path from the user's environment wins; the default applies only when none is set.
  if (!getenv("XUSERFILESEARCHPATH")) {
    std::string path = "./%N.EN:./app-defaults/%N.EN:" + krel_dir + "/share/app-defaults/%N.EN";
    setenv("XUSERFILESEARCHPATH", path.c_str(), 1);
  }
}

}  // namespace kestrel
