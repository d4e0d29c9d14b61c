// Programs that krel-gui starts (the exporter, the nested proxy and what goes with
// it): always an argument vector and exec, never a shell, so a resource value with
// blanks or shell characters stays one argument.
//
// Threads: the GUI's main thread only.
#pragma once

#include <string>
#include <vector>

#include "base/KvChildManager.h"

namespace kestrel {

// Starts argv[0] (searched in PATH when it has no "/") with argv; the child is known
// to the child manager, whose Xt poll reaps it once it ends. `what` names the child in
// the line written to standard error when it cannot be started; null then (errno says
// why). With
// ownGroup the child leads a process group of its own (its id is the child's pid),
// made before it runs, so that all it starts can be ended together; with outputFd >= 0
// its standard output and error go to that descriptor.
KvChildManager_ChildHandle Brant_StartProgram(const char* what, const std::vector<std::string>& argv,
                                              bool ownGroup = false, int outputFd = -1);
// True once the started child has ended (it is reaped then and `*child` becomes null);
// a null child counts as ended.
bool Brant_ProgramHasEnded(KvChildManager_ChildHandle* child);
// Waits until the child has ended.
void Brant_WaitForProgram(KvChildManager_ChildHandle* child);

}  // namespace kestrel
