// The recorded instants of a recording directory, for tests that step the wall clock
// under a recorder: the ids in the file names (picture, sound control, end marker) and
// the sound's sync entries as krel-l3toascii prints them. A replay follows these
// instants, so a picture and a sound that keep to one clock have them all in order and
// inside the recording.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace krel_test {

// "<kind>.<seconds>.<microseconds>.scrib" -> seconds; -1 for another name.
inline double RecordedNameTime(const std::string& name) {
  unsigned long sec = 0, usec = 0;
  char kind[16];
  if (sscanf(name.c_str(), "%15[a-z_].%lu.%lu.scrib", kind, &sec, &usec) != 3) return -1;
  return double(sec) + double(usec) / 1e6;
}

// The sync instants of a sound control file's dump.
inline std::vector<double> SoundSyncTimes(const std::string& dump) {
  std::vector<double> t;
  const std::string key = "timestamp=(";
  for (size_t p = dump.find(key); p != std::string::npos; p = dump.find(key, p + 1))
    t.push_back(strtod(dump.c_str() + p + key.size(), nullptr));
  return t;
}

// What of the recording in dir lies outside it or out of order, empty when nothing
// does: every picture and sound control file's id lies between the first picture
// file's id and the end marker's, and every sound sync entry too, in order, the last
// one no more than soundEndSlack seconds before the end (the sound ran to the end in
// step with the picture). withSound: the recording must have sound control files.
inline std::string RecordedTimesOutOfStep(const std::string& dir, bool withSound, double soundEndSlack = 3) {
  const std::vector<std::string> names = ListDir(dir);
  std::ostringstream out;
  out.precision(17);
  double begin = -1, end = -1;
  std::vector<std::string> sounds;
  for (const std::string& n : names) {
    const double t = RecordedNameTime(n);
    if (n.rfind("mot.", 0) == 0 && begin < 0) begin = t;
    if (n.rfind("end.", 0) == 0) end = t;
    if (n.rfind("sdc.", 0) == 0) sounds.push_back(n);
  }
  if (begin < 0 || end < 0) return "no motion file or no end marker in " + dir;
  if (withSound && sounds.empty()) return "no sound control file in " + dir;
  // Sync entries estimate the capture instant of a count: one may lie a little before
  // the file that holds it was opened.
  const double slack = 0.5;
  for (const std::string& n : names) {
    const double t = RecordedNameTime(n);
    if (t < 0 || (n.rfind("mot.", 0) && n.rfind("key.", 0) && n.rfind("sdc.", 0))) continue;
    if (t < begin - slack || t > end) out << n << " lies outside " << begin << " .. " << end << "\n";
  }
  double last = -1;
  for (const std::string& n : sounds) {
    std::string dump, errors;
    const char* krel = getenv("KREL_DIR");
    Run({std::string(krel ? krel : "") + "/bin/krel-l3toascii", dir + "/" + n}, &dump, &errors, {"TZ=UTC"});
    for (double t : SoundSyncTimes(dump)) {
      if (t < begin - slack || t > end + slack) out << n << ": sync at " << t << " outside " << begin << " .. " << end << "\n";
      if (t < last - slack) out << n << ": sync at " << t << " before the earlier " << last << "\n";
      last = std::max(last, t);
    }
  }
  if (withSound && last < end - soundEndSlack)
    out << "the sound's last sync " << last << " lies more than " << soundEndSlack << " s before the end " << end << "\n";
  return out.str();
}

}  // namespace krel_test
