// The event list end to end: xdotool types "ab", Return and clicks button 1 on a real
// display in front of which krel-proxy records with key recording (keycodes included);
// the engine replays the recording, and the lines the event list writes for it come in
// the order they were made.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "InputReplayFixture.h"
#include "Play/inputvis/EventListTestSupport.h"
#include "Play/inputvis/KSPlay_ButtonKeyState.h"

namespace {

class EventListReplay : public inputvis_test::InputReplay {};

TEST_F(EventListReplay, TypedKeysAndAClickBecomeLinesInOrder) {
  const std::string dir = fTmp / "rec";
  ASSERT_NO_FATAL_FAILURE(Record(dir, {{"key", "a", "b", "Return"}, {"click", "1"}}, 3, 2));

  Load(dir);
  kestrel::Ptr<kestrel::KSPlayEventList> list = KvPlayInternalState.fButtonKeyState->GetEventList();
  ASSERT_TRUE(list);
  std::ostringstream out;
  list->SetViewmodel(new kestrel::play_eventlist::OStreamViewmodel(&out));
  KvPlayCtrl_FastForward(&fErr);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil(nullptr, 20));
  list->EnableVisualUpdates();

  if (getenv("KREL_TEST_SHOW_EVENTLIST")) printf("%s\n", out.str().c_str());
  const std::vector<std::string> lines = krel_test::LinesWithoutStamps(out.str());
  const std::regex expected[] = {
      std::regex(R"( : Keyboard Cfg : keycodes: ".+)"),
      std::regex(R"(\+: Keys-Text    : ab)"),
      std::regex(R"( : KeyPress     : <Return>)"),
      std::regex(R"( : ButtonPress  : Left at \(\d+,\d+,screen0\))"),
      std::regex(R"( : ButtonRelease: Left at \(\d+,\d+,screen0\))"),
  };
  size_t next = 0;
  for (const std::string& line : lines)
    if (next < std::size(expected) && std::regex_match(line, expected[next])) ++next;
  EXPECT_EQ(next, std::size(expected)) << out.str();
}

}  // namespace
