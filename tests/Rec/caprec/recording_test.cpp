// Recording directories written by kscaprec, read back with krel-l3toascii.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>

#include "Rec/caprec/CapRecTestSupport.h"
#include "support/RecordedTimes.h"
#include "support/SoundTestSupport.h"
#include "xshared/KSImgCompress.h"

using namespace caprec_test;

namespace {

std::vector<std::string> Args(std::vector<std::string> extra, const std::string& dir) {
  std::vector<std::string> a = {"--no-sound", "--enable-tty-hotkeys", "--autostart", "--auto-quit"};
  a.insert(a.end(), extra.begin(), extra.end());
  a.push_back(dir);
  return a;
}

// Every file of the directory must dump to its last frame.
void ExpectEveryFileDumpsToItsEnd(const std::string& dir) {
  for (const std::string& name : ListDir(dir)) {
    if (name.rfind("key.", 0) && name.rfind("mot.", 0) && name.rfind("twp.", 0)) continue;
    std::string dump = Dump(dir + "/" + name);
    EXPECT_NE(dump.find("EndOfFile:"), std::string::npos) << name << "\n" << dump.substr(0, 2000);
  }
}

TEST(CapRecFiles, KeyFilesEvery200FramesWithTheirMotionFilesAndOneEmptyEndFile) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  RunningCapRec run(x.display(), Args({"--width", "32", "--height", "24", "--maxFps", "1000", "--maxCPU", "100"}, dir));
  ASSERT_TRUE(krel_test::WaitFor([&] { return ListDir(dir, "key.").size() >= 3; }, 60000)) << run.All();
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();

  std::vector<std::string> keys = ListDir(dir, "key."), mots = ListDir(dir, "mot.");
  ASSERT_GE(keys.size(), 3u);
  ASSERT_EQ(mots.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(FileId(keys[i]), FileId(mots[i]));
  // Every full motion file holds exactly one key-frame interval of frames.
  for (size_t i = 0; i + 1 < mots.size(); ++i) {
    std::string dump = Dump(dir + "/" + mots[i]);
    EXPECT_EQ(TimeSyncs(dump).size(), 200u) << mots[i];
    EXPECT_NE(dump.find("MagicCookie: \"ScreenChronicle\"\nFormatVersion: \"1.0\""), std::string::npos);
    EXPECT_NE(dump.find("StartOfCompressedData: method=\"zstd\""), std::string::npos);
  }
  std::vector<std::string> ends = ListDir(dir, "end.");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(krel_test::ReadFile(dir + "/" + ends[0]), "");
  EXPECT_TRUE(ListDir(dir, "twp.").empty()) << "no pause, no time-warp file";
  EXPECT_TRUE(ListDir(dir, "img.").empty()) << "an unchanged screen writes no image";
  ExpectEveryFileDumpsToItsEnd(dir);
}

TEST(CapRecFiles, APauseWritesATimewarpIntoTheMotionAndTheTimewarpFile) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  RunningCapRec run(x.display(), Args({"--width", "32", "--height", "24"}, dir));
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  run.Type("pause");
  ASSERT_TRUE(run.WaitForText("recording paused."));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  run.Type("resume");
  ASSERT_TRUE(run.WaitForText("recording resumed."));
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();

  std::vector<std::string> keys = ListDir(dir, "key."), twps = ListDir(dir, "twp.");
  ASSERT_EQ(twps.size(), 1u);
  EXPECT_EQ(FileId(twps[0]), FileId(keys[0]));
  for (const std::string& f : {ListDir(dir, "mot.")[0], twps[0]}) {
    std::string dump = Dump(dir + "/" + f);
    size_t p = dump.find("Timewarp:\n\tfrom: ");
    ASSERT_NE(p, std::string::npos) << f;
    double from = std::stod(dump.substr(dump.find(" = ", p) + 3));
    size_t to = dump.find("\tto: ", p);
    double until = std::stod(dump.substr(dump.find(" = ", to) + 3));
    EXPECT_GE(until - from, 2.9) << f;
  }
  ExpectEveryFileDumpsToItsEnd(dir);
}

TEST(CapRecFiles, TwoScreenKeyFileNamesEachAreaAsAScreen) {
  krel_test::Xvfb x("320x240x24", {"-screen", "1", "160x120x24"});
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  const std::string marker = tmp / "compressor-ran";
  const std::string gzip = tmp / "mygzip";
  krel_test::WriteFile(gzip, "#!/bin/sh\ntouch '" + marker + "'\nexec gzip \"$@\"\n");
  chmod(gzip.c_str(), 0755);
  RunningCapRec run(x.display(), Args({"--fullscreen"}, dir), {"KREL_GZIP=" + gzip});
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
  EXPECT_TRUE(std::ifstream(marker).good()) << "KREL_GZIP's program compresses";

  std::string key = Dump(dir + "/" + ListDir(dir, "key.")[0]);
  EXPECT_NE(key.find("ScreenDimensions: screenDimsCount = 2\n\tscreen = 0, width = 320, height = 240\n"
                     "\tscreen = 1, width = 160, height = 120"),
            std::string::npos)
      << key.substr(0, 3000);
  EXPECT_NE(key.find("StartOfCompressedData: method=\"gzip\""), std::string::npos);
  // Area 0: root 2, window 3, colormap 4, cursor 5, visual 2, GCs 2 and 3; area 1: 6..9, 3, 4 and 5.
  for (const char* frame :
       {"RootWindow: window=0002, screen_number=0", "CreateWindow: window=0003, type=screen     , screen=0000\n\tparent=0002",
        "CreateColormap: colormap=0004, window=0003, visual=0002", "CreateARGBCursor: cursor=5",
        "RootWindow: window=0006, screen_number=1", "CreateWindow: window=0007, type=screen     , screen=0001\n\tparent=0006",
        "CreateColormap: colormap=0008, window=0007, visual=0003", "CreateARGBCursor: cursor=9",
        "CreateGC: gc=0002, drawable=0003", "CreateGC: gc=0003, drawable=0003\n\tvaluemask = 0x00000001\n\tfunction = 0x06",
        "CreateGC: gc=0004, drawable=0007", "CreateGC: gc=0005, drawable=0007",
        "CreateAndPutImage: visual=0003, drawable=0007, gc=0004"})
    EXPECT_NE(key.find(frame), std::string::npos) << frame;
  ExpectEveryFileDumpsToItsEnd(dir);
}

TEST(CapRecFiles, AChangedAreaWritesOneCodecImageCutToTheChange) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  RunningCapRec run(x.display(), Args({"--x", "0", "--y", "0", "--width", "100", "--height", "80"}, dir));
  // The first picture is grabbed before the key file is opened: draw after that.
  ASSERT_TRUE(krel_test::WaitFor([&] { return !ListDir(dir, "key.").empty() || !ListDir(dir, "_key.").empty(); },
                                 krel_test::kChildWait));
  // A 10x10 white square at (20, 30) of the root.
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, WhitePixel(d, 0));
  XFillRectangle(d, DefaultRootWindow(d), gc, 20, 30, 10, 10);
  XSync(d, False);
  ASSERT_TRUE(krel_test::WaitFor([&] { return !ListDir(dir, "img.").empty(); }, krel_test::kChildWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
  XCloseDisplay(d);

  // Unchanged frames use up numbers too, so the number tells the frame of the change.
  std::vector<std::string> images = ListDir(dir, "img.");
  ASSERT_EQ(images.size(), 1u) << "one change, one image";
  const std::string imageId = "imageid=" + images[0].substr(4, images[0].find(".0.scrib") - 4);
  std::string mot = Dump(dir + "/" + ListDir(dir, "mot.")[0]);
  size_t p = mot.find("CreateAndPutImage_KsImgCompress");
  ASSERT_NE(p, std::string::npos) << mot.substr(0, 3000);
  // Cut to the square, drawn with the XOR GC at its place in the area.
  std::string frame = mot.substr(p, 300);
  for (const std::string& field :
       {std::string("drawable=0003"), std::string("gc=0003"), imageId, std::string("width=10"),
        std::string("height=10"), std::string("dest_x=20"), std::string("dest_y=30")})
    EXPECT_NE(frame.find(field), std::string::npos) << field << "\n" << frame;
}

// The key file's picture with every difference image XORed on in order.
XImage* Replay(const std::string& dir, int width, int height) {
  XImage* picture = KSImgCompress_CreateImageWithoutDisplay(24, width, height, KSImgCompress_HostByteOrder());
  std::string key = Dump(dir + "/" + ListDir(dir, "key.")[0]);
  size_t p = key.find("\tdata=\n", key.find("CreateAndPutImage: "));
  std::istringstream hex(key.substr(p + 7));
  std::vector<unsigned char> bytes;
  std::string word;
  while (hex >> word && word.size() == 2 && isxdigit(word[0])) bytes.push_back((unsigned char)std::stoul(word, nullptr, 16));
  EXPECT_EQ(bytes.size(), size_t(width) * 4 * height);
  memcpy(picture->data, bytes.data(), std::min(bytes.size(), size_t(picture->bytes_per_line) * height));
  std::regex frame(R"(imageid=(\d+)\n\twidth=(\d+), height=(\d+), depth=24\n\tdest_x=(-?\d+), dest_y=(-?\d+))");
  for (const std::string& m : ListDir(dir, "mot.")) {
    std::string mot = Dump(dir + "/" + m);
    for (std::sregex_iterator it(mot.begin(), mot.end(), frame), end; it != end; ++it) {
      KvError err = nullptr;
      XImage* diff = KSImgCompress_DecompressFromFile(nullptr, nullptr,
                                                      (dir + "/img." + (*it)[1].str() + ".0.scrib").c_str(), &err);
      KvError_Release(&err);
      if (!diff) {
        ADD_FAILURE() << "image " << (*it)[1];
        continue;
      }
      int dx = std::stoi((*it)[4]), dy = std::stoi((*it)[5]);
      EXPECT_EQ(diff->width, std::stoi((*it)[2]));
      for (int y = 0; y < diff->height; ++y)
        for (int x = 0; x < diff->width; ++x)
          XPutPixel(picture, dx + x, dy + y, XGetPixel(picture, dx + x, dy + y) ^ XGetPixel(diff, x, y));
      XDestroyImage(diff);
    }
  }
  return picture;
}

TEST(CapRecFiles, KeyPictureAndDifferencesGiveTheLastPictureOfTheScreen) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  const int ax = 10, ay = 10, aw = 120, ah = 90;
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, 0x336699);
  XFillRectangle(d, root, gc, 0, 0, 80, 60);  // in the key picture
  XSync(d, False);
  RunningCapRec run(x.display(), Args({"--display-fps-in-tty", "--x", "10", "--y", "10", "--width", "120", "--height",
                                       "90", "--maxFps", "50"},
                                      dir));
  ASSERT_TRUE(krel_test::WaitFor([&] { return !ListDir(dir, "key.").empty() || !ListDir(dir, "_key.").empty(); },
                                 krel_test::kChildWait));
  // Frames are counted once they are written: the second frame after a drawing has
  // grabbed it whole.
  auto frames = [&] { return RunningCapRec::Count(run.Err(), "fps = "); };
  for (int i = 0; i < 12; ++i) {
    XSetForeground(d, gc, 0x010203u * (i * 17 + 5));
    XFillRectangle(d, root, gc, 5 + i * 9, 3 + i * 6, 30, 25);  // partly outside the area too
    XSync(d, False);
    // Every third drawing waits for its frames: the changes come in several frames, and
    // the others share theirs.
    if (i % 3 == 2) ASSERT_TRUE(run.WaitForFrames(frames() + 2)) << run.All();
  }
  XImage* truth = XGetImage(d, root, ax, ay, aw, ah, AllPlanes, ZPixmap);
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
  ASSERT_GT(ListDir(dir, "img.").size(), 3u) << "the changes came in several frames";
  XImage* replayed = Replay(dir, aw, ah);
  int wrong = 0;
  for (int y = 0; y < ah; ++y)
    for (int x = 0; x < aw; ++x)
      if ((XGetPixel(replayed, x, y) & 0xffffff) != (XGetPixel(truth, x, y) & 0xffffff)) ++wrong;
  EXPECT_EQ(wrong, 0);
  XDestroyImage(replayed);
  XDestroyImage(truth);
  XFreeGC(d, gc);
  XCloseDisplay(d);
}

// A recording that could not be written is no finished recording: exit 1, also without
// --auto-quit (nobody is to wait for a quit after it), and the command for finished
// recordings does not run. The program checks its directory at the start (a bad one is
// refused there: startup_test.cpp); this one became a file after that, before Record.
TEST(CapRecFiles, ADirectoryThatCannotBeWrittenFailsTheRecordingWithAMessage) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string ran = tmp / "ran";
  for (bool autoQuit : {true, false}) {
    SCOPED_TRACE(autoQuit ? "with --auto-quit" : "without --auto-quit");
    const std::string dir = tmp / (autoQuit ? "a" : "b");
    mkdir(dir.c_str(), 0755);
    std::vector<std::string> args = Args({"--width", "40", "--height", "30", "--execute-on-finished-rec",
                                          "touch '" + ran + "'"},
                                         dir);
    args.erase(std::find(args.begin(), args.end(), "--autostart"));
    if (!autoQuit) args.erase(std::find(args.begin(), args.end(), "--auto-quit"));
    RunningCapRec run(x.display(), args);
    ASSERT_TRUE(run.WaitForText("(start recording)")) << run.All();
    rmdir(dir.c_str());
    krel_test::WriteFile(dir, "not a directory");
    run.Type("rec");
    EXPECT_EQ(run.WaitExit(), 1) << run.All();
    EXPECT_NE(run.Err().find("Couldn't open file \"" + dir + "/key."), std::string::npos) << run.Err();
    EXPECT_NE(run.Err().find("for writing.\nReason: "), std::string::npos) << run.Err();
    EXPECT_EQ(RunningCapRec::Count(run.Err(), "Couldn't open file"), 1) << "told once\n" << run.Err();
    EXPECT_NE(run.Out().find("video recording failed."), std::string::npos) << run.Out();
    EXPECT_EQ(run.Out().find("video recording finished."), std::string::npos);
  }
  EXPECT_FALSE(std::ifstream(ran).good()) << "the finished-command ran";
}

// A directory that holds a recording already (of either recorder, finished or still
// being written) is refused before anything is written, as krel-proxy refuses it: the
// recording there stays whole and the new one is not hidden behind it.
TEST(CapRecFiles, ADirectoryHoldingARecordingIsRefusedAndLeftAsItWas) {
  krel_test::Xvfb x("320x240x24");
  const std::vector<std::vector<std::string>> held = {
      {"key.1700000000.000001.scrib", "mot.1700000000.000001.scrib", "end.1700000009.000001.scrib"},
      {"gly.0.1.scrib"},
      {"_mot.1700000000.000001.scrib"},
  };
  for (const auto& files : held) {
    SCOPED_TRACE(files.back());
    krel_test::TempDir tmp;
    const std::string dir = tmp / "rec";
    mkdir(dir.c_str(), 0777);
    for (const auto& name : files) krel_test::WriteFile(dir + "/" + name, "old " + name);
    RunningCapRec run(x.display(), Args({"--width", "40", "--height", "30"}, dir));
    EXPECT_EQ(run.WaitExit(), 1) << run.All();
    EXPECT_NE(run.Err().find("kscaprec: " + dir + " already holds a recording ("), std::string::npos)
        << run.All();
    EXPECT_EQ(run.Out().find("recording.\n"), std::string::npos) << run.Out();
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ListDir(dir), sorted);
    for (const auto& name : files) EXPECT_EQ(krel_test::ReadFile(dir + "/" + name), "old " + name);
  }
}

// Ctrl-C and its kin, and the SIGTERM of a logout, stop the recording as the stop button
// does: the frame in progress is written whole, every file ends, the end marker is there,
// the program ends with 0.
TEST(CapRecFiles, StopSignalsEndTheRecordingCleanly) {
  krel_test::Xvfb x("320x240x24");
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    krel_test::TempDir tmp;
    const std::string dir = tmp / "rec";
    // Without --auto-quit: the signal also ends the program.
    RunningCapRec run(x.display(), {"--no-sound", "--autostart", "--width", "64", "--height", "48", "--maxFps",
                                    "1000", "--maxCPU", "100", dir});
    ASSERT_TRUE(run.WaitForText("recording.\n")) << run.All();
    ASSERT_TRUE(krel_test::WaitFor([&] { return !ListDir(dir, "_mot.").empty() || !ListDir(dir, "mot.").empty(); },
                                   krel_test::kChildWait));
    // To the program and every child it has (compressors, file writers).
    krel_test::SignalTree(run.pid(), signal);
    EXPECT_EQ(run.WaitExit(), 0) << strsignal(signal) << "\n" << run.All();
    EXPECT_TRUE(WaitForFinishedRecording(dir)) << strsignal(signal) << ::testing::PrintToString(ListDir(dir));
    ExpectEveryFileDumpsToItsEnd(dir);
  }
  // After a recording stopped otherwise, Ctrl-C ends the waiting program as before.
  krel_test::TempDir tmp;
  RunningCapRec run(x.display(), {"--no-sound", "--autostart", "--enable-tty-hotkeys", "--width", "32", "--height",
                                  "24", tmp / "rec"});
  ASSERT_TRUE(run.WaitForText("recording.\n")) << run.All();
  run.Type("");
  ASSERT_TRUE(run.WaitForText("To exit the program")) << run.All();
  kill(run.pid(), SIGINT);
  run.WaitExit(10000);
  EXPECT_EQ(run.pid(), -1) << "still running after SIGINT";
}

// The wall clock steps back an hour in the middle of a recording with sound (an NTP
// step, a resume from suspend); libfaketime moves only the wall clock, as such a step
// does, in kscaprec and in the sound recorder it execs. The frame times, file ids, the
// end marker and the sound's sync entries all go on forward from one start: the sound
// runs to the end of the picture, in step with it.
TEST(CapRecFiles, AWallClockStepBackLeavesPictureAndSoundInStep) {
  const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (access(faketime.c_str(), R_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  krel_test::Xvfb x("320x240x24");
  krel_test::PulseDaemon pulse;
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec", clock = tmp / "clock";
  krel_test::WriteFile(clock, "+0\n");
  const char* inherited = getenv("ASAN_OPTIONS");
  std::vector<std::string> env = {"LD_PRELOAD=" + faketime, "FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_NO_CACHE=1",
                                  "FAKETIME_DONT_FAKE_MONOTONIC=1",
                                  "ASAN_OPTIONS=" + std::string(inherited ? inherited : "") + ":verify_asan_link_order=0"};
  for (const std::string& e : pulse.Env()) env.push_back(e);
  RunningCapRec run(x.display(),
                    {"--sound", "--sound-rec-api", "Pulse", "--sound-no-compression", "--display-fps-in-tty",
                     "--enable-tty-hotkeys", "--autostart", "--auto-quit", "--width", "32", "--height", "24",
                     "--maxFps", "50", dir},
                    env);
  ASSERT_TRUE(run.WaitForText("recording.\n")) << run.All();
  ASSERT_TRUE(krel_test::WaitFor([&] { return !ListDir(dir, "_sdc.").empty() || !ListDir(dir, "sdc.").empty(); }, krel_test::kChildWait))
      << "no sound recorded\n" << run.All();
  ASSERT_TRUE(run.WaitForFrames(100)) << run.All();
  krel_test::WriteFile(clock, "-3600\n");
  // Seconds of picture and sound after the step.
  ASSERT_TRUE(run.WaitForFrames(300)) << run.All();
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();

  EXPECT_EQ(krel_test::RecordedTimesOutOfStep(dir, true), "") << ::testing::PrintToString(ListDir(dir));
  const double begin = krel_test::RecordedNameTime(ListDir(dir, "mot.").front());
  const double end = krel_test::RecordedNameTime(ListDir(dir, "end.").front());
  double last = begin;
  for (const std::string& mot : ListDir(dir, "mot."))
    for (double t : TimeSyncs(Dump(dir + "/" + mot))) {
      EXPECT_GE(t, last) << mot << ": a frame before the one taken before it";
      EXPECT_LE(t, end) << mot << ": a frame after the end";
      last = t;
    }
  ExpectEveryFileDumpsToItsEnd(dir);
}

// A KREL_GZIP program that cannot compress (missing, or writing no gzip data): kscaprec
// records nothing, says why and what to set, and ends; it never records uncompressed.
TEST(CapRecFiles, ACompressorThatCannotCompressRecordsNothing) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  struct Case {
    const char* name;
    std::string gzip;
    const char* said;
  } cases[] = {{"missing", tmp / "nogzip", "No such file or directory"},
               {"cat", "/bin/cat", "not its method's data"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp / (std::string("rec-") + c.name);
    RunningCapRec run(x.display(), Args({"--fullscreen"}, dir), {"KREL_GZIP=" + c.gzip});
    EXPECT_EQ(run.WaitExit(), 1) << run.All();
    EXPECT_NE(run.Err().find("kscaprec: the compress command \"" + c.gzip + "\" of the method \"gzip\""),
              std::string::npos)
        << run.All();
    EXPECT_NE(run.Err().find(c.said), std::string::npos) << run.All();
    EXPECT_NE(run.Err().find("KREL_GZIP"), std::string::npos) << run.All();
    EXPECT_TRUE(ListDir(dir, "mot.").empty() && ListDir(dir, "key.").empty()) << "recorded";
  }
}

}  // namespace
