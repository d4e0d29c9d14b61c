// What reaches the motion file besides pictures: cursor hides seen through RECORD, the
// cursor each frame, pacing, sound notifications and unexpected X errors.
#include <gtest/gtest.h>

#include <fstream>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include "Rec/caprec/CapRecTestSupport.h"
#include "Rec/caprec/KSCapRec.h"
#include "Rec/caprec/KSCapRecXRecord.h"

using namespace caprec_test;

namespace {

// Runs the recorder as a child process on a private Xvfb, acts on that display as another client,
// and reads the outcome from the child's messages and the dumps of its files. Args builds the
// command line, the tests wait for a message before each step that depends on it, and MotionDumps
// is read after the recording has stopped. Tests that send cursor requests call Intercepting
// first, because requests made before interception is running are not seen. A few tests use the
// recorder's classes directly in the test process: the intercepted item, its way through a pipe,
// and the X error handler.
std::vector<std::string> Args(std::vector<std::string> extra, const std::string& dir) {
  // --no-sound must stay the first element: the sound tests remove it by erasing begin(). With
  // --auto-quit the program exits by itself once the recording is stopped, so tests need not type
  // quit.
  std::vector<std::string> a = {"--no-sound", "--enable-tty-hotkeys", "--autostart", "--auto-quit",
                                "--width", "40", "--height", "30"};
  a.insert(a.end(), extra.begin(), extra.end());
  a.push_back(dir);
  return a;
}

// A recording may consist of several motion files. Their dumps are joined so that counts and time
// stamps cover all of it.
std::string MotionDumps(const std::string& dir) {
  std::string all;
  for (const std::string& m : ListDir(dir, "mot.")) all += Dump(dir + "/" + m);
  return all;
}

// The interception process asks for the context, which a busy server may enable a
// good while later: requests are seen once the recorder reports one. The window asked about is no area's, so nothing of
// this reaches the recording.
bool Intercepting(const RunningCapRec& run, Display* d) {
  Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  bool seen = false;
  // A pair sent too early is lost, so each round sends a new one, for at most 60 rounds. Waiting
  // for the show, the second request of the pair, means that the hide before it has gone by as
  // well, and each hide is undone at once.
  for (int i = 0; i < 60 && !seen; ++i) {
    XFixesHideCursor(d, probe);
    XFixesShowCursor(d, probe);
    XSync(d, False);
    seen = run.WaitForText("XFixesShowCursor Received: window = " + std::to_string(probe), 1, 1000);
  }
  XDestroyWindow(d, probe);
  XSync(d, False);
  return seen;
}

TEST(CapRecRecord, HiddenCursorGoesIntoTheMotionFileAndEveryLaterKeyFile) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  RunningCapRec run(x.display(), Args({"--maxFps", "400", "--maxCPU", "100"}, dir));
  // The first key file has to exist before the cursor is hidden, as the test later expects it to
  // hold no hide.
  ASSERT_TRUE(krel_test::WaitFor([&] { return !ListDir(dir, "key.").empty(); }, krel_test::kChildWait));
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  ASSERT_TRUE(Intercepting(run, d)) << run.All();
  XFixesHideCursor(d, root);
  XSync(d, False);
  // The message is matched with the root window's ID, because the probes have already produced the
  // same message for their own window.
  ASSERT_TRUE(run.WaitForText("XFixesHideCursor Received: window = " + std::to_string(root)));
  ASSERT_TRUE(krel_test::WaitFor([&] { return ListDir(dir, "key.").size() >= 2; }, 60000));
  XFixesShowCursor(d, root);
  XSync(d, False);
  ASSERT_TRUE(run.WaitForText("XFixesShowCursor Received: window = " + std::to_string(root)));
  // Counted after the show was reported, so that one more key file than this must have appeared
  // after the cursor was visible again. That file is the last one checked below.
  size_t keysWhileHidden = ListDir(dir, "key.").size();
  ASSERT_TRUE(krel_test::WaitFor([&] { return ListDir(dir, "key.").size() >= keysWhileHidden + 1; }, 60000));
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
  XCloseDisplay(d);

  std::string mot = MotionDumps(dir);
  // The dump gives the root window as 0003, not by its X ID. A count of exactly one also shows
  // that the probes' pairs were kept out.
  EXPECT_EQ(RunningCapRec::Count(mot, "XFixesHideCursor: window=0003"), 1) << mot.substr(0, 2000);
  EXPECT_EQ(RunningCapRec::Count(mot, "XFixesShowCursor: window=0003"), 1);
  std::vector<std::string> keys = ListDir(dir, "key.");
  EXPECT_EQ(Dump(dir + "/" + keys.front()).find("XFixesHideCursor"), std::string::npos) << "not hidden yet";
  EXPECT_NE(Dump(dir + "/" + keys[1]).find("XFixesHideCursor: window=0003"), std::string::npos);
  EXPECT_EQ(Dump(dir + "/" + keys.back()).find("XFixesHideCursor"), std::string::npos) << "shown again";
}

TEST(CapRecRecord, DebugModeKeepsTheFirst1024WordsOfALongRequestWithItsFullLength) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  RunningCapRec run(x.display(), Args({"--debug-allx11comm"}, dir));
  // The motion file may carry either name at this point; both tell that the recording is under
  // way.
  ASSERT_TRUE(krel_test::WaitFor([&] { return !ListDir(dir, "_mot.").empty() || !ListDir(dir, "mot.").empty(); },
                                 krel_test::kChildWait));
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(Intercepting(run, d)) << run.All();
  // XDestroyImage frees the pixels too, so they must come from the malloc family. 64 × 64 pixels
  // of 4 bytes are 16384 bytes: far more than the 1024 words kept, but small enough for Xlib to
  // send as a single request.
  XImage* im = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, static_cast<char*>(calloc(64 * 64, 4)), 64,
                            64, 32, 0);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XPutImage(d, DefaultRootWindow(d), gc, im, 0, 0, 0, 0, 64, 64);
  // RECORD hands the requests over in order: once the recorder reports this one, the
  // image request before it is in the motion file. (The probes of Intercepting were
  // reported too, with their window.)
  XFixesHideCursor(d, DefaultRootWindow(d));
  XSync(d, False);
  ASSERT_TRUE(run.WaitForText("XFixesHideCursor Received: window = " + std::to_string(DefaultRootWindow(d))))
      << run.All();
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
  XDestroyImage(im);
  XCloseDisplay(d);
  // PutImage: 6 words of request, 4096 of pixels.
  std::string mot = MotionDumps(dir);
  EXPECT_NE(mot.find("data_len = 4102 (in 4-byte units)"), std::string::npos) << mot.substr(0, 3000);
  EXPECT_NE(mot.find("data ( truncated to 1024 units of 4 byte )"), std::string::npos);
}

TEST(CapRecRecord, ItemsTooShortForACursorRequestAreNone) {
  // Major 138 (XFIXES here), minor 29: the window would be the second word.
  uint32_t words[2];
  // The bytes are laid out as in an X request: major opcode, minor opcode, then the length in
  // 4-byte units, here 2 with its low byte first.
  unsigned char* b = reinterpret_cast<unsigned char*>(words);
  b[0] = 138, b[1] = 29, b[2] = 2, b[3] = 0;
  words[1] = 0x01020304;
  kestrel::KSCapRec_RecordInterceptData item;
  item.fCategory = 1;
  // The stated length stays 2 while the stored words vary, so the answer has to depend on what is
  // really there. With one word stored the minor opcode could be read, but the window could not.
  item.fDataLength = 2;
  uint32_t window = 0;
  for (size_t stored : {0, 1}) {
    item.fData.assign(words, words + stored);
    EXPECT_EQ(item.XFixesCursorRequest(138, &window), 0) << stored;
  }
  item.fData.assign(words, words + 2);
  EXPECT_EQ(item.XFixesCursorRequest(138, &window), 29);
  EXPECT_EQ(window, 0x01020304u);
  item.fClientSwapped = 1;  // the same request from a client of the other byte order
  EXPECT_EQ(item.XFixesCursorRequest(138, &window), 29);
  // The window's bytes 01 02 03 04 are reversed to 04 03 02 01. The minor opcode is a single byte
  // and stays 29 in either order.
  EXPECT_EQ(window, 0x04030201u);
}

TEST(CapRecRecord, InterceptItemsCrossThePipeWhole) {
  KvError err = nullptr;
  KSNonBlockingPipe pipe = KSNonBlockingPipe_OpenPipe(&err);
  ASSERT_NE(pipe, nullptr);
  std::vector<uint32_t> words(2000);
  // Every word gets a different value, so a lost or shifted word would show: word 1023 must be
  // 1023 * 7 = 7161.
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint32_t(i * 7);
  XRecordInterceptData d{};
  d.id_base = 0x400000;
  d.server_time = 77;
  d.client_seq = 12;
  d.category = 1;
  d.data = reinterpret_cast<unsigned char*>(words.data());
  d.data_len = 2000;
  // 1024 is the number of words to keep and {5, 6} the time of receipt, in seconds and
  // microseconds.
  kestrel::KSCapRec_RecordInterceptData sent(&d, 1024, {5, 6});
  sent.WriteToNonBlockingPipe(pipe, &err);
  // This thread is both writer and reader, so the item must be flushed completely before a frame
  // can be expected at the other end.
  KSNonBlockingPipe_FlushAll(pipe, &err);
  ASSERT_EQ(KSNonBlockingPipe_TryGetFrame(pipe, &err), KSNonBlockingPipe_HaveFrame);
  // Preset to 9 so that the 0 checked below can only have come from the pipe. The type word
  // precedes the item, and the caller has to read it before ReadFromNonBlockingPipe.
  uint32_t type = 9;
  KSNonBlockingPipe_Read(pipe, &type, 4, &err);
  kestrel::KSCapRec_RecordInterceptData got;
  ASSERT_TRUE(got.ReadFromNonBlockingPipe(pipe, &err));
  EXPECT_EQ(type, 0u);
  // The full length of 2000 words survives although only 1024 of them were sent, which lets a
  // reader tell that the data was cut.
  EXPECT_EQ(got.fDataLength, 2000u);
  EXPECT_EQ(got.fData.size(), 1024u);
  EXPECT_EQ(got.fData[1023], 1023u * 7);
  EXPECT_EQ(got.fClientSeq, 12u);
  EXPECT_EQ(got.fReceived.tv_usec, 6);
  KSNonBlockingPipe_FinishFrame(pipe, &err);
  KSNonBlockingPipe_Close(pipe, &err);
  KvError_Release(&err);
}

TEST(CapRecCursor, ACursorFrameEachFrameUnlessThePointerIsOnAnotherScreen) {
  krel_test::Xvfb x("320x240x24", {"-screen", "1", "160x120x24"});
  krel_test::TempDir tmp;
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  for (int pointerScreen : {0, 1}) {
    // The pointer is placed before the recorder starts and does not move afterwards, so the cursor
    // frames counted below do not depend on motion.
    XWarpPointer(d, None, RootWindow(d, pointerScreen), 0, 0, 0, 0, 20, 10);
    XSync(d, False);
    const std::string dir = tmp / ("rec" + std::to_string(pointerScreen));
    RunningCapRec run(x.display(), Args({"--display-fps-in-tty", "--screen-num", "0", "--x", "10", "--y", "5"}, dir));
    ASSERT_TRUE(run.WaitForFrames(3)) << run.All();
    ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
    std::string mot = MotionDumps(dir);
    int frames = int(TimeSyncs(mot).size());
    ASSERT_GT(frames, 2);
    if (pointerScreen == 0) {
      // There is one time stamp per picture, so equal counts mean one cursor frame for each.
      EXPECT_EQ(RunningCapRec::Count(mot, "SetARGBCursorPosAndImage: cursor=0005"), frames);
      // The pointer at (20, 10) is 20 - 10 = 10 and 10 - 5 = 5 away from the area's corner at (10,
      // 5).
      EXPECT_NE(mot.find("l3_screenwindow=0003,  x = 10, y = 5"), std::string::npos) << mot.substr(0, 1500);
    } else {
      EXPECT_EQ(mot.find("SetARGBCursorPosAndImage"), std::string::npos);
      EXPECT_EQ(mot.find("MovePointer"), std::string::npos);
    }
  }
  XCloseDisplay(d);
}

TEST(CapRecPacing, FrameRateAndMinimumPauseLimitTheFrames) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    double minGap;  // seconds between frames, never less
    int frames;     // taken before the recording stops
  };
  // 25 frames a second are 0.040 s apart and the pause is 0.5 s; both limits are set slightly
  // lower to allow for jitter. In the second case 1000 frames a second leaves the pause as the
  // effective limit.
  for (const Case& c : std::vector<Case>{{{"--maxFps", "25", "--maxCPU", "100"}, 0.038, 30},
                                         {{"--minPauseMsec", "500", "--maxFps", "1000", "--maxCPU", "100"}, 0.49, 5}}) {
    const std::string dir = tmp / c.args[1];
    RunningCapRec run(x.display(), Args(Concat({"--display-fps-in-tty"}, c.args), dir));
    ASSERT_TRUE(run.WaitForFrames(c.frames)) << run.All();
    ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
    std::vector<double> t = TimeSyncs(MotionDumps(dir));
    // Four time stamps leave two gaps once the first is dropped, so neither the mean nor the
    // median is taken of nothing.
    ASSERT_GE(t.size(), 4u);
    // Frames start at the paced times; a picture's time stamp follows its grab, whose
    // duration varies, so single gaps vary and their mean holds the limit. The first
    // frame's work includes writing the key file and is left out.
    std::vector<double> gaps;
    for (size_t i = 2; i < t.size(); ++i) gaps.push_back(t[i] - t[i - 1]);
    // The gaps add up to the last time minus t[1], so this is their mean. With five time stamps it
    // is (t[4] - t[1]) / 3.
    double mean = (t.back() - t[1]) / double(gaps.size());
    EXPECT_GE(mean, c.minGap) << c.args[0];
    std::sort(gaps.begin(), gaps.end());
    // The upper bound shows that the recorder does not simply crawl: 0.095 s in the first case and
    // 1.225 s in the second. The median is used so that a few slow frames do not fail the test.
    EXPECT_LT(gaps[gaps.size() / 2], c.minGap * 2.5) << c.args[0];
  }
}

TEST(CapRecSound, AMissingSoundRecorderEndsItsSoundAndLeavesThePicturesRecorded) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  std::vector<std::string> args = Args({"--sound"}, dir);
  args.erase(args.begin());  // no --no-sound
  // An installation without auxbin/KSSoundRec.
  RunningCapRec run(x.display(), args, {"KREL_DIR=" + tmp.path()});
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  // Either of two reasons is accepted, so the messages are polled here instead of waiting for one
  // fixed text.
  ASSERT_TRUE(krel_test::WaitFor([&] {
    return run.Err().find("sound recording finished. Reason = 15.") != std::string::npos ||
           run.Err().find("sound recording finished. Reason = 32.") != std::string::npos;
  }, krel_test::kChildWait)) << run.Err();
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
  EXPECT_NE(run.Err().find("starting up sound recording."), std::string::npos);
  EXPECT_FALSE(ListDir(dir, "key.").empty());
  // The end marker shows that the motion file was finished properly in spite of the failed sound.
  EXPECT_NE(MotionDumps(dir).find("EndOfFile:"), std::string::npos);
}

TEST(CapRecSound, SoundFilesLieBesideThePictures) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp, home;
  // ALSA's default device reads silence from a file, unpaced: the recorder gets sound far
  // faster than real time, so the recording is kept short.
  krel_test::WriteFile(home / "in", std::string(22050 * 2 * 20, '\0'));
  // ALSA reads this file from $HOME, which is why the recorder is started with HOME set to the
  // temporary directory. The exclamation mark replaces the default device instead of adding to it,
  // and infile supplies what is captured.
  krel_test::WriteFile(home / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
                                           "  infile \"" + home / "in" + "\"\n  format \"raw\"\n}\n");
  const std::string dir = tmp / "rec";
  std::vector<std::string> args = Args({"--sound", "--sound-no-compression"}, dir);
  args.erase(args.begin());
  RunningCapRec run(x.display(), args, {"HOME=" + home.path()});
  // Stopping is held back until sound recording has started, as otherwise there might be no sound
  // files to find.
  ASSERT_TRUE(run.WaitForText("started sound recording.")) << run.All();
  run.Type("");
  ASSERT_TRUE(run.WaitForText("sound recording finished. Reason = 0.")) << run.All();
  ASSERT_EQ(run.WaitExit(), 0) << run.All();
  ASSERT_TRUE(WaitForFinishedRecording(dir));
  EXPECT_FALSE(ListDir(dir, "sdc.").empty()) << run.All();
  EXPECT_FALSE(ListDir(dir, "sdd.").empty());
  EXPECT_FALSE(ListDir(dir, "key.").empty());
}

TEST(CapRecSound, RetraceLoggerWritesIntoVsyncLogForTheRecording) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  RunningCapRec run(x.display(), Args({"--vsync-logging"}, dir));
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  run.Type("");
  ASSERT_EQ(run.WaitExit(), 0) << run.All();
  // This only shows that the log exists and can be opened; its content is not examined.
  EXPECT_TRUE(std::ifstream(dir + "/vsync.log").good());
  ASSERT_TRUE(WaitForFinishedRecording(dir));
}

TEST(CapRecXErrors, UnexpectedErrorsArePrintedAndTheRecordingGoesOn) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  // Window 42 does not exist: its query fails with an X error, which must not end the program.
  const std::string dir = tmp / "rec";
  // Xlib's default error handler would end the process, so reaching the recording and exiting with
  // 0 shows that another handler is in place.
  RunningCapRec run(x.display(), Args({"--windowId", "42"}, dir));
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  run.Type("");
  ASSERT_EQ(run.WaitExit(), 0) << run.All();
  // The window query starts with GetGeometry, which names the bad ID a drawable.
  EXPECT_NE(run.Err().find("X-Error: BadDrawable"), std::string::npos) << run.Err();
  // 42 is 0x2a, and 14 is the core protocol's opcode for GetGeometry. Core requests have no minor
  // opcode, hence the 0.
  EXPECT_NE(run.Err().find("Resource-id: (xlib_id=0x0000002a), request_code=14, minor_code=0"), std::string::npos)
      << run.Err();
  ASSERT_TRUE(WaitForFinishedRecording(dir));
}

TEST(CapRecXErrors, BadAccessIsOfferedToTheHandlerChainBeforeItIsPrinted) {
  using kestrel::KSCapRecApplication;
  krel_test::Xvfb x("320x240x24");
  // Two connections are needed, as BadAccess arises only when a different client holds the key.
  // Both talk to the same server, so the key code looked up through one is valid for the other.
  Display* holder = XOpenDisplay(x.display().c_str());
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(holder && d);
  KeyCode f10 = XKeysymToKeycode(d, XStringToKeysym("F10"));
  XGrabKey(holder, f10, 0, DefaultRootWindow(holder), True, GrabModeAsync, GrabModeAsync);
  // The first grab must have reached the server before the second connection tries the same key.
  XSync(holder, False);
  auto previous = XSetErrorHandler(KSCapRecApplication::XErrorHandler);
  struct Note : kestrel::CommandR2<bool, Display*, XErrorEvent*> {
    // Returning true marks the error as handled, which keeps it from being printed. The code is
    // noted to prove that the handler was really called.
    bool Do(Display*, XErrorEvent* e) override {
      code = e->error_code;
      return true;
    }
    int code = 0;
  };
  kestrel::Ptr<Note> note(new Note);
  KSCapRecApplication::fXErrorHandlers_BadAccess.push_back(note);
  testing::internal::CaptureStderr();
  XGrabKey(d, f10, 0, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  // X errors arrive asynchronously. The sync makes the server's answer come in while stderr is
  // still being captured.
  XSync(d, False);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "handled by the chain";
  EXPECT_EQ(note->code, BadAccess);
  // The list is static and would outlast this test. Emptying it also sets up the second half,
  // where the same failed grab finds no handler and has to be printed.
  KSCapRecApplication::fXErrorHandlers_BadAccess.clear();
  testing::internal::CaptureStderr();
  XGrabKey(d, f10, 0, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("X-Error: BadAccess"), std::string::npos) << printed;
  EXPECT_NE(printed.find("request_code=33, minor_code=0"), std::string::npos) << printed;
  // The error handler belongs to the whole process, so the earlier one is put back for the tests
  // that follow.
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  XCloseDisplay(holder);
}

}  // namespace
