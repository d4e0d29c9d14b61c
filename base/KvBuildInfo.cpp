// The build's identity (see KvBuildInfo.h).
#include "base/KvBuildInfo.h"

// Stand-in until the build writes its identity: the release values are fixed here.
extern "C" const char* const KvReleaseVersion = "2.5.31.1";
extern "C" const char* const KvReleaseDate = "2026-12-16";
extern "C" const char* const KvBuildDate = __DATE__ " " __TIME__;
#ifdef KREL_BUILD_HOST
extern "C" const char* const KvBuildHost = KREL_BUILD_HOST;
#else
extern "C" const char* const KvBuildHost = "unknown";
#endif
#ifdef KREL_VCS_DESCRIPTION
extern "C" const char* const KvBuildRevision = KREL_VCS_DESCRIPTION;
#else
extern "C" const char* const KvBuildRevision = "unknown";
#endif
