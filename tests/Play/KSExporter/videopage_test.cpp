// The exported web page in a real browser: headless chromium, started by the test, loads
// the page the FLV method writes (and the one of the MP4 method), plays its video and
// tells, through the DOM it dumps, how far the video played, its size and one frame,
// which must match the replay's frame of that time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ExporterTestSupport.h"

namespace {

using namespace exporter_test;

constexpr int kFps = 25, kWidth = 320, kHeight = 240;

// Plays the page's video muted; once it has passed 0.3 s notes its time, and once it
// has passed 1.2 s takes the next frame the browser shows, pauses, and writes the first
// time, the time then, the video's size, the shown frame's media time and the frame as a
// PNG into the page.
const char kProbe[] = R"(<pre id="krel-probe">waiting</pre>
<script>
(function() {
  const v = document.querySelector('video'), out = document.getElementById('krel-probe');
  if (!v) { out.textContent = 'no video element'; return; }
  v.muted = true;
  v.addEventListener('error', () => { out.textContent = 'media error ' + (v.error && v.error.code); });
  const past = (t, then) => { const look = () => v.currentTime >= t ? then() : setTimeout(look, 20); look(); };
  v.play().then(() => past(0.3, () => {
    const first = v.currentTime;
    past(1.2, () => v.requestVideoFrameCallback((now, frame) => {
      try {
        const c = document.createElement('canvas');
        c.width = v.videoWidth;
        c.height = v.videoHeight;
        c.getContext('2d', {willReadFrequently: true}).drawImage(v, 0, 0);
        v.pause();
        out.textContent = 'played ' + first + ' ' + v.currentTime + ' ' + v.videoWidth + ' ' +
                          v.videoHeight + ' ' + frame.mediaTime + ' ' + c.toDataURL('image/png');
      } catch (e) { out.textContent = 'error ' + e; }
    }));
  })).catch(e => { out.textContent = 'play refused: ' + e; });
})();
</script>
)";

struct Played {
  std::string said;  // the probe's text when it did not get to the end
  double first = 0, second = 0, shown = 0;
  int width = 0, height = 0;
  std::string rgb;  // the frame as RGB bytes
};

// Headless chromium driven through the DevTools protocol on a pair of pipes (its
// descriptors 3 and 4): messages are JSON texts, each ended by a NUL byte.
class Browser {
 public:
  explicit Browser(const std::string& profile) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    fPid = fork();
    if (fPid == 0) {
      dup2(in[0], 3);
      dup2(out[1], 4);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             ("--user-data-dir=" + profile).c_str(), "--autoplay-policy=no-user-gesture-required",
             // A frame of a file: URL is of another origin than the page's own.
             "--allow-file-access-from-files",
             // Sound goes nowhere, at its pace: without a sound device the video's clock,
             // which follows the sound, would stand still.
             "--alsa-output-device=null", "about:blank", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    fTo = in[1];
    fFrom = out[0];
  }
  ~Browser() {
    if (fTo >= 0) close(fTo);
    if (fFrom >= 0) close(fFrom);
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }

  // Sends a command and returns the answer to it (empty when none came within 20 s).
  std::string Call(const std::string& method, const std::string& params, const std::string& session = "") {
    const int id = ++fId;
    std::string m = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params +
                    (session.empty() ? "" : ",\"sessionId\":\"" + session + "\"") + "}";
    m.push_back('\0');
    if (write(fTo, m.data(), m.size()) != ssize_t(m.size())) return "";
    const std::string mark = "{\"id\":" + std::to_string(id) + ",";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t end;
      while ((end = fBuffer.find('\0')) != std::string::npos) {
        std::string message = fBuffer.substr(0, end);
        fBuffer.erase(0, end + 1);
        if (message.rfind(mark, 0) == 0) return message;
      }
      pollfd p = {fFrom, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(fFrom, chunk, sizeof chunk);
      if (n <= 0) return "";
      fBuffer.append(chunk, size_t(n));
    }
    return "";
  }

  // The string value of "key" in a message.
  static std::string Value(const std::string& message, const std::string& key) {
    const std::string mark = "\"" + key + "\":\"";
    const size_t at = message.find(mark);
    if (at == std::string::npos) return "";
    const size_t from = at + mark.size();
    return message.substr(from, message.find('"', from) - from);
  }

  bool ok() const { return fPid > 0; }

 private:
  pid_t fPid = -1;
  int fTo = -1, fFrom = -1, fId = 0;
  std::string fBuffer;
};

// Loads a copy of the page with the probe added and waits (30 s at most) for the probe.
Played PlayInBrowser(const krel_test::TempDir& tmp, const std::string& page) {
  Played p;
  std::string html = krel_test::ReadFile(page);
  const size_t body = html.rfind("</body>");
  if (body == std::string::npos) {
    p.said = "the page has no body";
    return p;
  }
  html.insert(body, kProbe);
  const std::string probe = std::filesystem::path(page).parent_path() / "probe.html";
  krel_test::WriteFile(probe, html);
  Browser browser(tmp / "profile");
  if (!browser.ok()) {
    p.said = "chromium did not start";
    return p;
  }
  const std::string target =
      Browser::Value(browser.Call("Target.createTarget", "{\"url\":\"file://" + probe + "\"}"), "targetId");
  const std::string session = Browser::Value(
      browser.Call("Target.attachToTarget", "{\"targetId\":\"" + target + "\",\"flatten\":true}"), "sessionId");
  if (session.empty()) {
    p.said = "no page session in chromium";
    return p;
  }
  std::string text;
  const bool done = krel_test::WaitFor(
      [&] {
        text = Browser::Value(
            browser.Call("Runtime.evaluate",
                         "{\"expression\":\"document.getElementById('krel-probe') ? "
                         "document.getElementById('krel-probe').textContent : 'loading'\",\"returnByValue\":true}",
                         session),
            "value");
        return !text.empty() && text != "waiting" && text != "loading";
      },
      30000, 100);
  if (!done) {
    p.said = "the probe says: " + text;
    return p;
  }
  std::istringstream in(text);
  std::string word, url;
  in >> word >> p.first >> p.second >> p.width >> p.height >> p.shown >> url;
  const std::string prefix = "data:image/png;base64,";
  if (word != "played" || url.rfind(prefix, 0) != 0) {
    p.said = text.substr(0, 500);
    return p;
  }
  krel_test::WriteFile(tmp / "frame.b64", url.substr(prefix.size()));
  krel_test::Run({"sh", "-c", "base64 -d '" + (tmp / "frame.b64") + "' > '" + (tmp / "frame.png") + "'"});
  krel_test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", tmp / "frame.png", "-f", "rawvideo", "-pix_fmt",
                  "rgb24", "-"},
                 &p.rgb);
  return p;
}

// The PSNR of the luma (BT.601) of two RGB pictures, as video encoders are measured: a
// 4:2:0 video halves the colour's resolution by design, which an RGB PSNR would count
// against it on every coloured edge.
double LumaPsnr(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  auto Luma = [](const std::string& s, size_t i) {
    return 0.299 * (unsigned char)s[i] + 0.587 * (unsigned char)s[i + 1] + 0.114 * (unsigned char)s[i + 2];
  };
  double sum = 0;
  for (size_t i = 0; i + 2 < a.size(); i += 3) {
    const double d = Luma(a, i) - Luma(b, i);
    sum += d * d;
  }
  const double mse = sum / double(a.size() / 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The replay's frames: the frames the exporter's own capture hands to a test encoder.
std::vector<std::string> ReplayFrames(const krel_test::TempDir& tmp, const std::string& rec) {
  const std::string app = tmp / "app", logs = tmp / "logs";
  std::filesystem::create_directories(logs);
  TestMethod m;
  m.captureScript = false;
  WriteTestMethod(app, "PPM", logs, m);
  const Outcome o = RunExporter({rec, tmp / "out.ppm", "-method", "PPM", "-app-dir", app, "-display-number",
                                 std::to_string(FreeDisplayNumber()), "-no-sound"});
  EXPECT_EQ(o.code, 0) << o.err;
  const std::string video = krel_test::ReadFile(logs + "/video.bin");
  std::vector<std::string> frames;
  size_t at = 0;
  for (;;) {
    int w = 0, h = 0, maxval = 0, used = 0;
    if (at >= video.size() || sscanf(video.c_str() + at, "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3) break;
    at += size_t(used) + 1;
    frames.push_back(video.substr(at, size_t(w) * h * 3));
    at += size_t(w) * h * 3;
  }
  return frames;
}

TEST(VideoPage, ThePagePlaysInABrowserAndShowsTheReplay) {
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  WriteRecording(rec, 3);
  soundplay_test::Format f;
  f.rate = 44100;
  WriteSound(rec, 3, f);
  const std::vector<std::string> replay = ReplayFrames(tmp, rec);
  ASSERT_GE(replay.size(), size_t(3 * kFps));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* page;
    const char* video;
  } cases[] = {
      {"FLV", {"-method", "FLV", "-internal-encoder", "flv"}, "flv/demo.html", "flv/demo.mp4"},
      {"MP4", {"-method", "MP4"}, "mp4/demo.html", "mp4/demo.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = tmp / c.page, video = tmp / c.video;
    std::filesystem::create_directories(std::filesystem::path(page).parent_path());
    const std::string out = std::string(c.name) == "FLV" ? tmp / "flv/demo.flv" : video;
    std::vector<std::string> args = {rec, out, "-generate-player", "-display-number",
                                     std::to_string(FreeDisplayNumber())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = RunExporter(args);
    ASSERT_EQ(o.code, 0) << o.err;
    ASSERT_TRUE(std::filesystem::exists(video)) << o.err;
    const std::string html = krel_test::ReadFile(page);
    EXPECT_NE(html.find("<video src=\"demo.mp4\""), std::string::npos) << html;
    if (std::string(c.name) == "FLV") {
      // The Flash player stays, only as what a browser without the video element shows.
      const size_t object = html.find("<object type=\"application/x-shockwave-flash\"");
      EXPECT_GT(object, html.find("<video "));
      EXPECT_LT(object, html.find("</video>"));
      EXPECT_TRUE(std::filesystem::exists(tmp / "flv/demo.swf"));
    }

    const Played p = PlayInBrowser(tmp, page);
    ASSERT_EQ(p.said, "");
    EXPECT_GT(p.second, p.first) << "the video's time did not advance";
    EXPECT_GT(p.first, 0.0);
    EXPECT_EQ(p.width, kWidth);
    EXPECT_EQ(p.height, kHeight);
    ASSERT_EQ(p.rgb.size(), size_t(kWidth) * kHeight * 3);
    // The frame the browser showed, against the replay's frame of its time.
    const size_t n = size_t(std::lround(p.shown * kFps));
    ASSERT_LT(n, replay.size()) << p.shown;
    EXPECT_GE(LumaPsnr(p.rgb, replay[n]), 35.0) << "at " << p.shown << " s, frame " << n;
  }
}

}  // namespace
