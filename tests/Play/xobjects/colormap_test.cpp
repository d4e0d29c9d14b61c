// Recorded colormaps on the 8-bit (PseudoColor) screen: shared cells, translation,
// the nearest cell of a full colormap, displaced user colours and colour-store
// transactions, checked against the server's colormaps with XQueryColors.
#include "Play/xobjects/XObjectsTestSupport.h"

#include "Play/xobjects/KvPlayStoreColors.h"
#include "Play/xobjects/KvPlayUserColors.h"

using namespace kestrel;
using xobjects_test::XObjectsTest;
using xobjects_test::gUI;

namespace {

XColor Color(unsigned long pixel, unsigned short r, unsigned short g, unsigned short b,
             char flags = DoRed | DoGreen | DoBlue) {
  XColor c = {};
  c.pixel = pixel;
  c.red = r;
  c.green = g;
  c.blue = b;
  c.flags = flags;
  return c;
}

class ColormapTest : public XObjectsTest {
 protected:
  void SetUp() override {
    XObjectsTest::SetUp();
    fScreen = PlaceScreenWindow(100, 0, 0);
    fPhys = KvPlayXID_GetPhysDefaultColormap(0);
    ASSERT_NE(fPhys, nullptr);
    ASSERT_EQ(fPhys->max_cells, 256u);
  }

  // A recorded colormap on the physical default colormap of screen 0.
  uint32_t Shared(uint32_t l3id) {
    KvPlayXID_SetXID(l3id, 0, KvPlayXID_Type_Colormap, &fErr);
    KvPlayXID_ConnectColormapToPhysColormap(l3id, fPhys, &fErr);
    return l3id;
  }

  void Store(uint32_t colormap, XColor c) { KvPlayXID_StoreColor(colormap, &c, &fErr); }

  unsigned long Translate(uint32_t colormap, unsigned long pixel) {
    KvPlayXID_PixelTranslator_struct t = KvPlayXID_GetPixelTranslator(colormap);
    return KvPlayXID_TranslatePixel(&t, pixel);
  }

  // What the server holds in a cell.
  XColor Query(Colormap colormap, unsigned long pixel) {
    XColor c = {};
    c.pixel = pixel;
    XQueryColor(dpy(), colormap, &c);
    return c;
  }

  // The server keeps 8 bits of each component (Xvfb's bits per RGB).
  static void ExpectRGB(const XColor& got, const XColor& want) {
    EXPECT_EQ(got.red >> 8, want.red >> 8);
    EXPECT_EQ(got.green >> 8, want.green >> 8);
    EXPECT_EQ(got.blue >> 8, want.blue >> 8);
  }

  uint32_t fScreen = 0;
  KvPlayXID_PhysColormap* fPhys = nullptr;
};

TEST_F(ColormapTest, SharedColormapsShareEqualColoursAndTranslateTheOthers) {
  uint32_t a = Shared(200), b = Shared(201);
  const XColor red = Color(0, 0xffff, 0, 0), blue = Color(0, 0, 0, 0xffff),
               yellow = Color(0, 0xffff, 0xffff, 0), green = Color(0, 0, 0xffff, 0);
  Store(a, Color(5, red.red, red.green, red.blue));
  Store(a, Color(6, blue.red, blue.green, blue.blue));
  Store(a, Color(7, yellow.red, yellow.green, yellow.blue));
  Store(b, Color(9, red.red, red.green, red.blue));
  EXPECT_EQ(Translate(a, 5), Translate(b, 9));  // one cell for the colour both use
  ExpectRGB(Query(fPhys->base, Translate(a, 5)), red);

  // A's pixel 6 turns red as well: its old cell becomes free again.
  unsigned long freed = Translate(a, 6);
  Store(a, Color(6, red.red, red.green, red.blue));
  EXPECT_EQ(Translate(a, 6), Translate(a, 5));
  // B's pixel 5, which A uses with red, is green: it takes the first free cell.
  Store(b, Color(5, green.red, green.green, green.blue));
  EXPECT_EQ(Translate(b, 5), freed);
  EXPECT_NE(Translate(a, 5), Translate(b, 5));
  ExpectRGB(Query(fPhys->base, freed), green);
  ExpectRGB(Query(fPhys->base, Translate(a, 7)), yellow);
  EXPECT_TRUE(KvPlayXID_ColormapNeedsPixelTranslation(b));
  EXPECT_EQ(Translate(b, 77), 77u);  // pixels never stored are not translated
  EXPECT_EQ(Translate(0, 5), 5u);
}

TEST_F(ColormapTest, AFullColormapSharesTheNearestCellAndStoresNothing) {
  uint32_t a = Shared(200), b = Shared(201);
  for (unsigned i = 0; i < 256; ++i) Store(a, Color(i, i * 256, 0, 0));
  ASSERT_EQ(fPhys->ncells, 256u);
  size_t stores = gUI.stores.size();
  Store(b, Color(3, 10 * 256 + 100, 0, 0));  // 100 from cell 10, 156 from cell 11
  Store(b, Color(4, 20 * 256 + 128, 0, 0));  // as near to cell 20 as to 21
  Store(b, Color(5, 0xffff, 0, 3));          // nearest: the last cell
  EXPECT_EQ(Translate(b, 3), Translate(a, 10));
  EXPECT_EQ(Translate(b, 4), Translate(a, 20));
  EXPECT_EQ(Translate(b, 5), Translate(a, 255));
  EXPECT_EQ(gUI.stores.size(), stores);
  ExpectRGB(Query(fPhys->base, Translate(a, 10)), Color(0, 10 * 256, 0, 0));
}

TEST_F(ColormapTest, ADamagedPixelIsRefusedAsAFailedTableGrowth) {
  uint32_t a = Shared(200);
  Shared(201);
  Store(a, Color(65536, 1, 2, 3));
  ASSERT_NE(fErr, nullptr);
  EXPECT_EQ(fErr->type, uint32_t(KvError_OutOfMemory));
  KvError_Release(&fErr);
  EXPECT_EQ(KvPlayXID_PeekColormap(a)->fNumColors, 0u);
  EXPECT_TRUE(gUI.stores.empty());
  Store(a, Color(65535, 1, 2, 3));  // the largest pixel a colormap can have
  EXPECT_EQ(fErr, nullptr);
  EXPECT_EQ(KvPlayXID_PeekColormap(a)->fNumColors, 65536u);
}

struct CallbackLog {
  std::vector<KvPlayXID_UserColorEvent> events;
};
CallbackLog gCallbacks;

void RecordCallback(KvPlayXID_UserColorCell*, const KvPlayXID_UserColorEvent* event,
                    const Ptr<KSObject>&, KvError*) {
  gCallbacks.events.push_back(*event);
}

TEST_F(ColormapTest, AUserColourDisplacedByARecordedColourMovesAndIsTold) {
  gCallbacks = CallbackLog();
  KvPlayXID_CreateColormap(300, fScreen, DefaultVisual(dpy(), 0), AllocAll, &fErr);
  Colormap base = KvPlayXID_GetXID(300, &fErr);
  const XColor blue = Color(0, 0, 0, 0xffff), red = Color(0, 0xffff, 0, 0);
  XColor out = {};
  KvPlayXID_UserColorCell* cell = KvPlayXID_AllocateNewUserColorInColormap(
      300, &blue, RecordCallback, nullptr, &out, &fErr);
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(cell, KvPlayXID_UserColorCell_Direct);
  unsigned long old_pixel = out.pixel;
  ExpectRGB(Query(base, old_pixel), blue);

  // The private colormap stores at the recorded pixel itself: the user colour's cell.
  Store(300, Color(old_pixel, red.red, red.green, red.blue));
  EXPECT_EQ(Translate(300, old_pixel), old_pixel);
  ASSERT_EQ(gCallbacks.events.size(), 1u);
  EXPECT_EQ(gCallbacks.events[0].kind, KvPlayXID_UserColorEvent_PixelChanged);
  EXPECT_EQ(gCallbacks.events[0].old_pixel, old_pixel);
  unsigned long new_pixel = gCallbacks.events[0].new_pixel;
  EXPECT_NE(new_pixel, old_pixel);
  ExpectRGB(Query(base, old_pixel), red);
  ExpectRGB(Query(base, new_pixel), blue);
  XColor provided = {};
  KvPlayXID_UserColor_GetProvidedColor(cell, &provided, &fErr);
  ExpectRGB(provided, blue);
  EXPECT_EQ(KvPlayXID_UserColor_GetColormap(cell, &fErr), 300u);

  KvPlayXID_DeleteUserColor(cell, &fErr);
  ASSERT_EQ(gCallbacks.events.size(), 2u);
  EXPECT_EQ(gCallbacks.events[1].kind, KvPlayXID_UserColorEvent_Deleted);
  EXPECT_FALSE(KvPlayXID_PeekColormap(300)->fPhys->cells[new_pixel].used);

  // On a TrueColor screen a user colour is simply allocated.
  PlaceScreenWindow(101, 1, 2);
  KvPlayXID_CreateDefaultColormap(302, 1, &fErr);
  EXPECT_EQ(KvPlayXID_AllocateNewUserColorInColormap(302, &blue, RecordCallback, nullptr, &out, &fErr),
            KvPlayXID_UserColorCell_Direct);
  EXPECT_EQ(out.pixel, 0xffUL);
  KvPlayXID_DeleteUserColor(KvPlayXID_UserColorCell_Direct, &fErr);
  EXPECT_EQ(gCallbacks.events.size(), 2u);
}

// A colormap that moves to another physical colormap frees the one it leaves; a user
// colour placed there stays with its owner, without a colormap (ASan checks the rest).
TEST_F(ColormapTest, AUserColourOutlivesThePhysicalColormapItsColormapLeft) {
  gCallbacks = CallbackLog();
  KvPlayXID_CreateColormap(300, fScreen, DefaultVisual(dpy(), 0), AllocAll, &fErr);
  const XColor blue = Color(0, 0, 0, 0xffff);
  XColor out = {};
  KvPlayXID_UserColorCell* cell =
      KvPlayXID_AllocateNewUserColorInColormap(300, &blue, RecordCallback, nullptr, &out, &fErr);
  ASSERT_NE(cell, nullptr);
  KvPlayXID_ConnectColormapToPhysColormap(300, fPhys, &fErr);
  EXPECT_EQ(KvPlayXID_UserColor_GetColormap(cell, &fErr), 0u);
  XColor provided = {};
  KvPlayXID_UserColor_GetProvidedColor(cell, &provided, &fErr);
  ExpectRGB(provided, blue);
  KvPlayXID_DeleteUserColor(cell, &fErr);
  ASSERT_EQ(gCallbacks.events.size(), 1u);
  EXPECT_EQ(gCallbacks.events[0].kind, KvPlayXID_UserColorEvent_Deleted);
  EXPECT_EQ(fErr, nullptr);
}

// The proxy that manages user colours itself: what the player asked of it.
struct FakeProxy {
  int next_id = 7;
  unsigned long next_pixel = 12;
  std::vector<int> deleted, authorized;
};
FakeProxy gProxy;

int ProxyAllocate(Colormap, const XColor* requested, XColor* out, KvError*) {
  *out = *requested;
  out->pixel = gProxy.next_pixel;
  return gProxy.next_id++;
}
void ProxyDelete(int id, KvError*) { gProxy.deleted.push_back(id); }
void ProxyAuthorize(int id, KvError*) { gProxy.authorized.push_back(id); }

// With the proxy's three user-colour slots the player only mirrors what the proxy
// reports: deleting asks the proxy, the cell lives until the proxy's delete event; a
// reset frees the cells whose deletion was asked for and frees the others when their
// owners delete them (ASan's leak check sees a cell lost on the way).
TEST_F(ColormapTest, UserColoursThroughTheProxyFollowItsEvents) {
  gCallbacks = CallbackLog();
  gProxy = FakeProxy();
  KvPlayUIFunctions.AllocateUserColorInBaseColormap = ProxyAllocate;
  KvPlayUIFunctions.DeleteUserColor = ProxyDelete;
  KvPlayUIFunctions.AuthorizeReuseOfUserColorID = ProxyAuthorize;
  KvPlayXID_ResetUserColors(&fErr);
  ASSERT_TRUE(KvPlayXID_UserColorsGoThroughProxy());
  KvPlayXID_CreateColormap(300, fScreen, DefaultVisual(dpy(), 0), AllocAll, &fErr);
  KvPlayXID_PhysColormap* p = KvPlayXID_PeekColormap(300)->fPhys;
  const XColor blue = Color(0, 0, 0, 0xffff), green = Color(20, 0, 0xffff, 0);
  XColor out = {};
  KvPlayXID_UserColorCell* cell =
      KvPlayXID_AllocateNewUserColorInColormap(300, &blue, RecordCallback, nullptr, &out, &fErr);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(out.pixel, 12u);
  ASSERT_GT(p->ncells, 12u);
  EXPECT_TRUE(p->cells[12].used);  // the mirror of the proxy's cell
  EXPECT_EQ(p->cells[12].color.blue, 0xffff);

  // Unknown ids change nothing; the proxy moves the colour: the owner learns the pixel.
  KvPlayXID_IndicateUserColorChangePixel(99, 12, &green, &fErr);
  KvPlayXID_IndicateUserColorDelete(99, &fErr);
  EXPECT_TRUE(gCallbacks.events.empty());
  KvPlayXID_IndicateUserColorChangePixel(7, 12, &green, &fErr);
  ASSERT_EQ(gCallbacks.events.size(), 1u);
  EXPECT_EQ(gCallbacks.events[0].kind, KvPlayXID_UserColorEvent_PixelChanged);
  EXPECT_EQ(gCallbacks.events[0].old_pixel, 12u);
  EXPECT_EQ(gCallbacks.events[0].new_pixel, 20u);
  EXPECT_EQ(p->cells[20].color.green, 0xffff);

  // Deleting only asks the proxy; its event ends the cell and lets the id be reused.
  KvPlayXID_DeleteUserColor(cell, &fErr);
  EXPECT_EQ(gProxy.deleted, std::vector<int>({7}));
  EXPECT_EQ(gCallbacks.events.size(), 1u);
  KvPlayXID_IndicateUserColorDelete(7, &fErr);
  ASSERT_EQ(gCallbacks.events.size(), 2u);
  EXPECT_EQ(gCallbacks.events[1].kind, KvPlayXID_UserColorEvent_Deleted);
  EXPECT_EQ(gProxy.authorized, std::vector<int>({7}));

  // A physical colormap freed under a proxy cell: later events must not reach it.
  KvPlayXID_UserColorCell* kept =
      KvPlayXID_AllocateNewUserColorInColormap(300, &blue, RecordCallback, nullptr, &out, &fErr);
  KvPlayXID_FreeXID(300, &fErr);
  KvPlayXID_IndicateUserColorChangePixel(8, 12, &green, &fErr);
  EXPECT_EQ(gCallbacks.events.size(), 3u);
  EXPECT_EQ(KvPlayXID_UserColor_GetColormap(kept, &fErr), 0u);

  // A reset: one cell handed back and still waiting for its event, one still owned.
  KvPlayXID_CreateColormap(301, fScreen, DefaultVisual(dpy(), 0), AllocAll, &fErr);
  KvPlayXID_UserColorCell* waiting =
      KvPlayXID_AllocateNewUserColorInColormap(301, &blue, RecordCallback, nullptr, &out, &fErr);
  KvPlayXID_DeleteUserColor(waiting, &fErr);
  EXPECT_EQ(gProxy.deleted, std::vector<int>({7, 9}));
  KvPlayXID_ResetUserColors(&fErr);
  KvPlayXID_IndicateUserColorDelete(9, &fErr);  // no cell any more
  EXPECT_EQ(gProxy.authorized, std::vector<int>({7}));
  KvPlayXID_DeleteUserColor(kept, &fErr);  // freed at once: no event will come
  EXPECT_EQ(gProxy.deleted, std::vector<int>({7, 9, 8}));
  EXPECT_EQ(gCallbacks.events.back().kind, KvPlayXID_UserColorEvent_Deleted);
  EXPECT_EQ(fErr, nullptr);
}

TEST_F(ColormapTest, NestedTransactionsDeliverOneMergedColourPerPixelOnceAtTheEnd) {
  uint32_t a = Shared(200);
  KvPlayXID_CreateColormap(300, fScreen, DefaultVisual(dpy(), 0), AllocAll, &fErr);
  Colormap first = fPhys->base, second = KvPlayXID_GetXID(300, &fErr);

  KvPlayStoreColors_BeginTransaction(&fErr);
  KvPlayStoreColors_BeginTransaction(&fErr);
  XColor c1[2] = {Color(1, 0x1000, 0x2000, 0x3000), Color(2, 0x4000, 0x5000, 0x6000)};
  KvPlayStoreColors(dpy(), first, c1, 2, &fErr);
  XColor c2 = Color(7, 0x7000, 0x7000, 0x7000);
  KvPlayStoreColor(dpy(), second, &c2, &fErr);
  XColor c3 = Color(1, 0xffff, 0, 0, DoRed);
  KvPlayStoreColor(dpy(), first, &c3, &fErr);
  // A recorded colour stored twice at one pixel ends in one queued colour as well.
  Store(a, Color(20, 0x1111, 0x1111, 0x1111));
  Store(a, Color(20, 0x2222, 0x2222, 0x2222));
  KvPlayStoreColors_EndTransaction(&fErr);
  EXPECT_TRUE(gUI.stores.empty());
  KvPlayStoreColors_EndTransaction(&fErr);

  ASSERT_EQ(gUI.stores.size(), 2u);
  EXPECT_EQ(gUI.stores[0].colormap, first);
  EXPECT_EQ(gUI.stores[1].colormap, second);
  const auto& merged = gUI.stores[0].colors;
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].pixel, 1u);
  EXPECT_EQ(merged[0].red, 0xffff);
  EXPECT_EQ(merged[0].green, 0x2000);
  EXPECT_EQ(merged[0].blue, 0x3000);
  EXPECT_EQ(merged[0].flags, DoRed | DoGreen | DoBlue);
  EXPECT_EQ(merged[2].pixel, Translate(a, 20));
  EXPECT_EQ(merged[2].red, 0x2222);
  ExpectRGB(Query(first, 1), Color(0, 0xffff, 0x2000, 0x3000));
  ExpectRGB(Query(second, 7), c2);

  // Without a transaction every store goes up at once; End with nothing queued calls nothing.
  gUI.stores.clear();
  KvPlayStoreColors_BeginTransaction(&fErr);
  KvPlayStoreColors_EndTransaction(&fErr);
  EXPECT_TRUE(gUI.stores.empty());
  KvPlayStoreColor(dpy(), first, &c2, &fErr);
  EXPECT_EQ(gUI.stores.size(), 1u);
}

}  // namespace
