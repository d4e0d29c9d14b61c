/*
 * Forks a helper process; stdio is flushed first because text still buffered would be copied into
 * the child and could be printed twice.
 */
#include "Rec/caprec/KSCapRecChild.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

#include "base/KvChildManager.h"

namespace kestrel {

pid_t KSCapRec_ForkChild(const char* role) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    KvError err = nullptr;
    KvChildManager_IndicateForkAndBeingChild(role, &err);
    KvError_Release(&err);
  }
  return pid;
}

}  // namespace kestrel
