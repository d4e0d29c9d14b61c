/* The build's identity, printed by the programs' version banners and written into
 * recording file headers. */
#ifndef KREL_BASE_KVBUILDINFO_H
#define KREL_BASE_KVBUILDINFO_H

#ifdef __cplusplus
extern "C" {
#endif

extern const char* const KvReleaseVersion; /* the CMake project's version */
extern const char* const KvReleaseDate;    /* the checkout's commit date, YYYY-MM-DD */
extern const char* const KvBuildDate;      /* when this library was compiled */
extern const char* const KvBuildHost;      /* the host that configured the build */
extern const char* const KvBuildRevision;  /* git describe of the checkout */

#ifdef __cplusplus
}
#endif

#endif
