// Linked into every test program: the checks of written preconditions (KSAssert) run
// in the tests as they do in a program's main, with the settings krel_add_tests puts
// into the environment (enabled, and a violated check aborts).
#include "base/KvAssert.h"

namespace {

const bool gAssertsInitialised = (KSAssert_Init(), true);

}  // namespace
