/* The build's identity, printed by the programs' version banners and written into
 * recording file headers. */
#ifndef KREL_BASE_KVBUILDINFO_H
#define KREL_BASE_KVBUILDINFO_H

#ifdef __cplusplus
extern "C" {
#endif

extern const char* const KvReleaseVersion;
extern const char* const KvReleaseDate;
extern const char* const KvBuildDate;     /* when this library was compiled */
extern const char* const KvBuildHost;     /* KREL_BUILD_HOST, else "unknown" */
extern const char* const KvBuildRevision; /* KREL_VCS_DESCRIPTION, else "unknown" */

#ifdef __cplusplus
}
#endif

#endif
