// Generated requests against a recording krel-proxy: every core opcode, every ScribCtrl
// minor and every minor of the extensions the proxy passes through, with lengths,
// counts, values and ids drawn from edge values, from a client of each byte order. The
// run is fixed (seed and number of requests), so a failure repeats. After each batch
// the proxy must still answer a normal client and its recording session must still be
// active; at the end SIGTERM must finish a recording the dump tool reads to its end.
// Built in the sanitizer build, where a fault in the parsing shows as a report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Rec/control/RawClient.h"
#include "Rec/control/RecordingFixture.h"
#include "Rec/control/client/ScribCtrlWire.h"

using krel_test::RawClient;
using krel_test::RecordingProxy;
using krel_test::TempDir;

namespace {

// The fixed run of CI; KREL_FUZZ_SEED and KREL_FUZZ_BATCHES choose another by hand.
constexpr uint32_t kSeed = 20261218;
constexpr int kBatches = 100;
// Per byte order and batch.
constexpr int kRequestsPerBatch = 200;

uint32_t FromEnv(const char* name, uint32_t otherwise) {
  const char* v = getenv(name);
  return v && *v ? static_cast<uint32_t>(strtoul(v, nullptr, 0)) : otherwise;
}

constexpr uint8_t kGetInputFocus = 43;

// One extension the requests go to: its major opcode and its highest minor.
struct Target {
  std::string name;
  uint8_t major = 0;
  unsigned lastMinor = 0;
  // The version request that comes first (XKB refuses everything before it): its minor,
  // and the version asked for, in 16-bit fields (2 words) or 32-bit ones (3 words).
  uint8_t helloMinor = 0;
  uint32_t helloVersion[2] = {0, 0};
  bool helloWide = false;
};

class Generator {
 public:
  Generator(uint32_t seed, uint32_t session) : fRng(seed), fSession(session) {}

  // A request for client c: the bytes to send, as long as its header says.
  std::vector<uint8_t> Next(const RawClient& c, const Target& scribctrl,
                            const std::vector<Target>& extensions, std::string* what) {
    unsigned kind = Pick(10);
    if (kind < 4) return Core(c, what);
    if (kind < 7) return ScribCtrl(c, scribctrl, what);
    return Extension(c, extensions[Pick(extensions.size())], what);
  }

 private:
  unsigned Pick(size_t n) { return static_cast<unsigned>(fRng() % n); }

  uint32_t Edge32(const RawClient& c) {
    const uint32_t base = c.resourceBase(), mask = c.resourceMask();
    const uint32_t values[] = {0,          1,          2,          3,          0x7f,
                               0x80,       0xff,       0x100,      0x7fff,     0x8000,
                               0xffff,     0x10000,    0x7fffffff, 0x80000000, 0xfffffffe,
                               0xffffffff, c.root(),   base,       base + 1,   base + 2,
                               base + 3,   base | mask, mask,      static_cast<uint32_t>(fRng())};
    return values[Pick(std::size(values))];
  }
  uint16_t Edge16() {
    const uint16_t values[] = {0, 1, 2, 3, 8, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000, 0xfffe,
                               0xffff, static_cast<uint16_t>(fRng())};
    return values[Pick(std::size(values))];
  }
  uint8_t Edge8() {
    const uint8_t values[] = {0, 1, 2, 3, 0x7f, 0x80, 0xfe, 0xff, static_cast<uint8_t>(fRng())};
    return values[Pick(std::size(values))];
  }

  // A length in words for a request whose natural length is `natural` (0: unknown).
  uint16_t Length(unsigned natural) {
    unsigned k = Pick(100);
    if (natural && k < 45) return static_cast<uint16_t>(natural);
    if (natural && k < 60) return static_cast<uint16_t>(natural + Pick(3)) - 1;  // one off
    if (k < 63) return 0;
    if (k < 90) return static_cast<uint16_t>(1 + Pick(12));
    if (k < 98) return static_cast<uint16_t>(13 + Pick(60));
    if (k < 99) return static_cast<uint16_t>(100 + Pick(4000));
    return 0xffff;
  }

  // Fills bytes [from, end) with edge values: whole words, half words or bytes.
  void Fill(const RawClient& c, std::vector<uint8_t>& r, size_t from) {
    for (size_t at = from; at + 4 <= r.size(); at += 4) {
      switch (Pick(4)) {
        case 0:
          c.Put32(r, at, Edge32(c));
          break;
        case 1:
          c.Put16(r, at, Edge16());
          c.Put16(r, at + 2, Edge16());
          break;
        case 2:
          for (size_t i = 0; i < 4; i++) r[at + i] = Edge8();
          break;
        default:
          break;  // zeros: empty lists and strings
      }
    }
  }

  // A header of `words` words (0 stays 0 in the header and sends the header alone).
  std::vector<uint8_t> Header(const RawClient& c, uint8_t major, uint8_t minor, uint16_t words) {
    std::vector<uint8_t> r(4u * (words ? words : 1), 0);
    r[0] = major;
    r[1] = minor;
    c.Put16(r, 2, words);
    return r;
  }

  std::vector<uint8_t> Core(const RawClient& c, std::string* what) {
    uint8_t op;
    // Out of the run: access control and killing clients, which would shut out the
    // checks' own connections and the proxy's writers by design, not by a fault.
    do {
      op = Pick(20) ? static_cast<uint8_t>(Pick(128)) : static_cast<uint8_t>(128 + Pick(128));
    } while (op == 109 || op == 111 || op == 113);
    std::vector<uint8_t> r = Header(c, op, Edge8(), Length(0));
    Fill(c, r, 4);
    *what = "core " + std::to_string(op);
    return r;
  }

  std::vector<uint8_t> ScribCtrl(const RawClient& c, const Target& t, std::string* what) {
    unsigned minor = Pick(t.lastMinor + 3);
    if (minor > t.lastMinor) minor = minor == t.lastMinor + 1 ? t.lastMinor + 1 : 255;
    const ScribCtrlWire_Request* rule = ScribCtrlWire_RequestOf(minor);
    unsigned natural = 0;
    if (rule && rule->rule == ScribCtrlWire_Exactly) natural = rule->words;
    if (rule && rule->rule == ScribCtrlWire_AtLeast) natural = rule->words + Pick(4);
    if (rule && rule->rule == ScribCtrlWire_OneOrTwo) natural = 1 + Pick(2);
    std::vector<uint8_t> r = Header(c, t.major, static_cast<uint8_t>(minor), Length(natural));
    // The fixed fields by their widths, the rest (strings, lists) as any request's.
    size_t at = 4;
    for (const char* f = rule ? rule->layout : ""; *f && at < r.size(); f++) {
      if (*f == 'L' && at + 4 <= r.size()) {
        c.Put32(r, at, Edge32(c));
        at += 4;
      } else if (*f == 'S' && at + 2 <= r.size()) {
        c.Put16(r, at, Edge16());
        at += 2;
      } else if (*f == 'Q' && at + 8 <= r.size()) {
        c.Put32(r, at, Edge32(c));
        c.Put32(r, at + 4, Edge32(c));
        at += 8;
      } else if (*f == 'b') {
        r[at++] = Edge8();
      } else {
        break;
      }
    }
    Fill(c, r, (at + 3) & ~size_t{3});
    // The session under watch is ended only by the test: a request naming it may finish,
    // switch or limit it by design.
    if (r.size() >= 8 && c.Get32(r, 4) == fSession) c.Put32(r, 4, fSession + 1);
    // Nor does another session's start finish it: StartRecording's finish-others flag.
    if (minor == 1 && r.size() >= 10) c.Put16(r, 8, c.Get16(r, 8) & ~0x20);
    *what = "ScribCtrl " + std::to_string(minor);
    return r;
  }

  std::vector<uint8_t> Extension(const RawClient& c, const Target& t, std::string* what) {
    uint8_t minor = Pick(20) ? static_cast<uint8_t>(Pick(t.lastMinor + 2)) : Edge8();
    std::vector<uint8_t> r = Header(c, t.major, minor, Length(0));
    Fill(c, r, 4);
    *what = t.name + " " + std::to_string(minor);
    return r;
  }

  std::mt19937 fRng;
  uint32_t fSession;
};

// Writes `data` to a non-blocking socket, reading (and keeping) what the server sends
// meanwhile so that neither side waits on the other. False when the server closed the
// connection; throws when it takes nothing for 20 s.
bool Pump(int fd, const std::vector<uint8_t>& data, std::vector<uint8_t>* in) {
  size_t done = 0;
  while (done < data.size()) {
    pollfd pfd = {fd, POLLIN | POLLOUT, 0};
    int n = poll(&pfd, 1, 20000);
    if (n == 0) throw std::runtime_error("the proxy reads no more requests");
    if (n < 0) continue;
    if (pfd.revents & POLLIN) {
      uint8_t buf[65536];
      ssize_t got = read(fd, buf, sizeof buf);
      if (got == 0) return false;
      if (got > 0) in->insert(in->end(), buf, buf + got);
    }
    if (pfd.revents & (POLLERR | POLLHUP)) return false;
    if (pfd.revents & POLLOUT) {
      ssize_t put = write(fd, data.data() + done, data.size() - done);
      if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (put > 0) done += static_cast<size_t>(put);
    }
  }
  return true;
}

// Whether the packets in `in` (kept from the start of the connection) end with a reply
// of this sequence number; packets before it are dropped.
bool HasReply(const RawClient& c, std::vector<uint8_t>* in, uint16_t sequence) {
  size_t at = 0;
  bool found = false;
  while (at + 32 <= in->size()) {
    size_t size = 32;
    if ((*in)[at] == 1 || ((*in)[at] & 0x7f) == 35) size += 4 * size_t{c.Get32(*in, at + 4)};
    if (at + size > in->size()) break;
    if ((*in)[at] == 1 && c.Get16(*in, at + 2) == sequence) found = true;
    at += size;
  }
  in->erase(in->begin(), in->begin() + at);
  return found;
}

// Waits for the reply of this sequence number; false when the connection closed.
bool AwaitReply(const RawClient& c, std::vector<uint8_t>* in, uint16_t sequence) {
  while (!HasReply(c, in, sequence)) {
    pollfd pfd = {c.fd(), POLLIN, 0};
    if (poll(&pfd, 1, 20000) <= 0) throw std::runtime_error("the proxy answers no more");
    uint8_t buf[65536];
    ssize_t got = read(c.fd(), buf, sizeof buf);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (got > 0) in->insert(in->end(), buf, buf + got);
  }
  return true;
}

// Where the proxy and its children (the recording's writers) stand, as gdb shows their
// threads' stacks: a stalled proxy is a fault of its own, and what it waits for is
// gone once the test ends. Empty without gdb.
std::string StacksOf(pid_t proxy) {
  std::vector<pid_t> pids = {proxy};
  for (size_t i = 0; i < pids.size(); i++)
    for (pid_t child : krel_test::ChildrenOf(pids[i])) pids.push_back(child);
  std::string all;
  for (pid_t pid : pids) {
    std::string out;
    if (krel_test::Run({"timeout", "60", "gdb", "-batch", "-nx", "-p", std::to_string(pid), "-ex",
                        "thread apply all bt"},
                       &out) != 0 && out.empty())
      continue;
    all += "-- stacks of " + std::to_string(pid) + " (" + krel_test::ReadFile("/proc/" + std::to_string(pid) + "/comm") +
           "):\n" + out;
  }
  return all;
}

class ProxyFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    // Recordings the generated requests start in relative directories land in here.
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    rec = std::make_unique<RecordingProxy>(tmp, "", std::vector<std::string>{"-autostart", tmp / "rec"});
    ASSERT_FALSE(rec->display().empty()) << rec->proxy().errors();
    {
      krel_test::XConn x(rec->display());
      ASSERT_NE(x.dpy, nullptr);
      int count = 0;
      ASSERT_TRUE(krel_test::WaitFor([&] {
        uint32_t* ids = XScribCtrl_ListRecordingSessions(x.dpy, 0, &count);
        if (count > 0) session = ids[0];
        free(ids);
        return count == 1;
      }, 20000));
    }
    RawClient c(rec->display(), 'l');
    scribctrl = {"ScribCtrl", c.QueryExtension("ScribCtrl"), SCRIBCTRL_LAST_OPCODE};
    ASSERT_NE(scribctrl.major, 0);
    // The extensions the proxy passes through to the real server, with the request each
    // expects first (XKB refuses everything before UseExtension).
    const Target wanted[] = {{"XKEYBOARD", 0, 101, 0, {1, 0}, false},
                             {"XInputExtension", 0, 61, 47, {2, 3}, false},
                             {"RANDR", 0, 44, 0, {1, 6}, true},
                             {"Generic Event Extension", 0, 0, 0, {1, 0}, false}};
    for (Target t : wanted) {
      t.major = c.QueryExtension(t.name);
      ASSERT_NE(t.major, 0) << t.name;
      extensions.push_back(t);
    }
  }

  void TearDown() override { chdir(home.c_str()); }

  // Empty when the proxy runs, answers a new client and still records.
  std::string Health() {
    if (rec->proxy().Wait(0) != -1) return "krel-proxy ended:\n" + rec->proxy().errors();
    try {
      RawClient c(rec->display(), 'B');
      std::vector<uint8_t> focus = c.Call(c.Request(kGetInputFocus, 0, 1));
      if (focus[0] != 1) return "no reply to GetInputFocus";
      std::vector<uint8_t> active = c.Request(scribctrl.major, 13, 2);
      c.Put32(active, 4, session);
      std::vector<uint8_t> rep = c.Call(active);
      if (rep[0] != 1 || rep[1] != 1)
        return "the recording session is no longer active:\n" + rec->proxy().errors();
    } catch (const std::exception& e) {
      return std::string("a new client: ") + e.what() + "\n" + rec->proxy().errors();
    }
    return "";
  }

  TempDir tmp;
  std::string home = std::filesystem::current_path();
  std::unique_ptr<RecordingProxy> rec;
  uint32_t session = 0;
  Target scribctrl;
  std::vector<Target> extensions;
};

TEST_F(ProxyFuzz, GeneratedRequestsInBothByteOrdersLeaveTheProxyAnsweringAndRecording) {
  const uint32_t seed = FromEnv("KREL_FUZZ_SEED", kSeed);
  const int batches = static_cast<int>(FromEnv("KREL_FUZZ_BATCHES", kBatches));
  Generator gen(seed, session);
  int closed = 0;
  for (int batch = 0; batch < batches; batch++) {
    for (char order : {'l', 'B'}) {
      std::string last;
      std::ostringstream trail;  // the requests of this connection, for the report
      try {
        auto c = std::make_unique<RawClient>(rec->display(), order);
        fcntl(c->fd(), F_SETFL, fcntl(c->fd(), F_GETFL) | O_NONBLOCK);
        std::vector<uint8_t> in;
        uint16_t sequence = 0;
        auto hello = [&] {
          for (const Target& t : extensions) {
            std::vector<uint8_t> r = c->Request(t.major, t.helloMinor, t.helloWide ? 3 : 2);
            if (t.helloWide) {
              c->Put32(r, 4, t.helloVersion[0]);
              c->Put32(r, 8, t.helloVersion[1]);
            } else {
              c->Put16(r, 4, static_cast<uint16_t>(t.helloVersion[0]));
              c->Put16(r, 6, static_cast<uint16_t>(t.helloVersion[1]));
            }
            if (!Pump(c->fd(), r, &in)) return false;
            sequence++;
          }
          return true;
        };
        bool open = hello();
        for (int i = 0; i < kRequestsPerBatch; i++) {
          if (!open) {
            // The proxy may close a client whose request it cannot read: a new one goes on.
            closed++;
            c = std::make_unique<RawClient>(rec->display(), order);
            fcntl(c->fd(), F_SETFL, fcntl(c->fd(), F_GETFL) | O_NONBLOCK);
            in.clear();
            sequence = 0;
            open = hello();
            trail << "-- new connection\n";
            continue;
          }
          std::vector<uint8_t> r = gen.Next(*c, scribctrl, extensions, &last);
          trail << last << " (" << r.size() / 4 << " words)\n";
          open = Pump(c->fd(), r, &in);
          sequence++;
        }
        // Everything sent has been read once the reply to a last request is here.
        if (open && Pump(c->fd(), c->Request(kGetInputFocus, 0, 1), &in))
          AwaitReply(*c, &in, ++sequence);
      } catch (const std::exception& e) {
        FAIL() << "seed " << seed << " batch " << batch << " order " << order << ": " << e.what() << "\n"
               << trail.str() << rec->proxy().errors() << StacksOf(rec->proxy().pid());
      }
      std::string health = Health();
      ASSERT_EQ(health, "") << "seed " << seed << ", after batch " << batch << " in byte order " << order
                            << ", requests of the connection:\n"
                            << trail.str();
    }
  }
  std::printf("seed %u: %d batches of %d requests per byte order, %d connections closed by the proxy\n",
              seed, batches, kRequestsPerBatch, closed);

  int status = rec->Terminate(30000);
  ASSERT_NE(status, -1) << "krel-proxy still runs 30 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rec->proxy().errors();
  std::vector<std::string> names = krel_test::ListDir(tmp / "rec");
  ASSERT_EQ(krel_test::WithPrefix(names, "mot.").size(), 1u) << ::testing::PrintToString(names);
  ASSERT_EQ(krel_test::WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
  std::string mot = tmp / ("rec/" + krel_test::WithPrefix(names, "mot.")[0]);
  int rc = -1;
  std::string dump = krel_test::Dump(mot, &rc);
  EXPECT_EQ(rc, 0) << dump.substr(dump.size() > 2000 ? dump.size() - 2000 : 0);
  EXPECT_EQ(krel_test::FrameLines(dump).back(), "EndOfFile:");
}

}  // namespace
