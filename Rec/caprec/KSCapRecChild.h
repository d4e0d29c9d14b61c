// The children kscaprec forks for the time of a recording (the RECORD interception
// process, the retrace logger) die with it.
#pragma once

#include <sys/types.h>

namespace kestrel {

// fork() after flushing standard output and error; in the child the parent-death signal
// is SIGKILL and the child manager knows it as role. The fork's result.
pid_t KSCapRec_ForkChild(const char* role);

}  // namespace kestrel
