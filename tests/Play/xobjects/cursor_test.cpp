// The cursor managers against a real Xvfb: the factory, hard cursors against a plain
// X pixmap cursor (XFixesGetCursorImage), external cursors that outlive the recording's
// pixmaps, redraw scheduling, and the blending of ARGB cursors on 24-bit, 16-bit and
// PseudoColor screens.
#include "Play/xobjects/CursorTestSupport.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "objects/KSTime.h"

using namespace kestrel;
using cursor_test::Bits;
using cursor_test::Checked;
using cursor_test::CursorTest;
using cursor_test::Diamond;
using cursor_test::Picture;
using cursor_test::RGB;

namespace {

// Copies the values into a fresh malloc block on each call. The tests pass the block to
// SetARGBCursorData and never free it themselves.
unsigned* Pixels(std::vector<unsigned> argb) {
  auto* p = static_cast<unsigned*>(malloc(argb.size() * sizeof(unsigned)));
  memcpy(p, argb.data(), argb.size() * sizeof(unsigned));
  return p;
}

// The blend the player promises: the 8-bit channel scaled to the visual's channel, then
// mixed with the background by alpha.
unsigned long Blend(const Visual* v, unsigned long background, unsigned argb) {
  // The alpha byte is the weight of the image, 255 - a that of the background. The channel masks
  // must be non-zero, since counting the trailing zeros of 0 is undefined, so the PseudoColor case
  // stays away from this function.
  unsigned a = argb >> 24;
  unsigned long out = 0;
  const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
  for (int i = 0; i < 3; ++i) {
    unsigned long m = masks[i];
    int shift = __builtin_ctzl(m);
    unsigned long max = m >> shift;
    // Scales 0..255 to 0..max with rounding. For a 5-bit channel max is 31, and 0xc0 gives (32 *
    // 192 + 128) >> 8 = 24; for an 8-bit channel the value comes out unchanged.
    unsigned long c = ((max + 1) * ((argb >> (16 - 8 * i)) & 0xff) + 128) >> 8;
    // Needed at the top of narrow channels: 255 on 5 bits gives (32 * 255 + 128) >> 8 = 32, which
    // would spill into the neighbouring channel.
    if (c > max) c = max;
    unsigned long d = (background & m) >> shift;
    // Adding 127 before the division rounds to the nearest value. On a 24-bit screen, red 0xc0 at
    // alpha 0x80 over 0x33 gives (128 * 192 + 51 * 127 + 127) / 255 = 122.
    out |= ((a * c + d * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

// A pixel under a tint: with d its brightness, the foreground's share is d and the
// background's 1 - d; a colour that is not active leaves its share to the pixel's own.
unsigned Tinted(const cursor_test::TintColor& fg,
                const cursor_test::TintColor& bg, unsigned argb) {
  unsigned c[3] = {(argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff};
  // The weights add up to 1, so d runs from 0 for black to 1 for white; pure red has 0.3.
  float d = float((0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]) / 255.0);
  const float f[3] = {float(fg.red), float(fg.green), float(fg.blue)};
  const float b[3] = {float(bg.red), float(bg.green), float(bg.blue)};
  // A tint changes the colour only. Alpha passes through, so the result can go straight into
  // Blend.
  unsigned out = argb & 0xff000000;
  for (int i = 0; i < 3; ++i) {
    // Tint colours have 16 bits per channel and the pixel's own have 8, hence the division by 256
    // on the tint's share alone. With just the foreground active at red 0xffff, a pure red pixel
    // gets 77.3 from the tint and 178.5 from itself, cut to 255. The last branch also takes the
    // case where neither is active, which no caller here uses.
    unsigned v = fg.active && bg.active ? unsigned((f[i] * d + b[i] * (1 - d) + 127) / 256)
                 : fg.active            ? unsigned((f[i] * d + 127) / 256 + c[i] * (1 - d))
                                        : unsigned((b[i] * (1 - d) + 127) / 256 + c[i] * d);
    // The clamp matters for full brightness: white under a foreground of 0xffff gives (65535 +
    // 127) / 256 = 256, one more than the byte holds.
    out |= std::min(v, 255u) << (16 - 8 * i);
  }
  return out;
}

}  // namespace

TEST_F(CursorTest, TheFactoryMakesOneManagerPerTypeAndExternalAnswersSoft) {
  // Types outside 0..3, here 7 and -1, fall back to the soft manager. Type 3 is the one row where
  // the type asked for and the type answered differ although the request is a known one.
  struct Case {
    int type;
    int answers;
    const char* kind;
  } cases[] = {{0, 0, "hard"}, {1, 1, "soft"},  {2, 2, "shape"},
               {3, 1, "external"}, {7, 1, "soft"}, {-1, 1, "soft"}};
  for (const Case& c : cases) {
    Ptr<KSPlayCursorManager> m = KSPlayCursorManager::CreateCursorManager(c.type, &fErr);
    ASSERT_TRUE(m) << c.type;
    // The first cast that succeeds names the kind. An external manager that derived from the soft
    // one would therefore read as "soft" and fail its row, even though it answers type 1.
    std::string kind = dynamic_cast<KSPlayCursorManager_Hard*>(m.Get())       ? "hard"
                       : dynamic_cast<KSPlayCursorManager_Soft*>(m.Get())     ? "soft"
                       : dynamic_cast<KSPlayCursorManager_Shape*>(m.Get())    ? "shape"
                       : dynamic_cast<KSPlayCursorManager_External*>(m.Get()) ? "external"
                                                                              : "?";
    EXPECT_EQ(kind, c.kind) << c.type;
    EXPECT_EQ(m->GetCursorType(), c.answers) << c.type;
    EXPECT_FALSE(m->GetKeyButtonVisualization());
    // The cursor's type follows the manager's class and not GetCursorType: an external manager
    // answers 1, yet its cursors are at offset 3 from the base type.
    EXPECT_EQ(m->CreateCursor(&fErr)->fType, KvPlayXID_Type_Cursor + (c.kind == std::string("soft")    ? 1
                                                                      : c.kind == std::string("shape") ? 2
                                                                      : c.kind == std::string("external") ? 3
                                                                                                      : 0));
  }
}

TEST_F(CursorTest, AHardCursorShowsAsAPlainPixmapCursorAndTheMoveWarpsThePointer) {
  int major = 0, minor = 0;
  // Both images below come from XFixes, so without the extension the comparison has nothing to
  // work on.
  ASSERT_TRUE(XFixesQueryVersion(dpy(), &major, &minor));
  Ptr<KSPlayCursorManager> m = UseManager(0);
  Ptr<KvPlayXID_Window> screen = ScreenWindow(100, 0, 2, 200, 150);
  auto source_bits = Bits(16, 16, Checked), mask_bits = Bits(16, 16, Diamond);
  XColor fg = RGB(0xffff, 0x8000, 0), bg = RGB(0, 0, 0xffff);

  // The reference: the same bitmaps and colours as a plain X cursor on a window of its own.
  ::Window plain = XCreateSimpleWindow(dpy(), RootWindow(dpy(), 2), 300, 300, 50, 50, 0, 0, 0);
  XMapWindow(dpy(), plain);
  Pixmap s = XCreateBitmapFromData(dpy(), plain, reinterpret_cast<char*>(source_bits.data()), 16, 16);
  Pixmap k = XCreateBitmapFromData(dpy(), plain, reinterpret_cast<char*>(mask_bits.data()), 16, 16);
  Cursor reference = XCreatePixmapCursor(dpy(), s, k, &fg, &bg, 4, 5);
  XDefineCursor(dpy(), plain, reference);
  // XFixesGetCursorImage returns the cursor on display at that moment, so the pointer has to be
  // inside the plain window when the reference is taken, and the reference has to be read before
  // the replayed window gets the pointer.
  XWarpPointer(dpy(), None, plain, 0, 0, 0, 0, 10, 10);
  XSync(dpy(), False);
  XFixesCursorImage* want = XFixesGetCursorImage(dpy());
  ASSERT_NE(want, nullptr);

  Ptr<KvPlayXID_Cursor> cursor = m->CreatePixmapCursor(Bitmap(200, 100, 16, 16, source_bits),
                                                       Bitmap(201, 100, 16, 16, mask_bits), fg,
                                                       bg, 4, 5, &fErr);
  ASSERT_EQ(cursor->fType, KvPlayXID_Type_Cursor);
  KvPlayXID_SetObject(300, cursor, &fErr);
  screen->DefineCursor(cursor, &fErr);
  // The move brings the pointer from the plain window into the replayed one, which makes the
  // server show the cursor defined there. The image fetched next is thus the manager's and not the
  // reference again.
  m->Move(screen, 20, 30, &fErr);
  XSync(dpy(), False);
  XFixesCursorImage* got = XFixesGetCursorImage(dpy());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->width, want->width);
  EXPECT_EQ(got->height, want->height);
  EXPECT_EQ(got->xhot, want->xhot);
  EXPECT_EQ(got->yhot, want->yhot);
  // XFixes stores each 32-bit ARGB pixel in an unsigned long, so the vectors have that element
  // type too. Equal pixels cover the source bits, the mask and both colours in one comparison.
  EXPECT_EQ(std::vector<unsigned long>(got->pixels, got->pixels + got->width * got->height),
            std::vector<unsigned long>(want->pixels, want->pixels + want->width * want->height));
  XFree(got);
  XFree(want);

  ::Window root, child;
  // Starting at -1 keeps a query that fills in nothing from passing as a position.
  int rx, ry, wx = -1, wy = -1;
  unsigned mask;
  XQueryPointer(dpy(), screen->fXID, &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(wx, 20);
  EXPECT_EQ(wy, 30);
  EXPECT_EQ(KvPlayInternalState.cursor_window.Get(), screen.Get());

  // ARGB images have no place in a hard cursor: it keeps no X cursor.
  Ptr<KvPlayXID_Cursor> argb = m->CreateARGBCursor(&fErr);
  ASSERT_TRUE(argb);
  argb->SetARGBCursorData(screen, 2, 1, 0, 0, Pixels({0xffffffff, 0xff000000}), &fErr);
  EXPECT_EQ(argb->fXID, 0u);

  XFreeCursor(dpy(), reference);
  XFreePixmap(dpy(), s);
  XFreePixmap(dpy(), k);
  XDestroyWindow(dpy(), plain);
}

TEST_F(CursorTest, AnExternalCursorReportsWhatWasSetAfterTheRecordingFreedItsPixmaps) {
  Ptr<KSPlayCursorManager> m = UseManager(3);
  Ptr<KvPlayXID_Window> screen = ScreenWindow(100, 0, 2, 100, 100);
  auto source_bits = Bits(16, 16, Checked), mask_bits = Bits(16, 16, Diamond);
  XColor fg = RGB(0xffff, 0, 0), bg = RGB(0, 0xffff, 0);
  Ptr<KvPlayXID_Cursor> made = m->CreatePixmapCursor(Bitmap(200, 100, 16, 16, source_bits),
                                                     Bitmap(201, 100, 16, 16, mask_bits), fg, bg,
                                                     4, 5, &fErr);
  ASSERT_EQ(made->fType, KvPlayXID_Type_ExternalCursor);
  Ptr<KvPlayXID_ExternalCursor> cursor = made->AsExternalCursorData();

  // The client frees its bitmaps at once; the next bitmaps of that size are drawn into.
  KvPlayXID_FreeXID(200, &fErr);
  KvPlayXID_FreeXID(201, &fErr);
  DrawnBitmap(202, 100, 16, 16);
  DrawnBitmap(203, 100, 16, 16);

  Ptr<KvPlayXID_Pixmap> source, mask;
  int sw = 0, sh = 0, mw = 0, mh = 0;
  XColor f, b;
  unsigned xhot = 0, yhot = 0;
  // Both bitmaps are already freed and others have been drawn, so correct bits here mean that the
  // cursor does not depend on the recording's pixmaps staying alive.
  cursor->GetPixmapShape(&source, &sw, &sh, &mask, &mw, &mh, &f, &b, &xhot, &yhot, &fErr);
  // The shape type is 0 for a source and mask pair and 1 for an ARGB image; it tells which of the
  // two getters has the current shape.
  EXPECT_EQ(cursor->GetShapeType(&fErr), 0);
  EXPECT_EQ(std::vector<int>({sw, sh, mw, mh, int(xhot), int(yhot)}),
            std::vector<int>({16, 16, 16, 16, 4, 5}));
  EXPECT_EQ(f.red, 0xffff);
  EXPECT_EQ(b.green, 0xffff);
  ASSERT_TRUE(source && mask);
  Picture s = Read(source->fXID, 16, 16), k = Read(mask->fXID, 16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // A depth 1 pixmap reads back as 0 or 1 per pixel, so the pattern functions can be asked
      // again for the expected value at each position.
      ASSERT_EQ(s.at(x, y), Checked(x, y) ? 1u : 0u) << x << "," << y;
      ASSERT_EQ(k.at(x, y), Diamond(x, y) ? 1u : 0u) << x << "," << y;
    }

  // An ARGB image: kept as given; a later pixmap cursor switches the kind back.
  Ptr<KvPlayXID_ExternalCursor> argb = m->CreateARGBCursor(&fErr)->AsExternalCursorData();
  unsigned w = 0, h = 0;
  const unsigned* pixels = nullptr;
  argb->GetARGBShape(&w, &h, &xhot, &yhot, &pixels);
  EXPECT_EQ(argb->GetShapeType(&fErr), 1);
  ASSERT_TRUE(pixels);
  // Before any image is set, the cursor already reports a valid shape: a single pixel of value 0,
  // which is fully transparent.
  EXPECT_EQ(std::vector<unsigned>({w, h, pixels[0]}), std::vector<unsigned>({1, 1, 0}));
  argb->SetARGBCursorData(screen, 2, 1, 1, 0, Pixels({0xff00ff00, 0x80ffffff}), &fErr);
  argb->GetARGBShape(&w, &h, &xhot, &yhot, &pixels);
  EXPECT_EQ(std::vector<unsigned>({w, h, xhot, yhot, pixels[0], pixels[1]}),
            std::vector<unsigned>({2, 1, 1, 0, 0xff00ff00, 0x80ffffff}));
  // Null pixmaps are accepted here, as the call only has to change the kind of the shape.
  argb->SetPixmapCursorData(nullptr, nullptr, &fg, &bg, 0, 0, &fErr);
  EXPECT_EQ(argb->GetShapeType(&fErr), 0);

  // Visibility follows the XFixes flag of the screen window that holds the pointer.
  EXPECT_TRUE(cursor->GetXFixesCursorVisible(&fErr));
  // This has to precede the hide, since it makes this screen window the one that holds the
  // pointer, and the cursor's visibility is asked of that window.
  m->Move(screen, 5, 5, &fErr);
  KvPlayXID_XFixesHideCursor(screen, &fErr);
  EXPECT_FALSE(cursor->GetXFixesCursorVisible(&fErr));
  KvPlayXID_XFixesShowCursor(screen, &fErr);
  EXPECT_TRUE(cursor->GetXFixesCursorVisible(&fErr));
}

TEST_F(CursorTest, RedrawsAreScheduledOncePerBurstAndRateLimited) {
  Ptr<KSPlayCursorManager> m = UseManager(1);
  // A reference, so the checks below see each change the manager makes to the shared state.
  auto& redraw = KvPlayInternalState.soft_cursor_redraw;
  kestrel::Time start = kestrel::Time::Now_10msecFastThreadSafe();
  m->ScheduleRedrawCursor(&fErr);
  EXPECT_EQ(redraw.scheduled, 1);
  kestrel::Time first = redraw.high_priority_after_this_time;
  EXPECT_GE(first, start + TimeDiff::Msecs(30));
  // Once the clock has moved on, a second request changes nothing.
  while (kestrel::Time::Now_10msecFastThreadSafe() == start) usleep(1000);
  // If this request computed a new deadline, it would now differ from the first, because the wait
  // above let the 10 ms clock tick. Without the wait both could fall on the same tick and the
  // comparison would prove nothing.
  m->ScheduleRedrawCursor(&fErr);
  EXPECT_EQ(redraw.high_priority_after_this_time, first);

  kestrel::Time before = kestrel::Time::Now_10msecFastThreadSafe();
  // The redraw clears the scheduled flag and sets the earliest time of the next one to 10 ms after
  // its own clock reading. That reading is unknown here, so the times taken before and after it
  // give the bounds.
  m->RedrawCursor(&fErr);
  kestrel::Time after = kestrel::Time::Now_10msecFastThreadSafe();
  EXPECT_EQ(redraw.scheduled, 0);
  EXPECT_GE(redraw.not_before_this_time, before + TimeDiff::Msecs(10));
  EXPECT_LE(redraw.not_before_this_time, after + TimeDiff::Msecs(10));

  // Through the engine seam, as the window layer asks for it.
  KvPlayCtrl_ScheduleRedrawCursor(&fErr);
  EXPECT_EQ(redraw.scheduled, 1);
}

TEST_F(CursorTest, ARGBCursorsBlendByAlphaInTheVisualsChannelsAndFollowTheTint) {
  Ptr<KSPlayCursorManager> m = UseManager(1);
  const std::vector<unsigned> image = {0x00ff0000, 0xffff0000, 0xff00ff00, 0xff0000ff,
                                       0xffffffff, 0x80c08040};
  struct Case {
    int real;
    unsigned long background;
    std::vector<unsigned long> opaque;  // red, green, blue, white at alpha 255
  } cases[] = {{2, 0x336699, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff}},
               {1, 0x4a69, {0xf800, 0x07e0, 0x001f, 0xffff}},
               {0, 5, {}}};
  // Windows get 100, 110 and 120 and their cursors 150, 160 and 170, so no case reuses an ID of
  // another.
  uint32_t l3id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.real);
    Ptr<KvPlayXID_Window> w = ScreenWindow(l3id, c.real, c.real, 40, 20, c.background);
    Ptr<KvPlayXID_Cursor> cursor = m->CreateARGBCursor(&fErr);
    KvPlayXID_SetObject(l3id + 50, cursor, &fErr);
    w->DefineCursor(cursor, &fErr);
    cursor->SetARGBCursorData(w, 6, 1, 0, 0, Pixels(image), &fErr);
    // With the hotspot at 0,0 the six pixels land on x 10 to 15 of row 10. The checks at x 16 and
    // at row 9 look just outside that strip.
    m->Move(w, 10, 10, &fErr);
    Picture got = Read(w);
    EXPECT_EQ(w->fCursorShown, 1);
    if (c.opaque.empty()) {
      // PseudoColor: no blending, nothing drawn.
      Picture plain = Expected(w);
      EXPECT_EQ(got, plain);
    } else {
      EXPECT_EQ(got.at(10, 10), c.background);  // alpha 0
      for (int i = 0; i < 4; ++i) EXPECT_EQ(got.at(11 + i, 10), c.opaque[size_t(i)]) << i;
      // On the 16-bit screen the red part of this pixel is (128 * 24 + 9 * 127 + 127) / 255 = 17,
      // where 24 is 0xc0 on five bits and 9 is the background's red.
      EXPECT_EQ(got.at(15, 10), Blend(w->fVisual, c.background, image[5]));
      EXPECT_EQ(got.at(16, 10), c.background);
      EXPECT_EQ(got.at(12, 9), c.background);

      // Tints: light parts take the foreground, dark parts the background.
      using Color = cursor_test::TintColor;
      const Color fg{true, true, 0xffff, 0x2000, 0}, bg{true, true, 0, 0x4000, 0xffff}, off;
      const Color tints[][2] = {{fg, bg}, {fg, off}, {off, bg}};
      for (const auto& tint : tints) {
        // The picture is read right after this call with no redraw in between, so setting a tint
        // has to update a cursor that is already shown.
        m->SetKeyButtonVisualization(cursor_test::MakeTint(tint[0], tint[1]));
        got = Read(w);
        // Starts at 1 because pixel 0 has alpha 0 and shows the background under any tint.
        for (int i = 1; i < 6; ++i)
          EXPECT_EQ(got.at(10 + i, 10),
                    Blend(w->fVisual, c.background, Tinted(tint[0], tint[1], image[size_t(i)])))
              << i;
      }
      // The manager is shared by all cases, so the tint must go before the next screen is checked
      // untinted.
      m->SetKeyButtonVisualization(nullptr);
    }

    // The same image again keeps its mask; another one builds a new one.
    Ptr<KvPlayXID_EmulatedCursor> e = cursor->AsEmulatedCursorData();
    KvPlayCMapDepPixmap_Rec_struct* mask = e->fMask->fRecord;
    // The pixels arrive in a new block with the same contents, so the image has to be recognised
    // by its values and not by its address.
    cursor->SetARGBCursorData(w, 6, 1, 0, 0, Pixels(image), &fErr);
    EXPECT_EQ(e->fMask->fRecord, mask);
    std::vector<unsigned> other = image;
    // One pixel changes from transparent red to opaque black, which is enough to make it a
    // different image.
    other[0] = 0xff000000;
    cursor->SetARGBCursorData(w, 6, 1, 0, 0, Pixels(other), &fErr);
    EXPECT_NE(e->fMask->fRecord, mask);
    l3id += 10;
  }
}
