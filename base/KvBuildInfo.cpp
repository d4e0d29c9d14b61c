// The build's identity (see KvBuildInfo.h). Revision and release date are in the
// file the build generates (KvBuildRevision.c), so that a new commit recompiles
// only that file.
#include "base/KvBuildInfo.h"

extern "C" const char* const KvReleaseVersion = KREL_RELEASE_VERSION;
extern "C" const char* const KvBuildDate = __DATE__ " " __TIME__;
extern "C" const char* const KvBuildHost = KREL_BUILD_HOST;
