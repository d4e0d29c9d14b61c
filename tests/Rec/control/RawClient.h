// A client that speaks the X protocol over a raw socket in the byte order it chooses
// ('l' or 'B'), so that the tests see exactly what the server answers to requests
// Xlib would never send (wrong lengths, undefined opcodes) and to clients of the
// other byte order.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace krel_test {

class RawClient {
 public:
  // display is ":N"; order is 'l' or 'B'.
  RawClient(const std::string& display, char order) : fBig(order == 'B') {
    fFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect to " + path);
    std::vector<uint8_t> setup(12, 0);
    setup[0] = static_cast<uint8_t>(order);
    Put16(setup, 2, 11);
    Send(setup);
    std::vector<uint8_t> head = Read(8);
    if (head[0] != 1) throw std::runtime_error("connection refused");
    std::vector<uint8_t> body = Read(4u * Get16(head, 6));
    if (body.size() < 40) throw std::runtime_error("short connection setup");
    fResourceBase = Get32(body, 4);
    fResourceMask = Get32(body, 8);
    const size_t vendor = Get16(body, 16), formats = body[21];
    const size_t rootAt = 32 + ((vendor + 3) & ~size_t{3}) + 8 * formats;
    if (body.size() >= rootAt + 4) fRoot = Get32(body, rootAt);
  }
  ~RawClient() { close(fFd); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool big() const { return fBig; }
  // From the connection setup: the ids this client may create, and the first screen's root.
  uint32_t resourceBase() const { return fResourceBase; }
  uint32_t resourceMask() const { return fResourceMask; }
  uint32_t root() const { return fRoot; }

  void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) const {
    b[at] = static_cast<uint8_t>(fBig ? v >> 8 : v);
    b[at + 1] = static_cast<uint8_t>(fBig ? v : v >> 8);
  }
  void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) const {
    for (int i = 0; i < 4; i++)
      b[at + i] = static_cast<uint8_t>(v >> (fBig ? 24 - 8 * i : 8 * i));
  }
  uint16_t Get16(const std::vector<uint8_t>& b, size_t at) const {
    return fBig ? static_cast<uint16_t>(b[at] << 8 | b[at + 1])
                : static_cast<uint16_t>(b[at + 1] << 8 | b[at]);
  }
  uint32_t Get32(const std::vector<uint8_t>& b, size_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(b[at + i]) << (fBig ? 24 - 8 * i : 8 * i);
    return v;
  }

  // A request of `words` words, zero-filled, with the header set.
  std::vector<uint8_t> Request(uint8_t major, uint8_t minor, uint16_t words) const {
    std::vector<uint8_t> r(4u * words, 0);
    r[0] = major;
    r[1] = minor;
    Put16(r, 2, words);
    return r;
  }

  // Sends a request and returns the server's next 32-byte packet with the extra data
  // of a reply; events in between are kept in events().
  std::vector<uint8_t> Call(const std::vector<uint8_t>& request) {
    Send(request);
    ++fSequence;
    return NextResponse();
  }
  // Sends a request that gets no answer; a later Call shows what came of it.
  void SendOnly(const std::vector<uint8_t>& request) {
    Send(request);
    ++fSequence;
  }
  uint16_t sequence() const { return fSequence; }

  // The next reply or error; events met on the way are collected.
  std::vector<uint8_t> NextResponse() {
    for (;;) {
      std::vector<uint8_t> p = Read(32);
      if (p[0] == 1) {
        std::vector<uint8_t> extra = Read(4u * Get32(p, 4));
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
      }
      if (p[0] == 0) return p;
      fEvents.push_back(p);
    }
  }
  // Waits up to ms for one event.
  bool WaitEvent(std::vector<uint8_t>* event, int ms) {
    if (!fEvents.empty()) {
      *event = fEvents.front();
      fEvents.erase(fEvents.begin());
      return true;
    }
    pollfd pfd = {fFd, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0) return false;
    std::vector<uint8_t> p = Read(32);
    if (p[0] <= 1) throw std::runtime_error("reply where an event was expected");
    *event = p;
    return true;
  }

  // The major opcode and first event of an extension; 0 when absent.
  uint8_t QueryExtension(const std::string& name, uint8_t* firstEvent = nullptr) {
    std::vector<uint8_t> r = Request(98, 0, static_cast<uint16_t>(2 + (name.size() + 3) / 4));
    Put16(r, 4, static_cast<uint16_t>(name.size()));
    std::memcpy(r.data() + 8, name.data(), name.size());
    std::vector<uint8_t> rep = Call(r);
    if (firstEvent) *firstEvent = rep[10];
    return rep[8] ? rep[9] : 0;
  }

  int fd() const { return fFd; }

 private:
  void Send(const std::vector<uint8_t>& b) {
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = write(fFd, b.data() + done, b.size() - done);
      if (n <= 0) throw std::runtime_error("write failed");
      done += static_cast<size_t>(n);
    }
  }
  std::vector<uint8_t> Read(size_t n) {
    std::vector<uint8_t> b(n);
    size_t done = 0;
    while (done < n) {
      pollfd pfd = {fFd, POLLIN, 0};
      if (poll(&pfd, 1, 20000) <= 0) throw std::runtime_error("no answer from the server");
      ssize_t r = read(fFd, b.data() + done, n - done);
      if (r <= 0) throw std::runtime_error("connection closed");
      done += static_cast<size_t>(r);
    }
    return b;
  }

  int fFd = -1;
  bool fBig;
  uint32_t fResourceBase = 0, fResourceMask = 0, fRoot = 0;
  uint16_t fSequence = 0;
  std::vector<std::vector<uint8_t>> fEvents;
};

}  // namespace krel_test
