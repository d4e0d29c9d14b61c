// The exporter's command line: the option scan, the input check and the derivation that
// completes the configuration (KSExporter_Config.h). Each step prints its messages on
// standard error and returns 0 to go on or the exit code the program ends with: 1 for
// bad input, 8 for an unknown internal encoder or capture method.
//
// Command line: krel-exporter [options] recording-directory output-file; options and
// names mix freely, every option may be written with one or two dashes, and an option
// that takes a value takes the next word as it stands, even one beginning with "-".
#pragma once

#include <string>

#include "base/KvError.h"
#include "objects/KSTime.h"

namespace kestrel {

// "h:m:s.frac", "m:s.frac" or "s.frac", the first form whose numbers all read. On
// success writes *out and sets *error to 0; otherwise leaves both alone, so a caller
// that sets *error to 1 first keeps its previous value for a text that does not read.
void KSExporter_ParseDuration(const char* text, TimeDiff* out, int* error);

// Scans argv[1..argc-1]. Unknown options are all reported and then end the scan with 1;
// a malformed size or a value-taking option without its value ends it with 1 at once. "-xml" reads its file
// at once. The strings of argv must outlive the configuration.
int KSExporter_ScanOptions(int argc, char** argv, KvError* err);

// True when the command line asks for the usage ("-help", "-h", or either with two
// dashes, where an option stands: the value of an option is never taken for one); the
// usage text is then printed on standard output. Reads nothing and opens nothing, so a
// user can ask before a display or a recording is at hand.
bool KSExporter_PrintUsageIfAsked(int argc, char** argv);

// The input must be a directory (whose XML side-input files are then read) or a
// readable file (with a warning); the method and the output must be named.
int KSExporter_CheckInput(KvError* err);

// Why the video `output` cannot be written as things are: its directory does not exist
// or is no directory, is read-only or not writable, or its filesystem has no free
// block; empty when nothing is seen to be wrong.
std::string KSExporter_OutputPlaceProblem(const char* output);

// Installation and method paths (the method must exist, and without the internal
// encoder have an encoder script), the internal encoder and capture plug-in, the
// method's defaults and the frame rates. Sets DISPLAY for this process and its children.
int KSExporter_DeriveConfiguration(KvError* err);

}  // namespace kestrel
