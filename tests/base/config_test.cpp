// The configuration read from X resources of a real Xvfb. The record is filled once per
// process, so every load runs in a forked child that prints what it read; resources
// reach the server with xrdb (or xprop), application defaults through XFILESEARCHPATH.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <X11/Shell.h>

#include "base/KrelXtConfig.h"
#include "base/KvPaths.h"
#include "support/TestSupport.h"

namespace {

using krel_test::ReadFile;
using krel_test::Run;
using krel_test::TempDir;
using krel_test::WriteFile;
using krel_test::Xvfb;

// The status is kept in the raw form waitpid delivers. The initial -1 does not decode as a normal
// exit, so a result that was never filled in matches no exit code.
struct ChildResult {
  int status = -1;
  std::string out;
  std::string err;
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first. A child
  // killed by a signal therefore fails the check for every code, 0 included.
  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs fn in a child with its standard output and error captured through files (the
// child may write more than a pipe holds before anyone reads).
ChildResult InChild(const std::function<void()>& fn) {
  // Created before the fork so that both processes know the same paths. The child leaves through
  // _exit, so the destructor of its copy of tmp does not run there and the files are still present
  // when the parent reads them.
  TempDir tmp;
  std::string outPath = tmp / "out", errPath = tmp / "err";
  // Text still buffered at the fork would exist in both processes, and the child's freopen would
  // write its copy out a second time.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    // 99 marks a failed redirection and 98, used by the callers, a display that could not be
    // opened. Neither is 0, so tests that expect a clean exit fail on both.
    if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(99);
    fn();
    fflush(stdout);
    fflush(stderr);
    // _exit runs no exit handlers or static destructors, which belong to the parent's test run. It
    // does not flush stdio either, hence the two explicit flushes before it.
    _exit(0);
  }
  ChildResult r;
  waitpid(pid, &r.status, 0);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

// Splits at newlines without keeping them. A final newline adds no empty line, while empty lines
// in between are kept: "a\n\nb" gives "a", "" and "b", and empty text gives nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The value printed for key ("group.name"), or "<missing>".
std::string ValueOf(const std::string& out, const std::string& key) {
  // The separator ": " is part of the comparison, so "storage.store1" does not match a line for
  // "storage.store10", and the match must begin the line, so "play.lateThreshold" does not find
  // "derived.play.lateThreshold". The first match wins.
  for (const std::string& l : Lines(out))
    if (l.compare(0, key.size() + 2, key + ": ") == 0) return l.substr(key.size() + 2);
  return "<missing>";
}

// text with the line "key: old" replaced by "key: value" (fails the test if absent).
std::string WithLine(const std::string& text, const std::string& key, const std::string& value) {
  // The leading newline ties the key to the start of a line, so "rec.maxLength" cannot match
  // inside a longer key. It also means that a key on the very first line of text is not found.
  std::string marker = "\n" + key + ": ";
  size_t at = text.find(marker);
  // A function that returns a value cannot use ASSERT, so the failure is recorded and the text
  // goes back unchanged.
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return text;
  // The search starts one past at because at itself is the newline that opens the marker. The line
  // must end in a newline, which stays in the text as the first character of the tail.
  size_t end = text.find('\n', at + 1);
  return text.substr(0, at) + marker + value + text.substr(end);
}

// One load and what it must show. The resources text may hold several lines and also serves as the
// trace label. The expected list names only the keys of interest; other printed values are not
// compared.
struct ValueCase {
  const char* resources;
  std::vector<std::pair<const char*, const char*>> expected;  // key, printed value
  // Matched as a part of the error output, so other messages may surround it. The empty string is
  // the strict case: the error output must then be completely empty.
  const char* stderrPart;                                      // "" for none expected
};

// All tests of the fixture share one X server, and the resource database on its root window
// outlives a single test, so SetUp clears it. The home directory belongs to one test. A test sets
// resources, calls Load and compares the child's output through ValueOf or Normalized.
class ConfigTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sXvfb = new Xvfb("1024x768x24"); }
  static void TearDownTestSuite() {
    delete sXvfb;
    sXvfb = nullptr;
  }

  void SetUp() override {
    // Only the directory is made here. As long as no Krel file lies in it, the toolkit finds no
    // application defaults and uses the fallback list; InstallAppDefaults changes that.
    mkdir(AppDefaultsDir().c_str(), 0700);
    SetResources("");
  }

  std::string HomeDir() const { return fHome.path(); }
  std::string AppDefaultsDir() const { return fHome / "app-defaults"; }
  const std::string& display() const { return sXvfb->display(); }

  // Replaces the server's resource database (RESOURCE_MANAGER on the root window).
  void SetResources(const std::string& text) {
    std::string out, err;
    int status;
    if (text.empty()) {
      // Empty text removes the property itself, so the test sees a server on which no resources
      // were ever set.
      status = krel_test::Run({"xrdb", "-display", display(), "-remove"}, &out, &err);
    } else {
      WriteFile(fHome / "resources", text);
      // The -load option replaces the former database, where a merge would let lines of an earlier
      // case leak into the next. With -nocpp the text reaches the server without passing through
      // the C preprocessor.
      status = krel_test::Run({"xrdb", "-nocpp", "-display", display(), "-load", fHome / "resources"}, &out, &err);
    }
    // A fatal failure leaves only this helper. Raised from SetUp it keeps the test body from
    // running; raised from a call in the body it marks the test as failed and the body goes on.
    ASSERT_EQ(status, 0) << err;
  }

  // A Krel application defaults file with this content (none when not called).
  void InstallAppDefaults(const std::string& text) { WriteFile(AppDefaultsDir() + "/Krel", text); }

  // Loads the configuration in a child as the proxy does, prints it, then runs more.
  ChildResult Load(const std::function<void()>& more = {}) {
    // Strings are prepared before the fork and captured by reference, which holds because InChild
    // runs the function before Load returns.
    std::string home = HomeDir();
    std::string search = AppDefaultsDir() + "/%N";
    std::string name = display();
    return InChild([&] {
      // Resources of the account running the tests must not get in. The toolkit would otherwise
      // read a per-host defaults file in the home directory, so HOME points to the temporary one,
      // and the variables naming further resource files are removed below.
      setenv("HOME", home.c_str(), 1);
      // The toolkit replaces %N by the application class, so the file looked up is
      // app-defaults/Krel, the one InstallAppDefaults writes.
      setenv("XFILESEARCHPATH", search.c_str(), 1);
      unsetenv("XUSERFILESEARCHPATH");
      unsetenv("XAPPLRESDIR");
      unsetenv("XENVIRONMENT");
      Display* d = XOpenDisplay(name.c_str());
      if (!d) _exit(98);
      KSXtConfig_LoadConfigInNonXtGUI(d, nullptr, 0, nullptr, nullptr);
      // The record is printed before more runs, so lines that more adds follow it. ValueOf returns
      // the first match, so labels printed by more must differ from the keys of the record.
      KSXtConfig_Print(stdout);
      if (more) more();
    });
  }

  // The printed record with the home directory written as $HOME and the installation
  // directory as $KREL_DIR, as in the golden files.
  std::string Normalized(const std::string& out) const {
    std::string s = out;
    // The search restarts from the beginning after each replacement. It ends because "$HOME" does
    // not contain the path looked for, which presupposes that the path is not empty; the same goes
    // for the installation directory below.
    for (size_t at; (at = s.find(HomeDir())) != std::string::npos;) s.replace(at, HomeDir().size(), "$HOME");
    const std::string krelDir = KSUtils_GetKrelDir();
    for (size_t at; (at = s.find(krelDir)) != std::string::npos;) s.replace(at, krelDir.size(), "$KREL_DIR");
    return s;
  }

  // Reads a checked listing from KREL_TEST_DATA if that is set, else from the golden directory
  // beside this source file. An empty file counts as missing, since comparing against it would say
  // little.
  static std::string Golden(const std::string& name) {
    const char* env = getenv("KREL_TEST_DATA");
    std::string dir = env ? env : std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/'));
    std::string text = ReadFile(dir + "/golden/" + name);
    EXPECT_FALSE(text.empty()) << "no golden file " << dir << "/golden/" << name;
    return text;
  }

  // Runs the cases one after the other, each with a freshly replaced database and a child of its
  // own, so no case depends on the order. A child that does not exit with 0 ends the whole table,
  // as the assertion returns from here.
  void CheckValues(const std::vector<ValueCase>& cases);

  static Xvfb* sXvfb;
  // Holds the home directory, the resource file given to xrdb and the app-defaults directory. Each
  // test gets a new fixture object and with it a new directory.
  TempDir fHome;
};

Xvfb* ConfigTest::sXvfb = nullptr;

// --- Whole record against checked listings -------------------------------------------

TEST_F(ConfigTest, EmptyDatabaseWithoutAppDefaultsGivesFallbackValues) {
  // With neither user resources nor a Krel file, the values come from the fallback list and, where
  // that has no line, from the compiled defaults.
  ChildResult r = Load();
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(Normalized(r.out), Golden("config-fallback.txt"));
  // Every compiled default is a value its resource accepts: nothing to warn of.
  EXPECT_EQ(r.err, "");
}

TEST_F(ConfigTest, EmptyAppDefaultsFileGivesCompiledDefaults) {
  // That the file exists is enough: the toolkit uses the fallback list only when it finds no
  // application defaults file. For example, rec.maxLength is 36000 from the fallback list but 7200
  // as compiled.
  InstallAppDefaults("");
  ChildResult r = Load();
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(Normalized(r.out), Golden("config-compiled.txt"));
  // Without the fallback list the skin is empty, which is no known skin.
  EXPECT_EQ(r.err, "skin \"\" is unknown, fallback to skin \"DurevEZO\"\n");
}

// Runs the same user line over both baselines and compares the complete record, so a line that
// disturbed some other value would show as well.
TEST_F(ConfigTest, OneUserResourceChangesOnlyItsValue) {
  struct Case {
    const char* appDefaults;  // null: no file
    const char* golden;
  } cases[] = {{nullptr, "config-fallback.txt"}, {"", "config-compiled.txt"}};
  // Loosely bound, as users write it: it must still beat the fallback line.
  SetResources("*rec.maxLength: 100\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    // Takes away a file left by a former round, so the cases may stand in any order. Where there
    // is none the call fails, and that is ignored.
    unlink((AppDefaultsDir() + "/Krel").c_str());
    if (c.appDefaults) InstallAppDefaults(c.appDefaults);
    ChildResult r = Load();
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(Normalized(r.out), WithLine(Golden(c.golden), "rec.maxLength", "100"));
  }
}

TEST_F(ConfigTest, AppDefaultsFileReplacesTheFallbackListAndUserResourcesWin) {
  // Both lines name the class Krel, which matches the first level of the resource path. The user's
  // "*rec.maxLength" skips that level and is therefore the less specific entry. The two are
  // different keys in the merged database, so neither replaces the other.
  InstallAppDefaults("Krel*rec.endless: True\nKrel*rec.maxLength: 50\n");
  SetResources("*rec.maxLength: 100\n");
  ChildResult r = Load();
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  // The baseline is the compiled listing although the file has only two lines: its presence
  // switches off the entire fallback list, not just the lines it repeats.
  std::string expected = Golden("config-compiled.txt");
  expected = WithLine(expected, "rec.endless", "True");
  // The user's loose line loses against the application's class-bound one: the
  // toolkit's precedence, not an order of files.
  expected = WithLine(expected, "rec.maxLength", "50");
  EXPECT_EQ(Normalized(r.out), expected);
}

// --- Single values: converters, derived values and their messages ------------------

void ConfigTest::CheckValues(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    // Names the resources in every failure message of this round; without it the failures of a
    // table would all point to the same line.
    SCOPED_TRACE(c.resources);
    SetResources(c.resources);
    ChildResult r = Load();
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    // ValueOf gives "<missing>" for a key that was not printed, so a misspelt key fails here
    // instead of passing unnoticed.
    for (const auto& [key, value] : c.expected) EXPECT_EQ(ValueOf(r.out, key), value) << key;
    if (*c.stderrPart) {
      EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Names are matched in any case, and an unknown one is reported and replaced: "ssh" gives nested
// session 2, the number of "auto", and "jack" gives sound interface 2, that of "alsa". An empty
// access control type takes the fallback without a message. Only the derived number changes; the
// resource keeps its text, so the skin still prints as "Other".
TEST_F(ConfigTest, DerivedValuesAndTheirFallbacks) {
  // The speed factor is 1 + increase/100 and does not go below 1: 50 gives 1.5, while -50 gives 1
  // and not 0.5. Late threshold and cursor redraw time are in milliseconds, so 1234.5678 becomes
  // 1.234568 s after rounding to microseconds, and -2.5 stays negative as -0.002500 s. The proxy
  // timeout is already in seconds.
  CheckValues({
      // access control
      {"*accessControlType: weird\n",
       {{"derived.accessControlKind", "1"}},
       "access control type \"weird\" is unknown, fallback to \"xhost-local\"\n"},
      {"*accessControlType: XAUTH\n", {{"derived.accessControlKind", "0"}}, ""},
      {"*accessControlType: xhost-local\n", {{"derived.accessControlKind", "1"}}, ""},
      {"*accessControlType: None\n", {{"derived.accessControlKind", "2"}}, ""},
      {"*accessControlType:\n", {{"derived.accessControlKind", "1"}}, ""},
      // nested session
      {"*nestedSession: Explicit\n", {{"derived.nestedSessionKind", "1"}}, ""},
      {"*nestedSession: xdmcp\n", {{"derived.nestedSessionKind", "0"}}, ""},
      {"*nestedSession: NONE\n", {{"derived.nestedSessionKind", "3"}}, ""},
      {"*nestedSession: ssh\n",
       {{"derived.nestedSessionKind", "2"}},
       "nested session \"ssh\" is unknown, fallback to session \"auto\"\n"},
      // skin
      {"*skin: Other\n",
       {{"skin", "\"Other\""}, {"derived.skinIndex", "1"}},
       "skin \"Other\" is unknown, fallback to skin \"DurevEZO\"\n"},
      // sound interface
      {"*rec.soundApiName: PAUDIO\n", {{"derived.rec.soundApi", "3"}}, ""},
      {"*rec.soundApiName: oss\n", {{"derived.rec.soundApi", "1"}}, ""},
      {"*rec.soundApiName: jack\n",
       {{"derived.rec.soundApi", "2"}, {"rec.soundApiName", "\"jack\""}},
       "sound-recording-api \"jack\" is unknown, fallback to \"alsa\"\n"},
      // compression: the method name stays as written
      {"*compressMethod: NONE\n", {{"derived.compressionOn", "0"}, {"compressMethod", "\"NONE\""}}, ""},
      {"*compressMethod: bzip2\n", {{"derived.compressionOn", "1"}}, ""},
      // cursor type
      {"*play.cursorType: arrow\n",
       {{"play.showCursor", "False"}, {"derived.play.cursorTypeIndex", "0"}},
       ""},
      {"*play.cursorType: SOFT\n",
       {{"play.showCursor", "True"}, {"derived.play.cursorTypeIndex", "1"}},
       ""},
      {"*play.cursorType: hard\n", {{"derived.play.cursorTypeIndex", "0"}}, ""},
      // late-playback values
      {"*play.lateCorrectionSpeedIncrease: -50\n", {{"derived.play.lateCorrectionSpeedFactor", "1"}}, ""},
      {"*play.lateCorrectionSpeedIncrease: 50\n", {{"derived.play.lateCorrectionSpeedFactor", "1.5"}}, ""},
      {"*play.lateThreshold: 1234.5678\n", {{"derived.play.lateThreshold", "1.234568 s"}}, ""},
      {"*play.minTimeBetweenCursorRedraws: -2.5\n",
       {{"derived.play.minTimeBetweenCursorRedraws", "-0.002500 s"}},
       ""},
      {"*proxy.leanProxyReplyHandlerTimeout_Secs: 0.25\n",
       {{"derived.proxy.leanProxyReplyHandlerTimeout", "0.250000 s"}},
       ""},
  });
}

// A refused value gets the toolkit's warning (and the converter's own message), then
// the toolkit converts the resource's compiled default; the program goes on.
TEST_F(ConfigTest, ConvertersAndRefusedValues) {
  // A refused user line does not bring the fallback line back. "rec.maxLength: abc" ends at the
  // compiled 7200, not at the 36000 of the fallback list, because the user's line had already
  // displaced that one. The popup case also checks that setting RecordingRestarted leaves the type
  // of RecordingStarted at 3.
  CheckValues({
      // key-recording mode, any case, words or digits
      {"*rec.keyboardRecordingMode: ENABLED\n", {{"rec.keyboardRecordingMode", "1"}}, ""},
      {"*rec.keyboardRecordingMode: enabledwithoutkeycode\n", {{"rec.keyboardRecordingMode", "2"}}, ""},
      {"*rec.keyboardRecordingMode: 2\n", {{"rec.keyboardRecordingMode", "2"}}, ""},
      {"*rec.keyboardRecordingMode: maybe\n",
       {{"rec.keyboardRecordingMode", "0"}},
       "illegal keyboard recording mode \"maybe\". \nAllowed values are: \"enabled\", \"disabled\" or "
       "\"enabledWithoutKeycode\".\n"},
      // popup behaviours: type in any case, "none" image in any case
      {"*error_popup_behavior_RecordingRestarted.type: FORCED_VISIBLE\n"
       "*error_popup_behavior_RecordingRestarted.image: NONE\n"
       "*error_popup_behavior_RecordingRestarted.text: Again\n",
       {{"error_popup_behavior_RecordingRestarted.type", "1"},
        {"error_popup_behavior_RecordingRestarted.image", "(null)"},
        {"error_popup_behavior_RecordingRestarted.text", "\"Again\""},
        {"error_popup_behavior_RecordingStarted.type", "3"}},
       ""},
      {"*error_popup_behavior_RecordingStarted.type: sometimes\n",
       {{"error_popup_behavior_RecordingStarted.type", "3"}},
       "illegal popup behavior type \"sometimes\". \nAllowed values are: \"invisible\", "
       "\"forced_visible\", \"visible\" or \"visible_if_visible_before\".\n"},
      {"*rec.maxLength: abc\n",
       {{"rec.maxLength", "7200"}},
       "Cannot convert string \"abc\" to type Int"},
      {"*rec.motionKeyRatio: fast\n",
       {{"rec.motionKeyRatio", "2"}},
       "Cannot convert string \"fast\" to type Float"},
      {"*play.timeWindowForeground: nosuchcolour\n",
       {{"play.timeWindowForeground", "rgb:0000/0000/0000"}},
       "Cannot convert string \"nosuchcolour\" to type KSXColor"},
      {"*playbackEventList.maxHistoryLength: soon\n",
       {{"playbackEventList.maxHistoryLength", "60.000000 s"}},
       "Cannot convert string \"soon\" to type KSTimediff_FromSecs"},
      {"*playbackEventList.keyButtonSuppressMask: -1\n",
       {{"playbackEventList.keyButtonSuppressMask", "0"}},
       "Cannot convert string \"-1\" to type KSCardinal"},
  });
}

// Time values hold 32-bit seconds: the largest are kept whole, larger ones clamped with
// a warning (they once wrapped around to negative times), and what is no finite number
// is refused like any unreadable value.
TEST_F(ConfigTest, TimeValuesBeyondTheirRange) {
  // The limits are symmetrical, 2147483647 and its negative. 3e15 milliseconds are 3e12 seconds
  // and so are clamped. 1e999 does not fit a double and becomes infinite, so it is refused and
  // yields the default of 60 s instead of the upper limit. For the derived values the expected
  // message starts after the number, leaving its written form open.
  CheckValues({
      {"*playbackEventList.maxHistoryLength: 2147483647\n",
       {{"playbackEventList.maxHistoryLength", "2147483647.000000 s"}},
       ""},
      {"*playbackEventList.maxHistoryLength: -2147483647\n",
       {{"playbackEventList.maxHistoryLength", "-2147483647.000000 s"}},
       ""},
      {"*playbackEventList.maxHistoryLength: 3000000000\n",
       {{"playbackEventList.maxHistoryLength", "2147483647.000000 s"}},
       "time value \"3000000000\" is out of range, clamped to 2147483647 s\n"},
      {"*playbackEventList.maxHistoryLength: -1e12\n",
       {{"playbackEventList.maxHistoryLength", "-2147483647.000000 s"}},
       "time value \"-1e12\" is out of range, clamped to -2147483647 s\n"},
      {"*playbackEventList.maxHistoryLength: 1e999\n",
       {{"playbackEventList.maxHistoryLength", "60.000000 s"}},
       "Cannot convert string \"1e999\" to type KSTimediff_FromSecs"},
      {"*playbackEventList.maxHistoryLength: nan\n",
       {{"playbackEventList.maxHistoryLength", "60.000000 s"}},
       "Cannot convert string \"nan\" to type KSTimediff_FromSecs"},
      // Derived from Float resources in milliseconds and seconds.
      {"*play.lateThreshold: 3e15\n",
       {{"derived.play.lateThreshold", "2147483647.000000 s"}},
       "is out of range, clamped to 2147483647 s\n"},
      {"*proxy.leanProxyReplyHandlerTimeout_Secs: -3e9\n",
       {{"derived.proxy.leanProxyReplyHandlerTimeout", "-2147483647.000000 s"}},
       "is out of range, clamped to -2147483647 s\n"},
  });
}

// Colour digits fill the high bits of each 16-bit part: #102030 becomes 1000/2000/3000, not
// 1010/2020/3030. The mask may be written in hexadecimal, 0x30 being 48. The class line for the
// height reaches every native screen, whereas the lines named nativeScreen3 leave screen 4 at its
// width of 2560.
TEST_F(ConfigTest, ColoursEventListScreensAndStorageList) {
  // In the storage cases an empty store0 hides a filled store1, and a missing store1 hides store2.
  // With "*Store: /x", store0 takes the class-wide value and the next entry to receive it ends the
  // list. An entry with a line of its own is kept even if its text is the same, so store2 counts
  // in the second of these cases and the list ends before store3.
  CheckValues({
      // colours: "none" and empty mean unset, anything else is parsed
      {"*play.timeWindowForeground: none\n*play.timeWindowBackground:\n"
       "*error_popup.borderColor: #102030\n",
       {{"play.timeWindowForeground", "unset"},
        {"play.timeWindowBackground", "unset"},
        {"error_popup.borderColor", "rgb:1000/2000/3000"}},
       ""},
      // event list
      {"*playbackEventList.maxHistoryLength: 2.5\n*playbackEventList.keyButtonSuppressMask: 0x30\n"
       "*playbackEventList.maxCharsInCompressedKeyEventsLine: 12\n",
       {{"playbackEventList.maxHistoryLength", "2.500000 s"},
        {"playbackEventList.keyButtonSuppressMask", "48"},
        {"playbackEventList.maxCharsInCompressedKeyEventsLine", "12"}},
       ""},
      // native screens
      {"*nativeScreen3.setResolution: True\n*nativeScreen3.width: 800\n*NativeScreenConfig.height: 600\n",
       {{"nativeScreen3", "setResolution=True width=800 height=600"},
        {"nativeScreen4", "setResolution=False width=2560 height=600"}},
       ""},
      // storage list: ends at the first missing or empty entry
      {"*storage.store0:\n*storage.store1: /b\n", {{"storage.storeCount", "0"}}, ""},
      {"*storage.store0: /a\n*storage.store2: /c\n",
       {{"storage.storeCount", "1"}, {"storage.store0", "\"/a\""}},
       ""},
      // A line for the whole class matches every entry: its value ends the list when
      // it comes again (it once made the list grow for ever).
      {"Krel*Store: /x\n",
       {{"storage.storeCount", "1"}, {"storage.store0", "\"/x\""}},
       "storage list: store1 repeats the class-wide value \"/x\", the list ends before it\n"},
      {"*Store: /x\n*storage.store1: /y\n*storage.store2: /x\n",
       {{"storage.storeCount", "3"}, {"storage.store1", "\"/y\""}, {"storage.store2", "\"/x\""}},
       "storage list: store3 repeats the class-wide value \"/x\", the list ends before it\n"},
      {"*storage.store0: /s0\n*storage.store1: /s1\n*storage.store2: /s2\n*storage.store3: /s3\n"
       "*storage.store4: /s4\n*storage.store5: /s5\n",
       {{"storage.storeCount", "6"}, {"storage.store0", "\"/s0\""}, {"storage.store4", "\"/s4\""},
        {"storage.store5", "\"/s5\""}},
       ""},
  });
}

// Resources exist for a single key, for buttons in general, for a single button and for the whole
// class. The class line gives priority 7 everywhere except Key38, whose own line with 5 is more
// specific.
TEST_F(ConfigTest, KeyAndButtonVisualisation) {
  SetResources(
      "*play_Key38.pointerForeground: red\n"
      "*play_Key38.prio: 5\n"
      "*play_Button.pointerBackground: #00ff00\n"
      "*play_Button3.pointerForeground: none\n"
      "*PlaybackKeyButtonVisualization.prio: 7\n");
  // The record is filled only in the child, so it has to be examined there; in the parent
  // KrelXtConfig stays unloaded. The results travel back as a printed line.
  ChildResult r = Load([&] {
    const KSXtConfig_KeyButtonVisualizationConfig& kb = KrelXtConfig.keyButtonVisualization;
    printf("relevant: %d %d %d %d %d %d\n", KSXtConfig_KeyButtonVisualization_IsRelevant(&kb.keys[38]),
           KSXtConfig_KeyButtonVisualization_IsRelevant(&kb.keys[37]),
           KSXtConfig_KeyButtonVisualization_IsRelevant(&kb.anyButton),
           KSXtConfig_KeyButtonVisualizationColor_IsRelevant(&kb.anyButton.foreground),
           KSXtConfig_KeyButtonVisualizationColor_IsRelevant(&kb.anyButton.background),
           KSXtConfig_KeyButtonVisualization_IsRelevant(nullptr));
  });
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  // The priority of the background is derived from prio and follows it even where no background
  // colour is set.
  EXPECT_EQ(ValueOf(r.out, "play_Key38"),
            "pointerForeground=rgb:ffff/0000/0000 pointerBackground=unset prio=5 foregroundSet=1 "
            "backgroundSet=0 backgroundPrio=5");
  EXPECT_EQ(ValueOf(r.out, "play_Key37"),
            "pointerForeground=unset pointerBackground=unset prio=7 foregroundSet=0 backgroundSet=0 "
            "backgroundPrio=7");
  EXPECT_EQ(ValueOf(r.out, "play_Button"),
            "pointerForeground=unset pointerBackground=rgb:0000/ff00/0000 prio=7 foregroundSet=0 "
            "backgroundSet=1 backgroundPrio=7");
  // Button3 does not take over the green background given to play_Button; the two entries are read
  // separately. Its own "none" counts as no colour.
  EXPECT_EQ(ValueOf(r.out, "play_Button3"),
            "pointerForeground=unset pointerBackground=unset prio=7 foregroundSet=0 backgroundSet=0 "
            "backgroundPrio=7");
  // An entry is relevant once one of its colours is set; a priority alone is not enough, as key 37
  // shows. For the general button the foreground is unset and the background set, which gives 0
  // and 1. A null pointer counts as not relevant.
  EXPECT_EQ(ValueOf(r.out, "relevant"), "1 0 1 0 1 0");
}

TEST_F(ConfigTest, VersionResourcePrintsTheBannerAndExitsZero) {
  SetResources("*showBrantVersion: True\n");
  // This function must not run: loading ends the process once the banner is out. The empty
  // standard output below proves that neither it nor the printing of the record was reached.
  ChildResult r = Load([] { printf("still running\n"); });
  EXPECT_TRUE(r.exitedWith(0)) << r.status;
  // The banner comes before anything uses the record.
  EXPECT_EQ(r.out, "");
  std::string banner = r.err.substr(r.err.find("krel-gui Version"));
  // Searching backwards from position 0 tests whether the text starts with the given words. The
  // version number is spelled out and has to be changed together with that of the program.
  EXPECT_EQ(banner.rfind("krel-gui Version 2.5.31.1 (", 0), 0u) << banner;
  // Only the labels are compared, because date and host differ from build to build.
  EXPECT_NE(banner.find(")\n\nBuildinfo:\n\tBuild-date: "), std::string::npos) << banner;
  EXPECT_NE(banner.find("\n\tBuild-host: "), std::string::npos) << banner;
}

// The GUI's way: its own toolkit application opens the display after Prepare, with
// its dialog's fallback lines installed beside the configuration's.
TEST_F(ConfigTest, GuiApplicationWithItsOwnFallbackLines) {
  // Without a file both fallback lists apply, the GUI's for the time mode and the label, the
  // configuration's for the length of 36000. An empty file switches off both, and all three values
  // are the compiled ones.
  struct Case {
    bool appDefaults;
    const char* timeMode;
    const char* label;
    const char* maxLength;
  } cases[] = {{false, "\"absolute\"", "\"from the GUI\"", "36000"},
               {true, "\"relative\"", "\"files\"", "7200"}};
  SetResources("*compressCommand.bzip2: /nope ; /usr/bin/bzip2 -9\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appDefaults);
    unlink((AppDefaultsDir() + "/Krel").c_str());
    if (c.appDefaults) InstallAppDefaults("");
    std::string home = HomeDir(), search = AppDefaultsDir() + "/%N", name = display();
    ChildResult r = InChild([&] {
      setenv("HOME", home.c_str(), 1);
      setenv("XFILESEARCHPATH", search.c_str(), 1);
      // Static storage keeps the list valid for the rest of the child's life, however long the
      // toolkit holds on to it.
      static const char* const gui[] = {"*play.timeMode: absolute", "*fileListLabelString: from the GUI",
                                        nullptr};
      // The order matters: the toolkit consults the fallback lines of an application context while
      // it opens the display, so the GUI's list must be handed over before Prepare, and Prepare
      // must come before XtOpenDisplay.
      KSXtConfig_SetGuiFallbackResources(gui);
      XtToolkitInitialize();
      XtAppContext app = XtCreateApplicationContext();
      KSXtConfig_Prepare(app);
      // XtOpenDisplay parses the arguments and may change both count and array, so they are
      // writable variables and not literals.
      int argc = 1;
      char arg0[] = "krel-gui";
      char* argv[] = {arg0, nullptr};
      Display* d = XtOpenDisplay(app, name.c_str(), "krel", "Krel", nullptr, 0, &argc, argv);
      if (!d) _exit(98);
      // Name and class repeat those given to XtOpenDisplay. They form the first level of every
      // resource path, so with others the lines for krel or Krel would not match.
      Widget top = XtAppCreateShell("krel", "Krel", applicationShellWidgetClass, d, nullptr, 0);
      KSXtConfig_GetResources(top);
      KSXtConfig_Print(stdout);
      KvError err = nullptr;
      // The caller owns the returned string and frees it. Null is a possible answer, which is why
      // it is replaced before printing; free accepts it.
      char* command = KSXtConfig_GetCompressCommandOfMethod("bzip2", &err);
      printf("c.bzip2: %s\n", command ? command : "(null)");
      free(command);
    });
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(ValueOf(r.out, "play.timeMode"), c.timeMode);
    EXPECT_EQ(ValueOf(r.out, "fileListLabelString"), c.label);
    EXPECT_EQ(ValueOf(r.out, "rec.maxLength"), c.maxLength);
    // The GUI keeps its toolkit application, so commands stay readable.
    EXPECT_EQ(ValueOf(r.out, "c.bzip2"), "/usr/bin/bzip2 -9");
  }
}

// --- Compression commands ---------------------------------------------------------

TEST_F(ConfigTest, CompressCommandsChooseTheFirstAvailableAlternative) {
  // The lines cover a missing first program, a tab between program and argument, two missing
  // programs, and a single command without alternatives. There is no line for lzma in either
  // direction, for compressing with zstd or for decompressing gzip, so those show what is built
  // in.
  SetResources(
      "*compressCommand.bzip2: /nope -9 ; /usr/bin/bzip2 -c\n"
      "*decompressCommand.bzip2: /nope -d;  /usr/bin/bzip2\t-dc  \n"
      "*compressCommand.xz: /nope/one -9 ; /nope/two -9\n"
      "*compressCommand.gzip: /bin/gzip -1\n"
      "*decompressCommand.zstd: /usr/bin/zstd -dq\n");
  // Takes over the string: it is printed and then freed, so the result of a call can be passed in
  // directly.
  auto show = [](const char* label, char* command) {
    printf("%s: %s\n", label, command ? command : "(null)");
    free(command);
  };
  // One error variable goes through all the calls and is printed at the end, where it must still
  // be null. A method without a command is thus answered by null alone, not by an error.
  ChildResult r = Load([&] {
    KvError err = nullptr;
    show("c.bzip2", KSXtConfig_GetCompressCommandOfMethod("bzip2", &err));
    show("d.bzip2", KSXtConfig_GetDecompressCommandOfMethod("bzip2", &err));
    show("c.xz", KSXtConfig_GetCompressCommandOfMethod("xz", &err));
    show("c.gzip", KSXtConfig_GetCompressCommandOfMethod("gzip", &err));
    show("c.lzma", KSXtConfig_GetCompressCommandOfMethod("lzma", &err));
    show("d.lzma", KSXtConfig_GetDecompressCommandOfMethod("lzma", &err));
    show("d.zstd", KSXtConfig_GetDecompressCommandOfMethod("zstd", &err));
    show("d.gzip", KSXtConfig_GetDecompressCommandOfMethod("gzip", &err));
    printf("opened: %d\n", KSXtConfig_IsOpenedForNonXtGUI());
    // Everything after this call is asked without a top-level widget, so no resource can be read
    // any more. The same questions as before show which answers came from resources.
    KSXtConfig_CloseConfigInNonXtGUI();
    printf("closed: %d\n", KSXtConfig_IsOpenedForNonXtGUI());
    // Without the top level only the built-in commands remain; the record stays.
    show("c.bzip2 after close", KSXtConfig_GetCompressCommandOfMethod("bzip2", &err));
    show("c.gzip after close", KSXtConfig_GetCompressCommandOfMethod("gzip", &err));
    show("d.zstd after close", KSXtConfig_GetDecompressCommandOfMethod("zstd", &err));
    show("d.Zstd after close", KSXtConfig_GetDecompressCommandOfMethod("Zstd", &err));
    printf("maxLength after close: %d\n", KrelXtConfig.rec.maxLength);
    printf("error: %d\n", err != nullptr);
  });
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(ValueOf(r.out, "c.bzip2"), "/usr/bin/bzip2 -c");
  EXPECT_EQ(ValueOf(r.out, "d.bzip2"), "/usr/bin/bzip2\t-dc");
  // If no alternative is available, the first one is returned, not null.
  EXPECT_EQ(ValueOf(r.out, "c.xz"), "/nope/one -9");
  EXPECT_EQ(ValueOf(r.out, "c.gzip"), "/bin/gzip -1");
  EXPECT_EQ(ValueOf(r.out, "c.lzma"), "(null)");
  // A method without a decompress command falls back to gunzip, whereas compressing with such a
  // method gives no command at all.
  EXPECT_EQ(ValueOf(r.out, "d.lzma"), "/usr/bin/gunzip");
  // A zstd recording is read by zstd without a resource; a resource still wins.
  EXPECT_EQ(ValueOf(r.out, "d.zstd"), "/usr/bin/zstd -dq");
  EXPECT_EQ(ValueOf(r.out, "d.gzip"), "/usr/bin/gunzip");
  EXPECT_EQ(ValueOf(r.out, "d.zstd after close"), "/usr/bin/zstd -d");
  // The built-in zstd command is found only under the exact lower-case name; "Zstd" is treated
  // like an unknown method and ends at gunzip.
  EXPECT_EQ(ValueOf(r.out, "d.Zstd after close"), "/usr/bin/gunzip");
  EXPECT_EQ(ValueOf(r.out, "opened"), "1");
  EXPECT_EQ(ValueOf(r.out, "closed"), "0");
  EXPECT_EQ(ValueOf(r.out, "c.bzip2 after close"), "(null)");
  EXPECT_EQ(ValueOf(r.out, "c.gzip after close"), "/usr/bin/gzip");
  // 36000 is the value of the fallback list, still in the record after the top level is gone.
  EXPECT_EQ(ValueOf(r.out, "maxLength after close"), "36000");
  EXPECT_EQ(ValueOf(r.out, "error"), "0");
}

// Checks the choice alone, without a display or resources. With ";" in the value each alternative
// is trimmed and its program looked up. If none is found the first one is returned, so " /nope -9
// ; /also/nope " gives "/nope -9". An empty alternative is passed over when a later one exists; a
// lone ";" gives an empty string, not null.
TEST(ConfigChooseCommand, AlternativesAndPrograms) {
  TempDir tmp;
  std::string prog = tmp / "prog";
  WriteFile(prog, "#!/bin/sh\n");
  struct Case {
    std::string value, expected;
  } cases[] = {
      // Without ";" the value is taken as it is, blanks included.
      {"  /nope -9  ", "  /nope -9  "},
      {"/nope -9 ; /usr/bin/bzip2 -c", "/usr/bin/bzip2 -c"},
      {" /nope -9 ; /also/nope ", "/nope -9"},
      // The program ends at the first blank, then at the first tab.
      {"/nope;" + prog + "\t-x -y", prog + "\t-x -y"},
      {"/nope;\t" + prog + " -x\t-y\t", prog + " -x\t-y"},
      // A directory is no program.
      {tmp.path() + " -x ; " + prog, prog},
      {";", ""},
      {"; " + prog, prog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    KvError err = nullptr;
    char* chosen = KSXtConfig_ChooseAvailableCommand(c.value.c_str(), &err);
    // Fatal, because building a std::string from a null pointer in the next line is not allowed.
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(std::string(chosen), c.expected);
    EXPECT_EQ(err, nullptr);
    free(chosen);
  }
}

// The whole name must match: "pulseaudio" and "alsa " with its trailing blank give -1, as do an
// empty and a null name. "pulse" and "paudio" are two names for 3. The fallback to alsa is not
// made here but when the configuration derives its value.
TEST(ConfigSoundApi, NamesInAnyCase) {
  struct Case {
    const char* name;
    int32_t api;
  } cases[] = {{"none", 0},  {"NONE", 0},   {"oss", 1},    {"Oss", 1},  {"alsa", 2},
               {"ALSA", 2},  {"pulse", 3},  {"PAudio", 3}, {"", -1},    {"pulseaudio", -1},
               {"alsa ", -1}, {nullptr, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(KSSoundRec_SoundApiNameToApi(c.name), c.api) << (c.name ? c.name : "(null)");
}

// --- The printing tool, as a user runs it --------------------------------------------

TEST_F(ConfigTest, PrintingToolReadsRootWindowResources) {
  const char* dir = getenv("KREL_DIR");
  std::string tool = std::string(dir ? dir : "") + "/bin/krel-printconfig";
  // The tool is a separate program that need not exist where only the tests were built, so its
  // absence skips the test instead of failing it.
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "krel-printconfig is not built here";
  std::string out, err;
  // Writes the property directly, as 8-bit text, without xrdb reading it first. The tabs after the
  // colons therefore reach the toolkit, which must skip them like blanks.
  ASSERT_EQ(krel_test::Run({"xprop", "-display", display(), "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                 "RESOURCE_MANAGER",
                 "krel.rec.maxLength:\t100\n*compressCommand.bzip2:\t/nope -9 ; /usr/bin/bzip2 -c\n"},
                &out, &err),
            0)
      << err;
  int status = krel_test::Run({tool, "-display", display(), "-method", "bzip2"}, &out, &err,
                   {"HOME=" + HomeDir(), "XFILESEARCHPATH=" + AppDefaultsDir() + "/%N"});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  // The tool prints the whole record and then the compression in force; -method adds the two lines
  // for bzip2. The latter has a resource only for compressing, so its decompress command is the
  // built-in gunzip.
  std::string expected = WithLine(Golden("config-fallback.txt"), "rec.maxLength", "100") +
                         "compression: method \"zstd\", command \"/usr/bin/zstd -1\"\n"
                         "compressCommand.bzip2: \"/usr/bin/bzip2 -c\"\n"
                         "decompressCommand.bzip2: \"/usr/bin/gunzip\"\n";
  EXPECT_EQ(Normalized(out), expected);
  EXPECT_EQ(err, "");

  // Unknown arguments are refused before anything is printed.
  status = krel_test::Run({tool, "-display", display(), "-bogus"}, &out, &err);
  // Exit code 2 sets wrong usage apart from success. The comparison of out relies on Run replacing
  // the text of the call before.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_EQ(out, "");
}

// The line "compression:" says what new recordings are compressed with, or why they
// cannot be: the default, gzip, none, and a method without a command.
TEST_F(ConfigTest, PrintingToolSaysWhichCompressionIsInForce) {
  const char* dir = getenv("KREL_DIR");
  std::string tool = std::string(dir ? dir : "") + "/bin/krel-printconfig";
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "krel-printconfig is not built here";
  // The last case has a misspelt method. It has neither a resource nor a built-in command, so the
  // line names the resources that would help. The tool still prints and exits with 0, as the
  // refusal is part of its report.
  struct Case {
    std::string resources, line;
  } cases[] = {
      {"", "compression: method \"zstd\", command \"/usr/bin/zstd -1\""},
      {"*compressMethod:\tgzip\n", "compression: method \"gzip\", command \"/usr/bin/gzip\""},
      {"*compressMethod:\tzstd\n*compressCommand.zstd:\t/usr/bin/zstd -3\n",
       "compression: method \"zstd\", command \"/usr/bin/zstd -3\""},
      {"*compressMethod:\tnone\n", "compression: none (krel*compressMethod: none)"},
      {"*compressMethod:\tzsdt\n",
       "compression: refused: the compression method \"zsdt\" has no compress command: set the resource "
       "krel*compressCommand.zsdt, or krel*compressMethod to zstd, gzip or none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources);
    std::string out, err;
    // The extra line keeps the property from being empty in the first case, where no compression
    // resource is set.
    ASSERT_EQ(krel_test::Run({"xprop", "-display", display(), "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                              "RESOURCE_MANAGER", c.resources + "krel.rec.maxLength:\t100\n"},
                             &out, &err),
              0)
        << err;
    int status = krel_test::Run({tool, "-display", display()}, &out, &err,
                                {"HOME=" + HomeDir(), "XFILESEARCHPATH=" + AppDefaultsDir() + "/%N"});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    // The newlines on both sides demand a complete line, so "/usr/bin/zstd -1" would not pass for
    // "/usr/bin/zstd -19". On failure only the output from the last derived value on is shown, not
    // the whole record.
    EXPECT_NE(out.find("\n" + c.line + "\n"), std::string::npos) << out.substr(out.rfind("derived."));
  }
}

}  // namespace
