// Starting programs by argument vector (see the header).
#include "Play/MotifUI/BrantChildren.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestrel {

KvChildManager_ChildHandle Brant_StartProgram(const char* what, const std::vector<std::string>& args,
                                              bool ownGroup, int outputFd) {
  if (args.empty()) return nullptr;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (ownGroup) setpgid(0, 0);
    if (outputFd >= 0) {
      dup2(outputFd, 1);
      dup2(outputFd, 2);
      if (outputFd > 2) close(outputFd);
    }
    KvError err = nullptr;
    KvChildManager_IndicateForkAndBeingChild(what, &err);
    KvChildManager_IndicateBeforeExec(&err);
    execvp(argv[0], argv.data());
    fprintf(stderr, "krel-gui: %s: cannot start \"%s\", errno=%d\n", what, argv[0], errno);
    _exit(127);
  }
  if (pid < 0) return nullptr;
  // Also here, so that the group exists whichever of the two runs first.
  if (ownGroup) setpgid(pid, pid);
  KvError err = nullptr;
  KvChildManager_ChildHandle child = KvChildManager_GetChildHandle(pid, &err);
  KvError_Release(&err);
  return child;
}

bool Brant_ProgramHasEnded(KvChildManager_ChildHandle* child) {
  if (*child && KvChildManager_ForcePoll_OneChild(*child)) *child = nullptr;
  return *child == nullptr;
}

void Brant_WaitForProgram(KvChildManager_ChildHandle* child) {
  while (!Brant_ProgramHasEnded(child)) usleep(20000);
}

}  // namespace kestrel
