// The registry against a real Xvfb: lifetimes by reference count, native event
// selection, colour tables, attributes, and the records behind reported addresses.
#include <vector>
#include <string.h>

#include "XlibTestSupport.h"

namespace xlib_test {
namespace {

// An Xlib error handler is a plain function without a user argument, so it reports through this
// global counter.
int gPeerErrors = 0;
// Stands in for Xlib's default handler, which would end the test program on the first protocol
// error. Xlib ignores the returned value.
int PeerErrorHandler(Display*, XErrorEvent*) {
  ++gPeerErrors;
  return 0;
}

// Asks the server, over the second connection, whether a drawable still exists. The handler is
// process-wide and stays installed afterwards, so the counter is reset on each call and only
// errors of this query matter.
bool PeerHasDrawable(Display* peer, Drawable d) {
  XSetErrorHandler(PeerErrorHandler);
  gPeerErrors = 0;
  Window root;
  int x, y;
  unsigned w, h, bw, depth;
  Status s = XGetGeometry(peer, d, &root, &x, &y, &w, &h, &bw, &depth);
  // Waits until errors from the requests so far have been delivered, so the counter is final when
  // it is read.
  XSync(peer, False);
  return s != 0 && gPeerErrors == 0;
}

using RegistryTest = XlibTest;

TEST_F(RegistryTest, ConstantIdsAreNeverCreated) {
  int before = KvXlibXID_CountRecords();
  // Starts at 1 so that the 0 expected below can only come from the call.
  int created = 1;
  EXPECT_EQ(KvXlibXID_GetKvOfXlib(0, KvXlibXIDType_Window, &created, nullptr), KvXlib_None);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(KvXlibXID_GetKvOfXlib(1, KvXlibXIDType_Window, &created, nullptr), KvXlib_ParentRelative);
  EXPECT_EQ(KvXlibXID_CountRecords(), before);
  EXPECT_EQ(KvXlibXID_GetL3ID(KvXlib_None, nullptr), 0u);
  EXPECT_EQ(KvXlibXID_GetL3ID(KvXlib_ParentRelative, nullptr), 1u);
  // A lookup without creation answers an unknown ID with the None record, so callers get an object
  // and not a null pointer.
  EXPECT_EQ(KvXlibXID_GetKvOfXlib_NoCreate(0x7fffff0, nullptr), KvXlib_None);
}

TEST_F(RegistryTest, LastReferenceFreesTheNativePixmap) {
  KvXlibXID pix = KvXlib_XCreatePixmap(dpy, root, 16, 16, DefaultDepth(dpy, 0));
  Pixmap native = pix->xlib_id;
  KvXlib_XGCValues v;
  KvXlib_XGCValues_Constructor(&v);
  KvXlib_XGCValues_SetTile(&v, pix);  // a counted reference, as value records hold them
  v.fill_style = FillTiled;
  KvXlibGC gc = KvXlib_XCreateGC(dpy, root, GCTile | GCFillStyle, &v);
  KvXlib_XGCValues_Destructor(&v);
  // Creating the pixmap counts one, the value record added a second and the GC a third. Destroying
  // the value record took one back, which leaves 2.
  EXPECT_EQ(pix->refcount, 2) << "the creator's and the GC's";

  KvXlib_XFreePixmap(dpy, pix);  // the device layer lets go; the GC still holds it
  // Requests on two connections have no fixed order, so dpy is synced before the peer asks about
  // the pixmap. Without this a wrongly sent free could still be on its way.
  XSync(dpy, False);
  EXPECT_TRUE(PeerHasDrawable(peer, native));
  EXPECT_EQ(KvXlibXID_LookupRecordAddress(reinterpret_cast<uintptr_t>(pix)), pix);

  KvXlib_XFreeGC(dpy, gc);
  XSync(dpy, False);
  EXPECT_FALSE(PeerHasDrawable(peer, native)) << "the last reference frees the native pixmap";
  // The record has to go together with the native pixmap, because the server may hand out the same
  // ID again.
  EXPECT_EQ(KvXlibXID_GetKvOfXlib_NoCreate(native, nullptr), KvXlib_None);
}

TEST_F(RegistryTest, DeletingAnOlderRecordKeepsTheNewerOneOfTheSameId) {
  KvError err = nullptr;
  const uint64_t id = 0x3f00001;
  KvXlibXID older = KvXlibXID_NewXID(id, KvXlibXIDType_Colormap, &err);
  // The count is set by hand to a single reference, so one decrement is enough to delete the
  // record.
  older->refcount = 1;
  KvXlibXID newer = KvXlibXID_NewXID(id, KvXlibXIDType_Colormap, &err);
  newer->refcount = 1;
  // A second record under the same ID takes over the lookup, while the older one lives on for
  // those who still hold it.
  EXPECT_EQ(KvXlibXID_GetKvOfXlib_NoCreate(id, &err), newer);
  KvXlibXID_DecrementRefcount(dpy, older, &err);
  // Deleting the older record must check that the table entry is really its own. Removing by ID
  // alone would lose the newer record here.
  EXPECT_EQ(KvXlibXID_GetKvOfXlib_NoCreate(id, &err), newer);
  KvXlibXID_DecrementRefcount(dpy, newer, &err);
  EXPECT_EQ(KvXlibXID_GetKvOfXlib_NoCreate(id, &err), KvXlib_None);
  EXPECT_EQ(err, nullptr);
}

TEST_F(RegistryTest, HandlerMasksReachTheNativeSelection) {
  KvXlibXID w = MappedWindow(0);
  // Reads back the event mask the server holds for the layer's connection, so the checks see the
  // native selection and not just the layer's bookkeeping.
  auto selected = [&] {
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, w->xlib_id, &wa);  // per client: ask on the layer's connection
    return wa.your_event_mask;
  };
  KvError err = nullptr;
  KvXlib_XSelectInput(dpy, w, ExposureMask);
  KvXlibCoreEventHandler* h1 = KvXlibXID_RegisterCoreEventHandler(
      w, ButtonPress, 0, [](KvXlibCoreEventHandler*, KvXlibXID, void*, void*, KvError*) { return 0; }, nullptr,
      &err);
  // This handler and the next have no callback. They are here for their effect on the mask, and
  // none of their events is dispatched in this test.
  KvXlibCoreEventHandler* h2 = KvXlibXID_RegisterCoreEventHandler(w, ConfigureNotify, 0, nullptr, nullptr, &err);
  // The native mask is the union of what XSelectInput asked for and what the handlers need.
  // ConfigureNotify can be delivered through the window's own structure mask or its parent's
  // substructure mask, so it brings in both.
  EXPECT_EQ(selected(), ExposureMask | ButtonPressMask | StructureNotifyMask | SubstructureNotifyMask);
  // StructureNotifyMask is 0x20000 and SubstructureNotifyMask is 0x80000, together 0xa0000.
  EXPECT_EQ(h2->mask, 0xa0000);
  // An event type without a selection bit can still have a handler. Its mask is 0, so it adds
  // nothing to the native selection.
  KvXlibCoreEventHandler* h3 = KvXlibXID_RegisterCoreEventHandler(w, 35, 0, nullptr, nullptr, &err);
  EXPECT_EQ(h3->mask, 0);

  XEvent e;
  memset(&e, 0, sizeof e);
  e.type = ButtonPress;
  e.xbutton.window = w->xlib_id;
  EXPECT_EQ(KvXlibXID_ProcessUserEvent(w, &e, &err), 0) << "the handler consumed it";
  KvXlibXID_RemoveCoreEventHandler(h1);
  // The result is 0 again but for another reason: with the handler gone, ButtonPress is not in the
  // mask that the user selected.
  EXPECT_EQ(KvXlibXID_ProcessUserEvent(w, &e, &err), 0) << "nobody selects ButtonPress any more";
  e.type = Expose;
  // Expose is in the user's own selection and has no handler, so the event is passed on, which the
  // 1 reports.
  EXPECT_EQ(KvXlibXID_ProcessUserEvent(w, &e, &err), 1);
  EXPECT_EQ(selected(), ExposureMask | StructureNotifyMask | SubstructureNotifyMask);
  KvXlibXID_RemoveCoreEventHandler(h2);
  KvXlibXID_RemoveCoreEventHandler(h3);
  // After the last handler is gone, the native mask is back to exactly what XSelectInput asked
  // for.
  EXPECT_EQ(selected(), ExposureMask);
  KvXlib_XDestroyWindow(dpy, w);
  KvError_Release(&err);
}

TEST_F(RegistryTest, MotionSelectionBitsFollowHeldButtons) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.type = MotionNotify;
  e.xmotion.state = Button1Mask | Button3Mask;
  // A motion event can match several selections at once: 0x40 is any pointer motion, 0x2000 motion
  // with any button held, and 0x100 and 0x400 motion with button 1 or 3. Without a button only
  // 0x40 remains.
  EXPECT_EQ(KvXlibXID_SelectionBitOfEvent(&e), 0x40 | 0x2000 | 0x100 | 0x400);
  e.xmotion.state = 0;
  EXPECT_EQ(KvXlibXID_SelectionBitOfEvent(&e), 0x40);
}

// The table holds the stored cells only, in pixel order, however large a pixel value.
TEST_F(RegistryTest, ColourTablesHoldTheStoredCellsOnly) {
  // Each case lists the pixels in the order they are stored and the cells expected afterwards. The
  // second stores 10 twice and must end up with one cell for it; the third mixes a very large
  // pixel with small ones.
  struct Case {
    std::vector<unsigned long> pixels;
    std::vector<unsigned long> cells;
  } cases[] = {{{3, 10}, {3, 10}}, {{10, 3, 10}, {3, 10}}, {{0xffffff, 0, 7}, {0, 7, 0xffffff}}};
  for (const Case& c : cases) {
    KvError err = nullptr;
    // The ID comes from the first pixel so that the cases use different ones: 3 gives 0x3e00003
    // and 0xffffff, with remainder 215, gives 0x3e000d7.
    KvXlibXID cmap = KvXlibXID_NewXID(0x3e00000 + c.pixels[0] % 1000, KvXlibXIDType_Colormap, &err);
    cmap->refcount = 1;
    for (unsigned long pixel : c.pixels) {
      XColor x = {};
      x.pixel = pixel;
      // A colour channel has 16 bits, so pixel 0xffffff is stored as red 0xffff. The check below
      // makes the same conversion.
      x.red = static_cast<unsigned short>(pixel);
      x.flags = DoRed;
      KvXlibXID_StoreColorInColormap(cmap, &x, &err);
    }
    // Fatal on a mismatch, because the loop below indexes the cells by the expected count.
    ASSERT_EQ(cmap->u.colormap.cell_count, c.cells.size());
    for (size_t i = 0; i < c.cells.size(); i++) {
      EXPECT_EQ(cmap->u.colormap.cells[i].pixel, c.cells[i]);
      const KvXlibColorCell* found = KvXlibXID_FindColorCell(&cmap->u.colormap, c.cells[i]);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->red, static_cast<unsigned short>(c.cells[i]));
    }
    // None of the cases stores pixel 5. In the first it falls between 3 and 10, so a search that
    // settled for a neighbouring cell would show up here.
    EXPECT_EQ(KvXlibXID_FindColorCell(&cmap->u.colormap, 5), nullptr);
    KvXlibXID_DecrementRefcount(dpy, cmap, &err);
    KvError_Release(&err);
  }
}

TEST_F(RegistryTest, AttributeReferencesAreCounted) {
  KvXlibXID pix = KvXlib_XCreatePixmap(dpy, root, 4, 4, DefaultDepth(dpy, 0));
  KvXlib_XSetWindowAttributes a, change;
  KvXlib_XSetWindowAttributes_Constructor(&a);
  KvXlib_XSetWindowAttributes_Constructor(&change);
  KvXlib_XSetWindowAttributes_Set_background_pixmap(&a, pix);
  KvXlib_XSetWindowAttributes_Set_background_pixmap(&a, pix);
  EXPECT_EQ(pix->refcount, 2) << "setting the same object again changes no count";
  // One reference belongs to the creator and one to the attribute record, and this separate count
  // moves along with them.
  EXPECT_EQ(pix->usedByDDX_Refcount, 2);

  uint64_t mask = 0;
  change.background_pixel = 5;
  KvXlibXID_ChangeWindowAttributes(&a, &mask, &change, CWBackPixel);
  // The field is assigned directly and not through the setter, so `change` itself holds no counted
  // reference.
  change.background_pixmap = pix;
  // Across separate calls the later background setting wins, so the bit for the pixel must leave
  // the mask when the pixmap's bit enters.
  KvXlibXID_ChangeWindowAttributes(&a, &mask, &change, CWBackPixmap);
  EXPECT_EQ(mask, static_cast<uint64_t>(CWBackPixmap)) << "the pixmap replaces the pixel";
  // Within one call the X rule applies instead: a pixel overrides a pixmap of the same kind.
  KvXlibXID_ChangeWindowAttributes(&a, &mask, &change, CWBorderPixel | CWBorderPixmap);
  EXPECT_EQ(mask & (CWBorderPixel | CWBorderPixmap), static_cast<uint64_t>(CWBorderPixel))
      << "naming both keeps the pixel";
  KvXlib_XSetWindowAttributes_Destructor(&a);
  EXPECT_EQ(pix->refcount, 1);
  KvXlib_XFreePixmap(dpy, pix);
}

TEST_F(RegistryTest, WmColormapListsHoldTheirWindows) {
  KvXlibXID a = MappedWindow(0);
  KvXlibXID b = KvXlib_XCreateWindow(0, 0, dpy, root, 0, 0, 5, 5, 0, CopyFromParent, InputOutput,
                                     KvXlib_CopyFromParent, 0, nullptr, 0);
  // The address is kept as a number so that the lookups below can ask about the record without
  // touching it after it may be gone.
  uint64_t bAddress = reinterpret_cast<uintptr_t>(b);
  Recording rec(Path("wm"));
  rec.Open();
  KvXlib_XSetWMColormapWindows(dpy, a, &b, 1);
  KvXlib_XDestroyWindow(dpy, b);  // the listed window goes first
  EXPECT_EQ(KvXlibXID_LookupRecordAddress(bAddress), b) << "the list still holds it";
  KvXlib_XSetWMColormapWindows(dpy, a, nullptr, 0);
  EXPECT_EQ(KvXlibXID_LookupRecordAddress(bAddress), nullptr) << "emptying the list released it";
  rec.Close();
  // The host is told about each change of the list, including the one that empties it.
  EXPECT_EQ(FakeHost::Get().calls, (std::vector<std::string>{"SetWMColormapWindows 1", "SetWMColormapWindows 0"}));
  std::vector<int32_t> counts;
  rec.ForEach([&](KvL3InFile_struct* in, uint32_t type) {
    if (type != KvL3FrameType_SetWMColormapWindows) return;
    KvError err = nullptr;
    uint32_t w, *ids = nullptr;
    // Starts at -1 so that a failed read cannot pass for the empty list, whose count is 0.
    int32_t n = -1;
    KvL3ReadSetWMColormapWindows(in, &w, &ids, &n, &err);
    counts.push_back(n);
    // The reader allocates the ID array and leaves it to the caller to free.
    free(ids);
    KvError_Release(&err);
  });
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 0}));
  KvXlib_XDestroyWindow(dpy, a);
}

TEST_F(RegistryTest, ReportedAddressesAreCheckedBeforeUse) {
  KvError err = nullptr;
  KvXlibXID pix = KvXlib_XCreatePixmap(dpy, root, 4, 4, DefaultDepth(dpy, 0));
  uint64_t sum = 0;
  KvXlibXID_PrepareAllPixmapsForKeyFileWriting(dpy, &sum, &err);
  // Preparing registers one waiting writer and also takes a reference, so the pixmap outlives its
  // owner until the report arrives.
  EXPECT_EQ(pix->u.pixmap.pending_writers, 1);
  // Garbage and stale addresses change nothing and are never read.
  uint64_t local = 0;
  // The address of `local` is readable memory but no record, while 0x10 is not a plausible object
  // at all. Both have to be turned down by comparing them with the known records, not by looking
  // at what they point to.
  KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile(dpy, reinterpret_cast<uintptr_t>(&local), 1, 0, 1, 0, &err);
  KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile(dpy, 0x10, 1, 0, 1, 0, &err);
  EXPECT_EQ(pix->u.pixmap.pending_writers, 1);
  EXPECT_EQ(KvXlibXID_LookupRecordAddress(reinterpret_cast<uintptr_t>(&local)), nullptr);
  // The real report releases the writer's reference.
  int32_t refs = pix->refcount;
  KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile(dpy, reinterpret_cast<uintptr_t>(pix), pix->u.pixmap.version, 0,
                                                  1, 0, &err);
  EXPECT_EQ(pix->u.pixmap.pending_writers, 0);
  EXPECT_EQ(pix->refcount, refs - 1);
  // A report for the current version is remembered, so the layer knows that the key file holds
  // this content.
  EXPECT_EQ(pix->u.pixmap.version_in_keyfile, pix->u.pixmap.version);
  KvXlib_XFreePixmap(dpy, pix);
  // Other pixmaps of earlier tests were prepared too; report them so they can go.
  KvError_Release(&err);
}

TEST_F(RegistryTest, EventsCarryRecordsInPlaceOfWindows) {
  KvXlibXID w = MappedWindow(0);
  KvError err = nullptr;
  KvXlibEvent out;
  XEvent e;

  // Fields not set below are zero, so each event carries only what its check needs.
  memset(&e, 0, sizeof e);
  e.type = ConfigureNotify;
  e.xconfigure.event = w->xlib_id;
  e.xconfigure.window = w->xlib_id;
  e.xconfigure.above = None;
  e.xconfigure.width = 33;
  KvXlibEvent_GetKvOfXlib(&out, &e, &err);
  // The converted event keeps the native layout, with the record stored in the window field.
  // KvXlibEvent_Object turns that field back into the record.
  EXPECT_EQ(KvXlibEvent_Object(out.native.xconfigure.window), w);
  EXPECT_EQ(KvXlibEvent_Object(out.native.xconfigure.above), KvXlib_None);
  EXPECT_EQ(out.native.xconfigure.width, 33);

  memset(&e, 0, sizeof e);
  e.type = ButtonPress;
  e.xbutton.window = w->xlib_id;
  e.xbutton.subwindow = 0x5fffff1;  // some other client's window
  e.xbutton.button = 3;
  KvXlibEvent_GetKvOfXlib(&out, &e, &err);
  // A window without a record becomes the None record, and the conversion does not create one for
  // it.
  EXPECT_EQ(KvXlibEvent_Object(out.native.xbutton.subwindow), KvXlib_None);
  EXPECT_EQ(out.native.xbutton.button, 3u);

  memset(&e, 0, sizeof e);
  e.type = ColormapNotify;
  e.xcolormap.window = w->xlib_id;
  e.xcolormap.colormap = 0x1234;
  KvXlibEvent_GetKvOfXlib(&out, &e, &err);
  EXPECT_EQ(out.native.xcolormap.colormap, 0x1234u) << "colormaps stay native";

  memset(&e, 0, sizeof e);
  e.type = 90;  // an extension event
  e.xany.serial = 77;
  e.xany.window = w->xlib_id;
  // Fills the output with a known pattern so that fields the conversion leaves alone can be told
  // from fields it writes.
  memset(&out, 0xab, sizeof out);
  KvXlibEvent_GetKvOfXlib(&out, &e, &err);
  EXPECT_EQ(out.native.xany.serial, 77u);
  EXPECT_EQ(out.native.xany.window, static_cast<Window>(0xababababababababULL)) << "only the header is written";
  KvXlib_XDestroyWindow(dpy, w);
  KvError_Release(&err);
}

}  // namespace
}  // namespace xlib_test
