// krel-l3toascii: prints every frame of one recording file as text.
//
//   krel-l3toascii [options] filename
//     --suppress-framenum   no "Frame #" lines
//     --pipelined           read through the player's playback pipeline
//     --help                the usage on standard output, nothing dumped
//
// The last argument is always the file name; every argument, that one included, is
// also compared with the option names. Other options are passed over; a second file
// is refused.
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>

#include <string>

#include "Play/data/KSL4Directory.h"
#include "Utils/krel-l3toascii/L3ToAsciiDump.h"
#ifdef KREL_L3TOASCII_PIPELINED
#include "Utils/krel-l3toascii/L3ToAsciiPipelined.h"
#endif
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "recfile/KvL1.h"

namespace {

// The decompressor of gzip data and of files that name no method.
std::string default_decompression_command;

void usage(FILE* to = stderr) {
  fputs("usage: krel-l3toascii [options] filename\n\t--suppress-framenum: don't show the frame number.\n", to);
}

}  // namespace

int main(int argc, char** argv) {
  // Asked for, the usage is the answer: on standard output, and no file is opened.
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return 0;
    }
  if (argc < 2) {
    fputs("not enough parameters\n", stderr);
    usage();
    return L3ToAscii_ExitUsage;
  }
  default_decompression_command =
      KvUtils_FileExistsAndIsReadable("/bin/gunzip") ? "/bin/gunzip" : "/usr/bin/gunzip";
  bool showFrameNum = true;
  bool pipelined = false;
  const char* otherFile = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--suppress-framenum") == 0) showFrameNum = false;
    if (strcmp(argv[i], "--pipelined") == 0) pipelined = true;
    // Unknown options are passed over; a name that is no option is a file.
    if (argv[i][0] != '-' && i < argc - 1 && !otherFile) otherFile = argv[i];
  }
  const char* filename = argv[argc - 1];
  // One dump is one file: of several, only the last one would be dumped, and the others
  // passed over without a word.
  if (otherFile) {
    fprintf(stderr, "krel-l3toascii: one file at a time: \"%s\" comes before the file to dump; dump each file "
                    "with a call of its own\n",
            otherFile);
    usage();
    return L3ToAscii_ExitUsage;
  }
#ifndef KREL_L3TOASCII_PIPELINED
  if (pipelined) {
    fprintf(stderr, "krel-l3toascii: %s: the pipelined mode needs the player's playback pipeline, "
                    "which this build does not have\n",
            filename);
    return L3ToAscii_ExitFailure;
  }
#endif

  // A motion file still being written ends where the recorder has got to, often inside
  // its compressed stream: the decompressor's "unexpected end of file" would read as
  // damage.
  if (kestrel::layer4::IsStillBeingRecorded(filename)) {
    fprintf(stderr, "krel-l3toascii: \"%s\" is still being recorded: its end is not written yet; dump it once the "
                    "recording has ended\n",
            filename);
    return L3ToAscii_ExitCannotOpen;
  }

  KvError err = nullptr;
  KvChildManager_Init(&err);
  KvError_Release(&err);
  // A pager that quits closes the pipe: that ends the dump without a message.
  KvL1TurnOff_OutputBrokenPipeMessageOnSIGPIPE();
#ifdef KREL_L3TOASCII_PIPELINED
  if (pipelined) return L3ToAscii_DumpPipelined(filename, default_decompression_command, stdout);
#endif

  // Dumps of large recordings are mostly output: write it in big blocks.
  static char outBuffer[1 << 20];
  setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  __fsetlocking(stdout, FSETLOCKING_BYCALLER);
  return L3ToAscii_DumpFile(filename, showFrameNum, default_decompression_command, stdout);
}
