// User colours in a base colormap on an 8-bit real server, asked for by clients of
// either byte order: the owner alone hears of changes and deletions, and the colours
// of an owner that goes are deleted with their ids free again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"
#include "RawClient.h"

using krel_test::Proxy;
using krel_test::RawClient;
using krel_test::TempDir;
using krel_test::XConn;
using krel_test::Xvfb;

namespace {

struct Colour {
  uint32_t pixel;
  uint16_t red, green, blue;
};

class ScribCtrlUserColors : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fProxy.display().empty()) << fProxy.errors();
    XConn r(fReal.display());
    fRoot = static_cast<uint32_t>(DefaultRootWindow(r.dpy));
    fVisual = static_cast<uint32_t>(XVisualIDFromVisual(DefaultVisual(r.dpy, 0)));
  }
  std::unique_ptr<RawClient> Connect(char order, uint32_t mask) {
    auto c = std::make_unique<RawClient>(fProxy.display(), order);
    fMajor = c->QueryExtension("ScribCtrl", &fFirstEvent);
    std::vector<uint8_t> select = c->Request(fMajor, 16, 2);
    c->Put32(select, 4, mask);
    c->SendOnly(select);
    return c;
  }
  uint32_t CreateBaseColormap(RawClient& c) {
    std::vector<uint8_t> r = c.Request(fMajor, 22, 4);
    c.Put32(r, 4, fRoot);
    c.Put32(r, 8, fVisual);
    std::vector<uint8_t> rep = c.Call(r);
    EXPECT_EQ(rep[0], 1);
    return c.Get32(rep, 8);
  }
  void PutItem(RawClient& c, std::vector<uint8_t>& r, size_t at, const Colour& k) {
    c.Put32(r, at, k.pixel);
    c.Put16(r, at + 4, k.red);
    c.Put16(r, at + 6, k.green);
    c.Put16(r, at + 8, k.blue);
    r[at + 10] = 7;
  }
  // AllocateUserColorInBaseColormap: the id and the assigned colour.
  uint32_t Allocate(RawClient& c, uint32_t cmap, const Colour& want, Colour* got) {
    std::vector<uint8_t> r = c.Request(fMajor, 25, 5);
    c.Put32(r, 4, cmap);
    PutItem(c, r, 8, want);
    std::vector<uint8_t> rep = c.Call(r);
    EXPECT_EQ(rep[0], 1);
    got->pixel = c.Get32(rep, 12);
    got->red = c.Get16(rep, 16);
    got->green = c.Get16(rep, 18);
    got->blue = c.Get16(rep, 20);
    return c.Get32(rep, 8);
  }
  // A round trip, so that what the server sent before has arrived.
  void Sync(RawClient& c) { c.Call(c.Request(fMajor, 17, 1)); }

  TempDir fTmp;
  Xvfb fReal{"640x480x8"};
  Proxy fProxy{{"-display", fReal.display()}, fTmp / "err"};
  uint32_t fRoot = 0, fVisual = 0;
  uint8_t fMajor = 0, fFirstEvent = 0;
};

TEST_P(ScribCtrlUserColors, OwnerHearsOfChangesAndDeletionsAndItsIdsComeBackWhenItGoes) {
  auto owner = Connect(GetParam(), 2);
  auto other = Connect('l', 0);  // shares the cell, but wants no user-colour events
  uint32_t cmap = CreateBaseColormap(*owner);
  ASSERT_NE(cmap, 0u);

  Colour want = {0, 0x1000, 0x2000, 0x3000}, got{}, shared{};
  uint32_t id = Allocate(*owner, cmap, want, &got);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(got.red, want.red);
  EXPECT_EQ(got.green, want.green);
  EXPECT_EQ(got.blue, want.blue);
  uint32_t otherId = Allocate(*other, cmap, want, &shared);
  ASSERT_NE(otherId, 0u);
  EXPECT_EQ(shared.pixel, got.pixel) << "an equal colour shares the cell";

  // A store into that cell moves both user colours; 6 words carry one colour item.
  std::vector<uint8_t> store = owner->Request(fMajor, 24, 6);
  owner->Put32(store, 4, cmap);
  PutItem(*owner, store, 8, {got.pixel, 0x8000, 0x8000, 0x8000});
  owner->SendOnly(store);
  Sync(*owner);
  std::vector<uint8_t> ev;
  ASSERT_TRUE(owner->WaitEvent(&ev, 5000));
  EXPECT_EQ(ev[0], fFirstEvent + 1);
  EXPECT_EQ(ev[1], 0);
  EXPECT_EQ(owner->Get32(ev, 4), id);
  uint32_t cell = owner->Get32(ev, 8);
  EXPECT_EQ(owner->Get32(ev, 12), cell);
  EXPECT_EQ(owner->Get16(ev, 16), want.red);
  EXPECT_EQ(owner->Get16(ev, 18), want.green);
  EXPECT_EQ(owner->Get16(ev, 20), want.blue);
  EXPECT_NE(cell, got.pixel) << "the cell holds another colour now";
  Sync(*other);
  EXPECT_FALSE(other->WaitEvent(&ev, 300)) << "no event without mask 2";

  std::vector<uint8_t> del = owner->Request(fMajor, 26, 2);
  owner->Put32(del, 4, id);
  owner->SendOnly(del);
  Sync(*owner);
  ASSERT_TRUE(owner->WaitEvent(&ev, 5000));
  EXPECT_EQ(ev[1], 1);
  EXPECT_EQ(owner->Get32(ev, 4), id);

  // The owner's remaining colour goes with it; its id is handed out again.
  Colour second{};
  uint32_t last = Allocate(*owner, cmap, {0, 0x0100, 0x0200, 0x0300}, &second);
  ASSERT_NE(last, 0u);
  owner.reset();
  Colour again{};
  ASSERT_TRUE(krel_test::WaitFor([&] {
    uint32_t next = Allocate(*other, cmap, {0, 0x4400, 0x5500, 0x6600}, &again);
    return next == last;
  }));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ScribCtrlUserColors, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& i) {
                           return i.param == 'l' ? std::string("LSBFirst")
                                                 : std::string("MSBFirst");
                         });

}  // namespace
