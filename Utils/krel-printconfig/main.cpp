// krel-printconfig: reads the configuration of class "Krel" from the X resources of a
// display, as the proxy does, and prints every value; with -method it also prints the
// compress and decompress commands configured for that method. Its line "compression:"
// says which method and command new recordings are compressed with.
//
//   krel-printconfig [-display name] [-method name]... [toolkit options such as -xrm]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/KrelXtConfig.h"
#include "base/KvDisplayOpen.h"

namespace {

void PrintCommand(const char* label, const char* method, char* command) {
  if (command)
    printf("%s.%s: \"%s\"\n", label, method, command);
  else
    printf("%s.%s: (null)\n", label, method);
  free(command);
}

// The method new recordings are compressed with and its command, or why they cannot be.
void PrintCompressionInForce() {
  const char* method = KrelXtConfig.compressMethod;
  if (!KrelXtConfig.compressionOn) {
    printf("compression: none (krel*compressMethod: %s)\n", method ? method : "none");
    return;
  }
  if (char* why = KSXtConfig_WhyCompressionCannotStart(method)) {
    printf("compression: refused: %s\n", why);
    free(why);
    return;
  }
  KvError err = nullptr;
  char* command = KSXtConfig_GetCompressCommandOfMethod(method, &err);
  KvError_Release(&err);
  printf("compression: method \"%s\", command \"%s\"\n", method, command ? command : "");
  free(command);
}

int Usage() {
  fprintf(stderr, "usage: krel-printconfig [-display name] [-method name]... [-xrm resource]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* displayName = nullptr;
  std::vector<const char*> methods;
  // What the toolkit may parse (-xrm and its other standard options) stays in argv.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-display") == 0 || strcmp(argv[i], "-method") == 0) {
      if (i + 1 >= argc) return Usage();
      if (argv[i][1] == 'd')
        displayName = argv[++i];
      else
        methods.push_back(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  Display* display =
      KvUtils_OpenDisplayWithin("krel-printconfig", displayName, KVUTILS_DISPLAY_ANSWER_SECONDS, nullptr);
  if (!display) {
    if (!*XDisplayName(displayName))
      fprintf(stderr, "krel-printconfig: DISPLAY is not set: set it, or name the display with -display\n");
    else
      fprintf(stderr, "krel-printconfig: cannot open display \"%s\"\n", XDisplayName(displayName));
    return 1;
  }
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  KSXtConfig_LoadConfigInNonXtGUI(display, nullptr, 0, &restCount, rest.data());
  if (restCount > 1) {
    fprintf(stderr, "krel-printconfig: unknown argument \"%s\"\n", rest[1]);
    return Usage();
  }
  KSXtConfig_Print(stdout);
  PrintCompressionInForce();
  for (const char* m : methods) {
    KvError err = nullptr;
    PrintCommand("compressCommand", m, KSXtConfig_GetCompressCommandOfMethod(m, &err));
    PrintCommand("decompressCommand", m, KSXtConfig_GetDecompressCommandOfMethod(m, &err));
    if (err) {
      char* text = KvErrorToString(err);
      fprintf(stderr, "krel-printconfig: %s\n", text ? text : "out of memory");
      free(text);
      KvError_Release(&err);
      return 1;
    }
  }
  KSXtConfig_CloseConfigInNonXtGUI();
  return 0;
}
