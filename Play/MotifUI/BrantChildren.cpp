// Starting programs by argument vector (see the header).
#include "Play/MotifUI/BrantChildren.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestrel {

// Launches programs through the child manager and follows them by handle. The handle from
// Brant_StartProgram goes to Brant_ProgramHasEnded, which polls it and sets it to null once the
// child has ended; Brant_WaitForProgram repeats that poll with 20 ms pauses and so blocks its
// thread.
KvChildManager_ChildHandle Brant_StartProgram(const char* what, const std::vector<std::string>& args,
                                              bool ownGroup, int outputFd) {
  if (args.empty()) return nullptr;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Ignored signals stay ignored, as they were for the programs a forked GUI started.
  KvChildManager_Program program = {argv[0], argv.data(), {KvChildManager_Inherit, KvChildManager_Inherit,
                                    KvChildManager_Inherit}, 1, KvChildManager_Watched, ownGroup};
  if (outputFd >= 0) program.fds[1] = program.fds[2] = outputFd;
  KvError err = nullptr;
  KvChildManager_ChildHandle child = nullptr;
  if (KvChildManager_Spawn(&program, &child, &err) < 0) {
    // Kept before the release and the fprintf, either of which may change errno, and put back for
    // the caller.
    const int cause = errno;
    KvError_Release(&err);
    fprintf(stderr, "krel-gui: %s: cannot start \"%s\", errno=%d\n", what, argv[0], cause);
    errno = cause;
    return nullptr;
  }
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
