// The events of ScribCtrl between client records and wire bytes, through the swap a
// server applies for a client of the other byte order; reason and mode texts; the
// switch-directory request split over several events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Rec/control/client/XScribCtrl.h"
#include "Rec/control/client/XScribCtrlEvents.h"
#include "Rec/control/client/ScribCtrlWire.h"

namespace {

// Clears the whole event, padding and unset fields included, because the tests compare decoded
// events with memcmp.
XEvent Zero() {
  XEvent e;
  std::memset(&e, 0, sizeof e);
  return e;
}

// A notify event of a subtype with every field it carries set to distinct values.
XEvent NotifyOf(int subtype) {
  XEvent x = Zero();
  auto* e = reinterpret_cast<XScribCtrl_NotifyEvent*>(&x);
  e->subtype = subtype;
  // Four different bytes make a swap visible: reversed, the value reads 0x04030201.
  e->id = 0x01020304;
  switch (subtype) {
    case 1: e->reason = 1; e->other_session = 0x0a0b0c0d; break;
    // A negative reason shows whether the sign survives the trip over the wire.
    case 3: case 4: case 5: case 7: case 8: case 9: case 11: e->reason = -7; break;
    case 12: e->placement[0] = 11; e->placement[1] = -12; e->placement[2] = 13; break;
    case 14: case 15: e->session = 0x00112233; break;
    case 17: e->command = 2; e->placement[0] = 21; e->placement[1] = 22; e->placement[2] = 23; break;
    case 19: e->reason = 26; e->still_recording = 1; break;
    // Replaces the id set above. The round-trip test expects the wire word at offset 4 to be zero
    // from subtype 20 upwards, so the id is not looked for there.
    case 20: case 21: e->id = 1; e->new_mode = 2; break;
    default: break;
  }
  return x;
}

TEST(XScribCtrlEvents, EveryNotifySubtypeSurvivesWireSwapAndBack) {
  // The bound follows the header, so a newly added subtype is tested at once, but its own fields
  // stay zero until NotifyOf gets a case for them.
  for (int st = 0; st <= SCRIBCTRL_LAST_NOTIFY_SUBTYPE; st++) {
    SCOPED_TRACE("subtype " + std::to_string(st));
    XEvent in = NotifyOf(st);
    ScribCtrl_Event wire, swapped, back;
    std::memset(&wire, 0, sizeof wire);
    // Subtype 2 has no wire form: the encoder must refuse it, which leaves nothing to swap or
    // decode.
    if (st == 2) {
      EXPECT_FALSE(XScribCtrl_EncodeEvent(ScribCtrl_NotifyEvent, &in, &wire));
      continue;
    }
    ASSERT_TRUE(XScribCtrl_EncodeEvent(ScribCtrl_NotifyEvent, &in, &wire));
    // Set by hand after encoding, with two different bytes, so that the swap of the header field
    // can be checked too.
    wire.sequenceNumber = 0x1234;
    ASSERT_TRUE(ScribCtrlWire_SwapEvent(ScribCtrl_NotifyEvent, &wire, &swapped));
    EXPECT_EQ(swapped.sequenceNumber, 0x3412);
    // The client of the other order reads its fields where they were, each reversed.
    EXPECT_EQ(ScribCtrl_Get32(&swapped, 4), st >= 20 ? 0u : __builtin_bswap32(0x01020304));
    // Swapping twice restores the bytes even if a field was turned at the wrong width, so this
    // comparison proves only that nothing is lost. The direct reads of the swapped event are what
    // check widths.
    ASSERT_TRUE(ScribCtrlWire_SwapEvent(ScribCtrl_NotifyEvent, &swapped, &back));
    EXPECT_EQ(std::memcmp(&back, &wire, sizeof wire), 0);
    XEvent out = Zero();
    ASSERT_TRUE(XScribCtrl_DecodeEvent(ScribCtrl_NotifyEvent, &back, &out));
    // Compares just the notify structure, not the rest of the XEvent; its padding matches because
    // both events started from Zero.
    EXPECT_EQ(std::memcmp(&out, &in, sizeof(XScribCtrl_NotifyEvent)), 0);
  }
}

// The three placements sit in adjacent words at offsets 8, 12 and 16. Distinct values expose a
// swap that treats two of them as one 64-bit unit, which would put the reversed -12 at offset 8
// and the reversed 11 at offset 12.
TEST(XScribCtrlEvents, SwappedGUIVisibleKeepsEachPlacementInItsPlace) {
  XEvent in = NotifyOf(12);
  ScribCtrl_Event wire, swapped;
  ASSERT_TRUE(XScribCtrl_EncodeEvent(ScribCtrl_NotifyEvent, &in, &wire));
  ScribCtrlWire_SwapEvent(ScribCtrl_NotifyEvent, &wire, &swapped);
  EXPECT_EQ(ScribCtrl_Get32(&swapped, 8), __builtin_bswap32(11));
  EXPECT_EQ(ScribCtrl_Get32(&swapped, 12), __builtin_bswap32(static_cast<uint32_t>(-12)));
  EXPECT_EQ(ScribCtrl_Get32(&swapped, 16), __builtin_bswap32(13));
}

// Reading single fields after one swap catches a wrong width. The neighbours 0xaabb and 0xccdd at
// offsets 16 and 18, turned together as one 32-bit word, would give 0xddcc at offset 16 instead of
// 0xbbaa.
TEST(XScribCtrlEvents, SwappedUserColourAndKeyEventsTurnEachFieldByItsWidth) {
  ScribCtrl_Event w, s;
  std::memset(&w, 0, sizeof w);
  w.subtype = 0;
  ScribCtrl_Put32(&w, 4, 0x11223344);
  ScribCtrl_Put32(&w, 8, 0x00000005);
  ScribCtrl_Put32(&w, 12, 0x00000005);
  ScribCtrl_Put16(&w, 16, 0xaabb);
  ScribCtrl_Put16(&w, 18, 0xccdd);
  ScribCtrl_Put16(&w, 20, 0xeeff);
  reinterpret_cast<uint8_t*>(&w)[22] = 7;
  ScribCtrlWire_SwapEvent(ScribCtrl_UserColorEvent, &w, &s);
  EXPECT_EQ(ScribCtrl_Get32(&s, 4), 0x44332211u);
  EXPECT_EQ(ScribCtrl_Get16(&s, 16), 0xbbaa);
  EXPECT_EQ(ScribCtrl_Get16(&s, 20), 0xffee);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&s)[22], 7) << "flags are a byte";

  // The same record is reused, so it is cleared to keep bytes of the colour event out of the key
  // event.
  std::memset(&w, 0, sizeof w);
  w.subtype = 1;
  // Stored as 0xfffd; a decoder that widened it without the sign would report 65533.
  ScribCtrl_Put16(&w, 8, static_cast<uint16_t>(-3));
  reinterpret_cast<uint8_t*>(&w)[14] = 38;
  ScribCtrl_Put32(&w, 16, 1);
  ScribCtrlWire_SwapEvent(ScribCtrl_InterceptedKeyEvent, &w, &s);
  XEvent out = Zero();
  ScribCtrl_Event back;
  // Decoding works on the host's byte order, so the event is swapped back first, while s is kept
  // for the raw check of the screen word at the end.
  ScribCtrlWire_SwapEvent(ScribCtrl_InterceptedKeyEvent, &s, &back);
  ASSERT_TRUE(XScribCtrl_DecodeEvent(ScribCtrl_InterceptedKeyEvent, &back, &out));
  auto* k = reinterpret_cast<XScribCtrl_InterceptedKeyEvent*>(&out);
  EXPECT_EQ(k->x, -3) << "sign-extended from 16 bits";
  EXPECT_EQ(k->keycode, 38u);
  EXPECT_EQ(k->screen, 1u);
  EXPECT_EQ(ScribCtrl_Get32(&s, 16), 0x01000000u);
}

// Decoding can fail on three grounds shown here: an unknown kind (7), a subtype not converted for
// its kind, and, for notify subtype 17, the command. Commands 0 and 4 are refused, while command 2
// passes in the round-trip test.
TEST(XScribCtrlEvents, WhatIsNotConvertedIsDropped) {
  struct {
    int kind, subtype;
    uint16_t command;
  } dropped[] = {{ScribCtrl_NotifyEvent, 2, 0},       {ScribCtrl_NotifyEvent, 22, 0},
                 {ScribCtrl_NotifyEvent, 17, 4},      {ScribCtrl_NotifyEvent, 17, 0},
                 {ScribCtrl_UserColorEvent, 2, 0},    {ScribCtrl_SoundChannelEvent, 6, 0},
                 {ScribCtrl_InterceptedKeyEvent, 2, 0}, {7, 0, 0}};
  for (const auto& d : dropped) {
    ScribCtrl_Event w;
    std::memset(&w, 0, sizeof w);
    w.subtype = static_cast<uint8_t>(d.subtype);
    // Written for every row, though only the subtype 17 rows have a nonzero command; for the
    // others it leaves the cleared bytes as they were.
    ScribCtrl_Put16(&w, 8, d.command);
    XEvent out = Zero();
    EXPECT_FALSE(XScribCtrl_DecodeEvent(d.kind, &w, &out)) << d.kind << "/" << d.subtype;
  }
}

// level3 fills eight bytes at offset 16 and must be reversed as one unit. Two separate 32-bit
// swaps would give 0x0403020108070605 instead of the expected 0x0807060504030201.
TEST(XScribCtrlEvents, SoundChannelLevelsGoBothWays) {
  XEvent in = Zero();
  auto* e = reinterpret_cast<XScribCtrl_SoundChannelEvent*>(&in);
  e->subtype = ScribCtrl_RecLevel;
  e->session = 3;
  e->level1 = 10;
  e->level2 = 20;
  e->level3 = 0x0102030405060708ull;
  e->level4 = 40;
  ScribCtrl_Event w, s, b;
  ASSERT_TRUE(XScribCtrl_EncodeEvent(ScribCtrl_SoundChannelEvent, &in, &w));
  ScribCtrlWire_SwapEvent(ScribCtrl_SoundChannelEvent, &w, &s);
  EXPECT_EQ(ScribCtrl_Get64(&s, 16), 0x0807060504030201ull);
  ScribCtrlWire_SwapEvent(ScribCtrl_SoundChannelEvent, &s, &b);
  XEvent out = Zero();
  ASSERT_TRUE(XScribCtrl_DecodeEvent(ScribCtrl_SoundChannelEvent, &b, &out));
  EXPECT_EQ(std::memcmp(&out, &in, sizeof(XScribCtrl_SoundChannelEvent)), 0);
  // Only the subtype changes, so the refusal cannot come from any other field.
  e->subtype = ScribCtrl_RequestToPause;
  EXPECT_FALSE(XScribCtrl_EncodeEvent(ScribCtrl_SoundChannelEvent, &in, &w))
      << "only 0 and 1 go to the wire";
}

// Keeps the events in the order the callback received them; the test relies on it, taking the
// first as the request and the rest as its continuations.
struct Split {
  std::vector<ScribCtrl_Event> events;
};
// Stores a copy of the event, so the collected pieces do not depend on the sender's buffer after
// the callback returns. The data pointer is the Split handed to ScribCtrlWire_MakeSwitchDirEvents.
void Collect(const ScribCtrl_Event* e, void* data) { static_cast<Split*>(data)->events.push_back(*e); }

// The first event holds up to 10 bytes of the directory and each continuation up to 16, so 30
// bytes travel as 10, 16 and 4. Lengths 10, 26 and 42 end exactly on a boundary and must not
// produce an empty last piece.
TEST(XScribCtrlEvents, SwitchDirectoryRequestSplitsIntoPiecesOfOneSerial) {
  struct {
    size_t length;
    std::vector<std::pair<unsigned, unsigned>> pieces;  // offset, bytes
  } cases[] = {{10, {}}, {26, {{10, 16}}}, {42, {{10, 16}, {26, 16}}}, {30, {{10, 16}, {26, 4}}},
               {3, {}}};
  for (const auto& k : cases) {
    std::string dir;
    for (size_t i = 0; i < k.length; i++) dir += static_cast<char>('a' + i % 26);
    Split s;
    ScribCtrlWire_MakeSwitchDirEvents(5, 100, 200, 77, dir.c_str(), Collect, &s);
    SCOPED_TRACE("length " + std::to_string(k.length));
    ASSERT_EQ(s.events.size(), 1 + k.pieces.size());
    const ScribCtrl_Event& first = s.events[0];
    EXPECT_EQ(first.subtype, ScribCtrl_RequestToSwitchDir);
    EXPECT_EQ(ScribCtrl_Get32(&first, 16), 77u);
    // This is the length of the whole directory, not of the part in this event: for 42 bytes it
    // reads 42 while the decoded count is 10.
    EXPECT_EQ(ScribCtrl_Get16(&first, 20), k.length);
    XEvent out = Zero();
    ASSERT_TRUE(XScribCtrl_DecodeEvent(ScribCtrl_SoundChannelEvent, &first, &out));
    auto* e = reinterpret_cast<XScribCtrl_SoundChannelEvent*>(&out);
    // Built from the count, so the check does not rely on a terminating null in the event.
    std::string got(e->dir, e->count);
    for (size_t i = 0; i < k.pieces.size(); i++) {
      const ScribCtrl_Event& p = s.events[i + 1];
      EXPECT_EQ(p.subtype, ScribCtrl_SwitchDirContinuation);
      // The serial sits at offset 8 in a continuation but at offset 16 in the first event.
      EXPECT_EQ(ScribCtrl_Get32(&p, 8), 77u) << "one serial";
      XEvent po = Zero();
      ASSERT_TRUE(XScribCtrl_DecodeEvent(ScribCtrl_SoundChannelEvent, &p, &po));
      auto* pe = reinterpret_cast<XScribCtrl_SoundChannelEvent*>(&po);
      // Offsets count from the start of the whole directory, so the second continuation of a
      // 42-byte name begins at 10 + 16 = 26.
      EXPECT_EQ(pe->offset, k.pieces[i].first);
      EXPECT_EQ(pe->count, k.pieces[i].second);
      got.append(pe->dir, pe->count);
    }
    EXPECT_EQ(got, dir);
  }
}

// Checks both ends of the reason table: 0 and 38 have names, while -1 and 39 just outside get the
// fallback text instead of an out-of-range read.
TEST(XScribCtrlTexts, ReasonsAndModes) {
  EXPECT_STREQ(XScribCtrl_ReasonToString(0), "ByClientRequest");
  EXPECT_STREQ(XScribCtrl_ReasonToString(9), "TotalMaxLengthReached");
  EXPECT_STREQ(XScribCtrl_ReasonToString(11), "SoundDeviceReadError");
  EXPECT_STREQ(XScribCtrl_ReasonToString(35), "TiedClientDisconnected");
  EXPECT_STREQ(XScribCtrl_ReasonToString(37), "ServerShutdown");
  // The proxy's own end of a recording whose key-file writer ended before its file was
  // finished (a full disk): a name like the others, not a value the table lacks.
  EXPECT_STREQ(XScribCtrl_ReasonToString(38), "KeyFileWriterFailed");
  EXPECT_STREQ(XScribCtrl_ReasonToString(39), "invalid reason value");
  EXPECT_STREQ(XScribCtrl_ReasonToString(-1), "invalid reason value");
  EXPECT_STREQ(XScribCtrl_KeyRecMode_To_String(2), "EnabledWithoutKeycode");
  // The mode lookup has two different answers without a usable mode: 3 has a text of its own,
  // while -1 falls through to the illegal-value text.
  EXPECT_STREQ(XScribCtrl_KeyRecMode_To_String(3), "Invalid");
  EXPECT_STREQ(XScribCtrl_KeyRecMode_To_String(-1), "{Illegal value for enum XScribCtrl_KeyRecMode}");
}

TEST(XScribCtrlSoundConfig, DefaultsAndStringSetters) {
  XScribCtrl_SoundRecConfig* c = XScribCtrl_CreateSoundRecConfig();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->samplingRate, 22050);
  EXPECT_STREQ(c->deviceName, "default");
  EXPECT_STREQ(c->compressionMethod, "none");
  EXPECT_STREQ(c->soundApiName, "");
  EXPECT_EQ(c->fadeOutTimeBeforePause.td_usec, 50000);
  EXPECT_EQ(c->timeBetweenSplits_ControlFile.td_sec, 120);
  char* dev = XScribCtrl_SoundRecConfig_SetDeviceName(c, "hw:1");
  // Compares pointers, not text: the setter returns the very string the config now holds, not a
  // separate copy.
  EXPECT_EQ(dev, c->deviceName);
  EXPECT_STREQ(c->deviceName, "hw:1");
  XScribCtrl_FreeSoundRecConfig(c);
}

}  // namespace
