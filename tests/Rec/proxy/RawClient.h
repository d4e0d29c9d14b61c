// A bare X connection in either byte order, so that requests of any length and
// clients of the other byte order can be tried: requests are built byte by byte
// in the client's order and each answer (reply with its extra words, or error)
// is read whole.
#pragma once

#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace krel_test {

class RawClient {
 public:
  RawClient(const std::string& display, bool bigEndian) : fBig(bigEndian) {
    fFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%s", display.c_str() + 1);
    if (connect(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::vector<uint8_t> setup = {uint8_t(fBig ? 'B' : 'l'), 0};
    Put16(setup, 11);
    Put16(setup, 0);
    Put16(setup, 0);
    Put16(setup, 0);
    Put16(setup, 0);
    Send(setup);
    std::vector<uint8_t> head = Read(8);
    if (head.size() != 8 || head[0] != 1) return;
    std::vector<uint8_t> body = Read(Get16(head, 6) * 4);
    if (body.size() < 32) return;
    fBase = Get32(body, 4);
    const size_t vendor = Get16(body, 16), formats = body[21];
    fRoot = Get32(body, 32 + ((vendor + 3) & ~3u) + 8 * formats);
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Close() {
    if (fFd >= 0) close(fFd);
    fFd = -1;
  }
  bool connected() const { return fRoot != 0; }
  uint32_t root() const { return fRoot; }
  // The first of the ids that the client may give its resources.
  uint32_t resourceBase() const { return fBase; }
  uint16_t sequence() const { return fSequence; }

  // The major opcode of an extension, 0 when the server lacks it; its first event
  // in *firstEvent when asked for.
  uint8_t QueryExtension(const std::string& name, uint8_t* firstEvent = nullptr) {
    std::vector<uint8_t> q = {98, 0};
    Put16(q, uint16_t(2 + (name.size() + 3) / 4));
    Put16(q, uint16_t(name.size()));
    Put16(q, 0);
    q.insert(q.end(), name.begin(), name.end());
    q.resize((q.size() + 3) & ~size_t{3});
    std::vector<uint8_t> rep = Exchange(q);
    if (rep.size() < 32 || rep[0] != 1 || !rep[8]) return 0;
    if (firstEvent) *firstEvent = rep[10];
    return rep[9];
  }

  // Takes an extension into use as its library does before anything else: the
  // version exchange of XKB's UseExtension, XInput's XIQueryVersion or Generic
  // Event's QueryVersion (its minor opcode, then the client's major and minor
  // version). The reply, or an error (empty when nothing came within 5 s).
  std::vector<uint8_t> UseExtension(uint8_t opcode, uint8_t versionRequest, uint16_t major, uint16_t minor) {
    std::vector<uint8_t> r = {opcode, versionRequest};
    Put16(r, 2);
    Put16(r, major);
    Put16(r, minor);
    return Exchange(r);
  }

  // Sends one request and reads its answer: a reply with its extra words, or an
  // error (empty when nothing came within 5 s).
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& req) {
    Send(req);
    fSequence++;
    return ReadPacket();
  }
  // Sends one request and reads its answer, keeping the events that come before
  // it in *events (when given).
  std::vector<uint8_t> ExchangePastEvents(const std::vector<uint8_t>& req,
                                          std::vector<std::vector<uint8_t>>* events = nullptr) {
    Send(req);
    fSequence++;
    for (;;) {
      std::vector<uint8_t> b = ReadPacket();
      if (b.size() < 32 || b[0] <= 1) return b;
      if (events) events->push_back(b);
    }
  }
  // Reads up to n events (a generic event with its extra words), waiting at
  // most 5 s for each; fewer when they do not come.
  std::vector<std::vector<uint8_t>> ReadEvents(size_t n) {
    std::vector<std::vector<uint8_t>> events;
    while (events.size() < n) {
      std::vector<uint8_t> e = ReadPacket();
      if (e.size() < 32) break;
      events.push_back(e);
    }
    return events;
  }
  // Sends one request that has no reply.
  void Send(const std::vector<uint8_t>& b) {
    ssize_t n = write(fFd, b.data(), b.size());
    (void)n;  // a short write shows as a missing answer
  }

  void Put16(std::vector<uint8_t>& b, uint16_t v) const {
    uint8_t hi = v >> 8, lo = v & 0xff;
    b.push_back(fBig ? hi : lo);
    b.push_back(fBig ? lo : hi);
  }
  void Put32(std::vector<uint8_t>& b, uint32_t v) const {
    Put16(b, fBig ? v >> 16 : v & 0xffff);
    Put16(b, fBig ? v & 0xffff : v >> 16);
  }
  // The first word of an XI2 event mask, event types 0-31 as bits: a byte array
  // on the wire (type n in bit n % 8 of byte n / 8), the same in either byte order.
  static void PutMask32(std::vector<uint8_t>& b, uint32_t types) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(types >> 8 * i));
  }
  static uint32_t GetMask32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  }
  uint16_t Get16(const std::vector<uint8_t>& b, size_t at) const {
    return fBig ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at + 1] << 8 | b[at]);
  }
  uint32_t Get32(const std::vector<uint8_t>& b, size_t at) const {
    return fBig ? uint32_t(Get16(b, at)) << 16 | Get16(b, at + 2) : uint32_t(Get16(b, at + 2)) << 16 | Get16(b, at);
  }

 private:
  // One answer or event: 32 bytes, and the extra words of a reply or a generic
  // event; shorter when the rest did not come within 5 s.
  std::vector<uint8_t> ReadPacket() {
    std::vector<uint8_t> b = Read(32);
    if (b.size() == 32 && (b[0] == 1 || (b[0] & 0x7f) == 35)) {
      std::vector<uint8_t> extra = Read(size_t(Get32(b, 4)) * 4);
      b.insert(b.end(), extra.begin(), extra.end());
    }
    return b;
  }
  std::vector<uint8_t> Read(size_t n) {
    std::vector<uint8_t> b(n);
    size_t got = 0;
    pollfd pfd = {fFd, POLLIN, 0};
    while (got < n && poll(&pfd, 1, 5000) > 0) {
      ssize_t r = read(fFd, b.data() + got, n - got);
      if (r <= 0) break;
      got += r;
    }
    b.resize(got);
    return b;
  }

  bool fBig;
  int fFd = -1;
  uint32_t fRoot = 0;
  uint32_t fBase = 0;
  uint16_t fSequence = 0;
};

}  // namespace krel_test
