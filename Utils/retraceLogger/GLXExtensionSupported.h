/* Whether an OpenGL extension name stands in an extension string as a whole word. */
#ifndef KREL_UTILS_RETRACELOGGER_GLXEXTENSIONSUPPORTED_H
#define KREL_UTILS_RETRACELOGGER_GLXEXTENSIONSUPPORTED_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when name occurs in the space-separated list extensions at its start or after a
 * space, followed by a space or the end; 0 otherwise (also for a null list, or a name
 * that is empty or holds a space). "GLX_SGI_video_sync_x" is no GLX_SGI_video_sync, and
 * an occurrence inside a longer name does not hide a later whole one. */
int GLXExtensionSupported(const char* extensions, const char* name);

#ifdef __cplusplus
}
#endif

#endif
