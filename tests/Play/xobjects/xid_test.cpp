// The replayed-object table and the visual, GC and font-structure tables: id limits,
// refusals with their messages, the Verify family, type names, and objects dropped by a
// forked child without requests.
#include "Play/xobjects/XObjectsTestSupport.h"

#include "Play/xobjects/KvPlayCursor.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayWindow.h"

using namespace kestrel;
using xobjects_test::XObjectsTest;
using xobjects_test::gUI;

namespace {

// Adds nothing to the base fixture. The tests count on ids 0 and 1 already holding constant
// entries, so they pick their own ids from 5 upwards.
class XIDTest : public XObjectsTest {};

TEST_F(XIDTest, TheLastSlotIsUsableAndTheNextIdIsRefusedEverywhere) {
  // Ids index a table of 250000 slots, so 249999 is the highest usable one. This is an assertion
  // because the lookups below mean nothing if the slot was not filled.
  ASSERT_TRUE(KvPlayXID_SetXID(249999, 77, KvPlayXID_Type_Font, &fErr));
  EXPECT_EQ(KvPlayXID_GetXID(249999, &fErr), XID(77));
  EXPECT_EQ(KvPlayXID_GetXIDType(249999, &fErr), KvPlayXID_Type_Font);
  EXPECT_TRUE(KvPlayXID_VerifyIsFont(249999, &fErr));
  EXPECT_TRUE(KvPlayXID_IsValidL3ID(249999));
  EXPECT_TRUE(TakeMessages().empty());

  // One refused call per row: neutral is the value the caller gets back, messages the exact texts
  // in order. The prefix is not always the called function's name, for example SetObject reports
  // as SetXID and GetXIDNoRootWindow as GetXID.
  struct Case {
    const char* what;
    std::function<long()> call;
    long neutral;
    std::vector<std::string> messages;
  };
  // The first id past the end. It counts as neither free nor valid, and those two queries say so
  // silently. The VerifyIsWindow and VerifyIsCursorOrNone rows expect two messages, one from the
  // type lookup and one from the check itself, which sees type 12, the invalid type.
  const uint32_t id = 250000;
  const std::string large = " L3ID 250000 (XID) is too large.";
  const Case cases[] = {
      {"SetXID", [&] { return long(KvPlayXID_SetXID(id, 1, KvPlayXID_Type_Font, &fErr).Get() != nullptr); }, 0,
       {"SetXID:" + large}},
      {"SetObject",
       [&] { return long(KvPlayXID_SetObject(id, Ptr<KvPlayXID_Object>(new KvPlayXID_Constant()), &fErr)); }, 0,
       {"SetXID:" + large}},
      {"GetXID", [&] { return long(KvPlayXID_GetXID(id, &fErr)); }, 0, {"GetXID:" + large}},
      {"GetXIDNoRootWindow", [&] { return long(KvPlayXID_GetXIDNoRootWindow(id, &fErr)); }, 0,
       {"GetXID:" + large}},
      {"GetXIDObject", [&] { return long(KvPlayXID_GetXIDObject(id, &fErr).Get() != nullptr); }, 0,
       {"GetXIDObject:" + large}},
      {"GetXIDType", [&] { return long(KvPlayXID_GetXIDType(id, &fErr)); }, 12,
       {"GetXIDType:" + large}},
      {"FreeXID", [&] { KvPlayXID_FreeXID(id, &fErr); return 0L; }, 0, {"FreeXID:" + large}},
      {"IsFreeL3ID", [&] { return long(KvPlayXID_IsFreeL3ID(id, &fErr)); }, 0, {}},
      {"IsValidL3ID", [&] { return long(KvPlayXID_IsValidL3ID(id)); }, 0, {}},
      {"VerifyIsFreeL3ID", [&] { return long(KvPlayXID_VerifyIsFreeL3ID(id, &fErr)); }, 0,
       {"GetXIDType: L3ID 250000 (XID) is not a free L3ID (either used or out or range)."}},
      {"VerifyIsWindow", [&] { return long(KvPlayXID_VerifyIsWindow(id, &fErr)); }, 0,
       {"GetXIDType:" + large,
        "KvPlayXID_VerifyIsWindow: L3ID 250000 (XID) is not a window but a KvPlayXID_Type_InvalidXID."}},
      {"VerifyIsCursorOrNone", [&] { return long(KvPlayXID_VerifyIsCursorOrNone(id, &fErr)); }, 0,
       {"GetXIDType:" + large,
        "KvPlayXID_VerifyIsCursor: L3ID 250000 (XID) is not a cursor but a KvPlayXID_Type_InvalidXID."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.neutral);
    EXPECT_EQ(TakeMessages(), c.messages);
  }
  for (const auto& m : gUI.messages) EXPECT_EQ(m.kind, 1);
}

TEST_F(XIDTest, AUsedSlotKeepsItsObject) {
  // The first object is held here so that the refused second call can be checked by pointer: slot
  // 5 must still contain this very object, not an equal replacement.
  auto first = KvPlayXID_SetXID(5, 1000, KvPlayXID_Type_Pixmap, &fErr);
  ASSERT_TRUE(first);
  EXPECT_FALSE(KvPlayXID_SetXID(5, 2000, KvPlayXID_Type_Font, &fErr));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"SetXID: L3ID 5 (XID) is already in use."});
  EXPECT_EQ(KvPlayXID_GetXIDObject(5, &fErr).Get(), first.Get());
  EXPECT_EQ(KvPlayXID_GetXIDType(5, &fErr), KvPlayXID_Type_Pixmap);

  // Asking for the invalid type yields a null result without a message and leaves slot 6 free.
  EXPECT_FALSE(KvPlayXID_SetXID(6, 1, KvPlayXID_Type_InvalidXID, &fErr));
  EXPECT_TRUE(KvPlayXID_IsFreeL3ID(6, &fErr));
  EXPECT_TRUE(TakeMessages().empty());

  // An empty slot inside the range gives 0 and the text "not valid", as opposed to "too large" for
  // an id beyond the table.
  EXPECT_EQ(KvPlayXID_GetXID(7, &fErr), XID(0));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"GetXID: L3ID 7 (XID) is not valid."});
}

TEST_F(XIDTest, VerifyFamilyNamesTheTypeFound) {
  // The pixmap and soft cursor carry made-up XIDs, so the checks below pass on the table entry and
  // need no such resource on the server.
  KvPlayXID_SetXID(10, 1, KvPlayXID_Type_Pixmap, &fErr);
  KvPlayXID_SetXID(11, NewWindow(0), KvPlayXID_Type_Window, &fErr);
  KvPlayXID_SetXID(12, 3, KvPlayXID_Type_SoftCursor, &fErr);
  // Ids 0 and 1 stand for None and ParentRelative here. A drawable may be a pixmap or a window,
  // and a soft cursor passes as a cursor.
  EXPECT_TRUE(KvPlayXID_VerifyIsPixmapOrNoneOrParentRelative(1, &fErr));
  EXPECT_TRUE(KvPlayXID_VerifyIsPixmapOrNone(0, &fErr));
  EXPECT_TRUE(KvPlayXID_VerifyIsDrawable(10, &fErr));
  EXPECT_TRUE(KvPlayXID_VerifyIsDrawable(11, &fErr));
  EXPECT_TRUE(KvPlayXID_VerifyIsCursor(12, &fErr));
  EXPECT_TRUE(TakeMessages().empty());

  // Id 1 is acceptable as ParentRelative but not as CopyFromParent, which is 0 in X. The refusal
  // names the constant type it found.
  EXPECT_FALSE(KvPlayXID_VerifyIsPixmapOrNoneOrCopyFromParent(1, &fErr));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                "KvPlayXID_VerifyIsPixmap: L3ID 1 (XID) is not a pixmap but a "
                                "KvPlayXID_Type_Constant."});
  EXPECT_FALSE(KvPlayXID_VerifyIsColormap(11, &fErr));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                "KvPlayXID_VerifyIsColormap: L3ID 11 (XID) is not a colormap but a "
                                "KvPlayXID_Type_Window."});
  EXPECT_FALSE(KvPlayXID_VerifyIsFont(13, &fErr));
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"GetXIDType: L3ID 13 (XID) is not valid.",
                                      "KvPlayXID_VerifyIsFont: L3ID 13 (XID) is not a font but a "
                                      "KvPlayXID_Type_InvalidXID."}));

  // The mask decides which fields are looked at: the window in border_pixmap does no harm until
  // CWBorderPixmap is set. With the same mask, AreValid turns down the ParentRelative id that the
  // Verify variant accepts. All three calls together leave one message.
  KvL3_XSetWindowAttributes a = {};
  a.background_pixmap = 1;  // ParentRelative
  a.border_pixmap = 11;     // a window
  EXPECT_TRUE(KvPlayXID_VerifyAreValid_KvL3_XSetWindowAttributes(CWBackPixmap, &a, &fErr));
  EXPECT_FALSE(KvPlayXID_AreValid_KvL3_XSetWindowAttributes(CWBackPixmap, &a, &fErr));
  EXPECT_FALSE(KvPlayXID_VerifyAreValid_KvL3_XSetWindowAttributes(CWBackPixmap | CWBorderPixmap, &a, &fErr));
  EXPECT_EQ(TakeMessages().size(), 1u);

  EXPECT_STREQ(KvPlayXID_GetStringNameOfXIDType(3), "KvPlayXID_Type_Pixmap");
  EXPECT_STREQ(KvPlayXID_GetStringNameOfXIDType(12), "KvPlayXID_Type_InvalidXID");
  EXPECT_STREQ(KvPlayXID_GetStringNameOfXIDType(13), "illegal XID-Type 13");
}

TEST_F(XIDTest, ReverseLookupAndClearingKeepConstants) {
  // Two ids share one XID, the higher recorded first, so the answer 30 rules out that the earliest
  // entry wins. Callers need the found flag because id 0 is itself a valid id and cannot signal a
  // miss.
  KvPlayXID_SetXID(40, 0x500, KvPlayXID_Type_Font, &fErr);
  KvPlayXID_SetXID(30, 0x500, KvPlayXID_Type_Font, &fErr);
  int found = 0;
  EXPECT_EQ(KvPlayXID_GetL3IDOfXID(0x500, &found, &fErr), 30u);
  EXPECT_EQ(found, 1);
  KvPlayXID_GetL3IDOfXID(0x501, &found, &fErr);
  EXPECT_EQ(found, 0);

  // A real parent and child pair, linked in the table as well, so that clearing has a tree to take
  // down and not just single entries.
  uint32_t screen = PlaceScreenWindow(50, 0, 0);
  Window child = XCreateSimpleWindow(dpy(), KvPlayXID_GetXID(screen, &fErr), 0, 0, 5, 5, 0, 0, 0);
  KvPlayXID_SetXID(51, child, KvPlayXID_Type_Window, &fErr);
  KvPlayXID_InsertChildWindow(screen, 51, &fErr);
  KvPlayXID_DeleteAllXIDs(&fErr);
  EXPECT_TRUE(KvPlayXID_IsValidL3ID(0));
  EXPECT_TRUE(KvPlayXID_IsValidL3ID(1));
  for (uint32_t id : {30u, 40u, 50u, 51u}) EXPECT_TRUE(KvPlayXID_IsFreeL3ID(id, &fErr)) << id;
  XWindowAttributes attributes;
  // Querying the destroyed window raises an X error on purpose, so the error count is reset
  // afterwards.
  EXPECT_FALSE(XGetWindowAttributes(dpy(), child, &attributes));  // destroyed on the server
  XSync(dpy(), False);
  gUI.x_errors = 0;
}

TEST_F(XIDTest, ObjectsInheritedByAForkedChildAreDroppedThereWithoutRequests) {
  uint32_t screen = PlaceScreenWindow(60, 0, 0);
  Visual* visual = DefaultVisual(dpy(), 0);
  KvPlayXID_CreateColormap(61, screen, visual, AllocAll, &fErr);
  ASSERT_TRUE(KvPlayXID_IsValidL3ColormapID(61));
  auto* record = KvPlayCMapDepPixmap_XCreatePixmap(RootWindow(dpy(), 0), 0, 8, 8, 8, 1, &fErr);
  KvPlayXID_SetXID(62, 0, KvPlayXID_Type_Pixmap, &fErr);
  KvPlayXID_SetPixmapData(62, record, &fErr);
  // Counted after both resources exist, so a free request sent by the child process would show up
  // as a lower number.
  int colormaps = ServerCount("COLORMAP"), pixmaps = ServerCount("PIXMAP");
  // The child works on its own copy of the table. It frees two ids singly, drops the rest through
  // Init and then releases the pools; the parent's entries stay intact, which is why id 61 can
  // still be freed below.
  int status = InChild([&] {
    KvError err = nullptr;
    KvPlayXID_FreeXID(61, &err);
    KvPlayXID_FreeXID(62, &err);
    KvPlayXID_Init(&err);  // every inherited object goes
    KvPlayPixmapPool = nullptr;
    KvPlayGCPool = nullptr;
    return KvPlayXID_IsFreeL3ID(61, &err) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ServerCount("COLORMAP"), colormaps);
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps);
  // In the creating process the colormap is freed with its object.
  KvPlayXID_FreeXID(61, &fErr);
  EXPECT_EQ(ServerCount("COLORMAP"), colormaps - 1);
}

TEST_F(XIDTest, VisualGCAndFontStructureTablesStopAt9999) {
  // The mask names the five fields filled in here; the others stay zero and are not offered for
  // matching.
  XVisualInfo info = {};
  info.depth = 24;
  info.c_class = TrueColor;
  info.red_mask = 0xff0000;
  info.green_mask = 0x00ff00;
  info.blue_mask = 0x0000ff;
  const unsigned long mask = VisualDepthMask | VisualClassMask | VisualRedMaskMask |
                             VisualGreenMaskMask | VisualBlueMaskMask;
  KvPlayVisual_SetVisual(9999, &info, mask, &fErr);
  KvPlayVisual_SetVisual(10000, &info, mask, &fErr);
  ASSERT_EQ(gUI.messages.size(), 1u);
  EXPECT_EQ(gUI.messages[0].kind, 0);
  EXPECT_EQ(gUI.messages[0].text, "SetVisual: L3ID 10000 (Visual) is too large.");
  // The messages were read directly above, so they are cleared by hand before the later check that
  // none were added.
  gUI.messages.clear();

  // On the 24-bit screen the recorded visual matches; on the 8-bit one nothing does and
  // the screen's default visual is used.
  Visual* on24 = KvPlayVisual_GetVisual(9999, 2, &fErr);
  ASSERT_NE(on24, nullptr);
  EXPECT_EQ(on24->c_class, TrueColor);
  EXPECT_EQ(on24->red_mask, 0xff0000UL);
  EXPECT_EQ(KvPlayVisual_GetVisual(9999, 0, &fErr), DefaultVisual(dpy(), 0));
  // Asked again after the lookup for screen 0, to show that the fallback found there does not
  // replace the match for screen 2.
  EXPECT_EQ(KvPlayVisual_GetVisual(9999, 2, &fErr), on24);
  EXPECT_EQ(KvPlayVisual_GetVisual(0, 2, &fErr), nullptr);  // copy from parent
  EXPECT_TRUE(TakeMessages().empty());
  KvPlayVisual_DeleteAllNonConstant(&fErr);
  EXPECT_TRUE(KvPlayVisual_IsVisual(0, &fErr));
  EXPECT_FALSE(KvPlayVisual_IsVisual(9999, &fErr));

  // A null entry in the last slot still passes the check, so a true result does not promise a
  // usable GC. The same holds for the font structures below.
  KvPlayGC_SetGC(9999, nullptr, &fErr);
  EXPECT_TRUE(KvPlayGC_VerifyIsGC(9999, &fErr));
  KvPlayGC_SetGC(10000, nullptr, &fErr);
  EXPECT_FALSE(KvPlayGC_VerifyIsGC(10000, &fErr));
  KvPlayXFontStruct_SetXFontStruct(9999, nullptr, &fErr);
  EXPECT_TRUE(KvPlayXFontStruct_VerifyIsXFontStruct(9999, &fErr));
  EXPECT_FALSE(KvPlayXFontStruct_GetXFontStruct(10000, &fErr));
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "SetGC: L3ID 10000 (GC) is too large.",
                "KvPlayGC_VerifyIsGC: L3ID 10000 (GC-ID) is too large.",
                "GetXFontStruct: L3ID 10000 (XFontStruct) is too large."}));

  // Indexed by the X function code. The zeros at 0, 3, 12 and 15 are GXclear, GXcopy,
  // GXcopyInverted and GXset, whose result does not depend on the destination; GXxor, code 6, does
  // depend on it and gives 1.
  const int xor_like[16] = {0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0};
  for (int f = 0; f < 16; ++f) EXPECT_EQ(KvPlayGC_IsXorLikeFunction(f), xor_like[f]) << f;
}

}  // namespace
