// Runs one of the small tools from the build tree's installation directory, the way a
// calling script would: real process, its output and exit code captured.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace smalltools_test {

struct ToolResult {
  int status = -1;
  std::string out, err;
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// dir is "bin" or "auxbin".
inline std::string ToolPath(const std::string& dir, const std::string& name) {
  return std::string(getenv("KREL_DIR")) + "/" + dir + "/" + name;
}

// env entries are "NAME=value", or "NAME" alone to remove the variable.
inline ToolResult RunTool(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}) {
  ToolResult r;
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  r.status = krel_test::Run(argv, &r.out, &r.err, env);
  return r;
}

}  // namespace smalltools_test
