// Temporary recordings left behind by GUIs that ended without cleaning up (killed, or
// crashed while a recording waited to be saved): at start every
// "screenchronicle.<pid>" in the temporary directory whose process is no longer a
// krel-gui is deleted. A running GUI's recording may be the only copy of its user's
// work, so it stays.
#include <dirent.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Play/MotifUI/BrantRecordingSeam.h"
#include "base/KrelXtConfig.h"

namespace kestrel {

namespace {

constexpr char kPrefix[] = "screenchronicle.";

// The process id after the prefix; -1 unless the rest is a decimal number.
long long PidOfName(const std::string& name) {
  std::string digits = name.substr(sizeof kPrefix - 1);
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoll(digits);
}

// True when the process runs a GUI: its command name (the kernel's copy, which the
// process cannot make contain blanks or paths) is krel-gui or the GUI's old name.
bool IsRunningGui(long long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string word;
  if (!comm || !(comm >> word)) return false;
  size_t slash = word.rfind('/');
  if (slash != std::string::npos) word = word.substr(slash + 1);
  return word == "krel-gui" || word == "brant";
}

}  // namespace

void BrantRec_HandleOldTempRecordings() {
  const char* tmp = KrelXtConfig.rec.tmpDir && *KrelXtConfig.rec.tmpDir ? KrelXtConfig.rec.tmpDir : "/var/tmp";
  std::vector<std::string> names;
  if (DIR* d = opendir(tmp)) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  for (const std::string& name : names) {
    long long pid = PidOfName(name);
    if (pid < 0 || IsRunningGui(pid)) continue;
    // What is not a directory of this user (a link, somebody else's) stays.
    KvError err = nullptr;
    BrantRec_DeleteRecordingDir((std::string(tmp) + "/" + name).c_str(), &err);
    KvError_Release(&err);
  }
}

}  // namespace kestrel
