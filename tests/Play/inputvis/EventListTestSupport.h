// Helpers of the event-list tests: an event list writing into a string stream with the
// time stamps fixed (TZ=UTC), the lines of its output without time stamps, and a view
// model that records what the list asked of it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "Play/inputvis/KSPlayEventList.h"

namespace krel_test {

using kestrel::Ptr;
using kestrel::Time;
using kestrel::TimeDiff;

// Recording times of the tests: seconds plus microseconds after a fixed origin.
inline Time At(double seconds) {
  int64_t us = static_cast<int64_t>(seconds * 1e6 + (seconds >= 0 ? 0.5 : -0.5));
  return Time(1000 + us / 1000000, us % 1000000);
}

// "HH:MM:SS.mmm" is twelve bytes.
constexpr size_t kStampLength = 12;

// The lines of an output with each line's time stamp cut off. Output taken from the
// middle of a run begins with the line feed of its first line; that is not a line.
inline std::vector<std::string> LinesWithoutStamps(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(!text.empty() && text[0] == '\n' ? text.substr(1) : text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.size() >= kStampLength ? line.substr(kStampLength) : line);
  return lines;
}

class EventListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    fList = new kestrel::KSPlayEventList;
    fList->SetViewmodel(Ptr<kestrel::play_eventlist::ViewModel>(
        new kestrel::play_eventlist::OStreamViewmodel(&fOut)));
  }
  std::vector<std::string> Lines() const { return LinesWithoutStamps(fOut.str()); }
  // The output written from now on.
  void Restart() { fOut.str(std::string()); }

  std::ostringstream fOut;
  Ptr<kestrel::KSPlayEventList> fList;
};

// Records the calls a list makes; each Append gives a new handle.
class RecordingViewmodel : public kestrel::play_eventlist::ViewModel {
 public:
  using HandlePtr = kestrel::play_eventlist::HandlePtr;
  HandlePtr Append(std::string text) override {
    fText += text;
    HandlePtr h(new kestrel::play_eventlist::ViewModelEntryHandle);
    fHandles.push_back(h);
    return h;
  }
  void AppendWithoutHandle(std::string text) override { fText += text; }
  void AppendLineFeed() override { fText += '\n'; }
  void DeleteEntriesAtStart(const std::vector<HandlePtr>& handles) override {
    fDeleteCalls.push_back(handles);
  }
  void Clear() override {
    ++fClears;
    fText.clear();
  }
  void EnableVisualUpdates() override { ++fEnables; }
  void DisableVisualUpdates() override { ++fDisables; }
  HandlePtr GetTopVisibleEntry() const override { return fTop; }
  void MakeEntryVisibleOnTop(HandlePtr handle) override { fMadeTop.push_back(handle); }
  bool IsEndVisible() const override { return fEndVisible; }
  void MakeEndVisible() override { ++fMadeEndVisible; }

  std::string fText;
  std::vector<HandlePtr> fHandles;
  std::vector<std::vector<HandlePtr>> fDeleteCalls;
  std::vector<HandlePtr> fMadeTop;
  HandlePtr fTop;
  bool fEndVisible = true;
  int fClears = 0, fEnables = 0, fDisables = 0, fMadeEndVisible = 0;
};

}  // namespace krel_test
