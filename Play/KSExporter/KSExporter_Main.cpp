// krel-exporter: turns one recording into a video through an export method.
#include "Play/KSExporter/KSExporter_Run.h"

int main(int argc, char** argv) { return kestrel::KSExporter_Main(argc, argv); }
