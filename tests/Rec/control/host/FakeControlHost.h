// A fake of the server the recording control runs in (Rec/control/ScribCtrlHost.h), for
// tests that drive the control without an X server: a hand-driven loop clock with its
// timers, no real display, and a log of what the control asked of its host and of the
// extension's senders.
#ifndef KREL_TESTS_REC_CONTROL_HOST_FAKECONTROLHOST_H
#define KREL_TESTS_REC_CONTROL_HOST_FAKECONTROLHOST_H

#include <cstdint>
#include <string>
#include <vector>

namespace krel_test::fakehost {

// Back to a clean host: no timers, the clock at its start, an empty log.
void Reset();
// The loop's clock (microseconds since the epoch).
int64_t Now();
// Timers that are neither run nor removed.
int PendingTimers();
// Runs, in due order, every timer that is due by the clock moved on by usecs
// (timers the run adds included when they are due as well); returns how many ran.
int RunTimers(int64_t usecs = 0);
// The calls the control made of the extension's senders and of the host's
// notifications, one line each ("ForgetGUIHandle", "SoundRecShuttingDown", ...).
const std::vector<std::string>& Calls();

}  // namespace krel_test::fakehost

#endif
