// Runs the real krel-l3toascii from the build tree, with TZ=UTC so that dumped times do
// not depend on the machine.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace l3toascii_test {

inline std::string Tool() { return std::string(getenv("KREL_DIR")) + "/bin/krel-l3toascii"; }

struct Dump {
  int status = -1;
  std::string out, err;
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

inline Dump RunTool(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  Dump d;
  std::vector<std::string> argv = {Tool()};
  argv.insert(argv.end(), args.begin(), args.end());
  env.push_back("TZ=UTC");
  d.status = krel_test::Run(argv, &d.out, &d.err, env);
  return d;
}

}  // namespace l3toascii_test
