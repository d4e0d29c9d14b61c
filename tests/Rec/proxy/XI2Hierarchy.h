// XInput 2 device requests built byte by byte for a RawClient: hierarchy changes
// (add and remove masters, attach and float slaves) and the requests that lean on a
// device's sprite or paired pointer (query and warp the pointer, set the focus). A
// client sends them in any order and with any device ids, as a hostile or confused
// client would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Rec/proxy/RawClient.h"

namespace krel_test {

class XI2Client {
 public:
  // XIQueryVersion 2.3 first, as every XI2 client does.
  XI2Client(const std::string& display, bool bigEndian) : fC(display, bigEndian) {
    if (!fC.connected()) return;
    fMajor = fC.QueryExtension("XInputExtension");
    if (!fMajor) return;
    std::vector<uint8_t> q = Header(47, 2);
    fC.Put16(q, 2);
    fC.Put16(q, 3);
    std::vector<uint8_t> rep = fC.Exchange(q);
    if (rep.size() < 32 || rep[0] != 1) fMajor = 0;
  }
  bool ready() const { return fMajor != 0; }
  RawClient& raw() { return fC; }

  // One change of an XIChangeHierarchy request, in the client's byte order.
  std::vector<uint8_t> AddMaster(const std::string& name, bool sendCore, bool enable) const {
    const size_t padded = (name.size() + 3) & ~size_t{3};
    std::vector<uint8_t> c;
    fC.Put16(c, 1);
    fC.Put16(c, uint16_t(2 + padded / 4));
    fC.Put16(c, uint16_t(name.size()));
    c.push_back(sendCore);
    c.push_back(enable);
    c.insert(c.end(), name.begin(), name.end());
    c.resize(8 + padded, 0);
    return c;
  }
  // returnMode 1: slaves attach to returnPointer / returnKeyboard; 2: they float.
  std::vector<uint8_t> RemoveMaster(uint16_t device, uint8_t returnMode, uint16_t returnPointer,
                                    uint16_t returnKeyboard) const {
    std::vector<uint8_t> c;
    fC.Put16(c, 2);
    fC.Put16(c, 3);
    fC.Put16(c, device);
    c.push_back(returnMode);
    c.push_back(0);
    fC.Put16(c, returnPointer);
    fC.Put16(c, returnKeyboard);
    return c;
  }
  std::vector<uint8_t> AttachSlave(uint16_t device, uint16_t master) const {
    std::vector<uint8_t> c;
    fC.Put16(c, 3);
    fC.Put16(c, 2);
    fC.Put16(c, device);
    fC.Put16(c, master);
    return c;
  }
  std::vector<uint8_t> DetachSlave(uint16_t device) const {
    std::vector<uint8_t> c;
    fC.Put16(c, 4);
    fC.Put16(c, 2);
    fC.Put16(c, device);
    fC.Put16(c, 0);
    return c;
  }

  // A change of a type the server does not know: it goes on with the next one.
  std::vector<uint8_t> UnknownChange(uint16_t type) const {
    std::vector<uint8_t> c;
    fC.Put16(c, type);
    fC.Put16(c, 2);
    fC.Put32(c, 0);
    return c;
  }

  // XIChangeHierarchy with the changes, then a round trip: the error it caused (0 for
  // none), or -1 when the server answered nothing.
  int ChangeHierarchy(const std::vector<std::vector<uint8_t>>& changes) {
    size_t bytes = 0;
    for (const auto& c : changes) bytes += c.size();
    std::vector<uint8_t> r = Header(43, uint16_t(2 + bytes / 4));
    r.push_back(uint8_t(changes.size()));
    r.resize(8, 0);
    for (const auto& c : changes) r.insert(r.end(), c.begin(), c.end());
    fC.Send(r);
    return ErrorBeforeSync();
  }
  // XIQueryPointer of a device on the root: 0 for a reply, else the error code (-1:
  // no answer).
  int QueryPointer(uint16_t device) {
    std::vector<uint8_t> r = Header(40, 3);
    fC.Put32(r, fC.root());
    fC.Put16(r, device);
    fC.Put16(r, 0);
    std::vector<uint8_t> rep = fC.ExchangePastEvents(r);
    if (rep.size() < 32) return -1;
    return rep[0] == 1 ? 0 : rep[1];
  }
  // XIWarpPointer of a device by (1, 1) from wherever it is; the error it caused.
  int WarpPointer(uint16_t device) {
    std::vector<uint8_t> r = Header(41, 9);
    fC.Put32(r, 0);  // from any window
    fC.Put32(r, 0);  // relative: no destination window
    fC.Put32(r, 0);  // source rectangle: all
    fC.Put32(r, 0);
    fC.Put16(r, 0);
    fC.Put16(r, 0);
    fC.Put32(r, 1 << 16);  // dx, dy in 16.16
    fC.Put32(r, 1 << 16);
    fC.Put16(r, device);
    fC.Put16(r, 0);
    return SendAndSync(r);
  }
  // XISetFocus of a device to the root; the error it caused.
  int SetFocus(uint16_t device) {
    std::vector<uint8_t> r = Header(49, 4);
    fC.Put32(r, fC.root());
    fC.Put32(r, 0);  // CurrentTime
    fC.Put16(r, device);
    fC.Put16(r, 0);
    return SendAndSync(r);
  }
  // A request without reply and the round trip after it: its error, 0 or -1 as above.
  int SendAndSync(const std::vector<uint8_t>& r) {
    fC.Send(r);
    return ErrorBeforeSync();
  }

 private:
  std::vector<uint8_t> Header(uint8_t minor, uint16_t words) const {
    std::vector<uint8_t> r = {fMajor, minor};
    fC.Put16(r, words);
    return r;
  }
  // GetInputFocus after what was sent: the error that came before its reply.
  int ErrorBeforeSync() {
    std::vector<uint8_t> sync = {43, 0};
    fC.Put16(sync, 1);
    std::vector<uint8_t> b = fC.ExchangePastEvents(sync);
    if (b.size() < 32) return -1;
    if (b[0] == 1) return 0;
    const int error = b[1];
    for (;;) {  // on to the reply
      std::vector<std::vector<uint8_t>> got = fC.ReadEvents(1);
      if (got.empty()) return -1;
      if (got[0][0] == 1) return error;
    }
  }

  RawClient fC;
  uint8_t fMajor = 0;
};

}  // namespace krel_test
