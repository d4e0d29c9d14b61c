#include "Play/KSExporter/KSExporter_Capture.h"

namespace kestrel {

void KSExporter_GeneratePlayer_FLV_Install(KvError* err) {}

}  // namespace kestrel
