/* The server's pipe children (xkbcomp and the like), kept in the process's
 * child table like every other child of the proxy. */
#ifndef KREL_PROXY_POPEN_H
#define KREL_PROXY_POPEN_H

/* Mode "r" or "w" exactly; null without a command or on a failed pipe or
 * fork. The server's signals stay blocked until the matching KSDDX_Pclose. */
void* KSDDX_Popen(const char* command, const char* mode);
/* The child's exit code; -1 for a stream KSDDX_Popen did not return or a
 * child that did not exit normally. */
int KSDDX_Pclose(void* stream);

#endif
