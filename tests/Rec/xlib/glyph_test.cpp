// Fonts and glyph files against a real Xvfb with the "fixed" font: which files a flush
// writes, what the dump tool reads in them, and that the glyph bits are the server's.
#include "XlibTestSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace xlib_test {
namespace {

// Runs the dump tool on one file and returns its standard output followed by its standard error,
// so a failed dump shows its messages in the text that the assertions print. KREL_DIR has to be
// set, because its value goes straight into a std::string.
std::string Dump(const std::string& path) {
  std::string out, err;
  krel_test::Run({std::string(getenv("KREL_DIR")) + "/bin/krel-l3toascii", "--suppress-framenum", path}, &out, &err,
                 {"TZ=UTC"});
  return out + err;
}

// The names of the dumped frames in order ("Glyph: ..." gives "Glyph"); the dump applies
// ByteOrder silently.
std::vector<std::string> FrameNames(const std::string& dump) {
  std::vector<std::string> names;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    // Body lines of a frame are indented or start with the closing brace, so what gets past this
    // test is a line that opens a frame.
    if (line.empty() || line[0] == '\t' || line[0] == ' ' || line[0] == '}') continue;
    // A name without a colon is kept whole: find returns npos, and substr then takes the line to
    // its end.
    names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

// One glyph frame read back from a file. byte1 and byte2 are the two halves of the character code,
// so 'H' has byte1 0 and byte2 72. rows stays empty when the frame yields no image.
struct Glyph {
  int byte1, byte2;
  XCharStruct metrics;
  std::vector<std::string> rows;  // "#" set, "." clear
};

// Returns the glyph frames of a file in file order. A file that cannot be opened gives an empty
// list rather than a failure, so callers check the size before they index into the result.
std::vector<Glyph> ReadGlyphs(const std::string& path) {
  std::vector<Glyph> out;
  KvError err = nullptr;
  KvUtils_ReadStream* s = KvUtils_OpenReadStream(path.c_str(), &err);
  if (!s) return out;
  KvL3InFile_struct* in = KvL3OpenInput(s, path.c_str(), &err);
  uint32_t type = 0;
  // The walk ends at the end-of-file frame or when no further frame can be read. The test of `in`
  // comes first because opening the input may have failed.
  while (in && KvL3NextFrame(in, &type, &err) && type != KvL3FrameType_EndOfFile) {
    // Frames of other types are passed over with their bodies unread, and the next KvL3NextFrame
    // call has to step over them.
    if (type != KvL3FrameType_Glyph) continue;
    Glyph g = {};
    int32_t font = 0;
    XImage* img = nullptr;
    KvL3ReadGlyph(in, &font, &g.byte1, &g.byte2, &g.metrics, &img, &err);
    // img starts as null for each frame, so a glyph without a bitmap skips this loop but is still
    // added with its metrics.
    for (int y = 0; img && y < img->height; ++y) {
      std::string row;
      for (int x = 0; x < img->width; ++x) row += XGetPixel(img, x, y) ? '#' : '.';
      g.rows.push_back(row);
    }
    if (img) XDestroyImage(img);
    out.push_back(g);
  }
  if (in) KvL3CloseInput(in, &err);
  KvError_Release(&err);
  return out;
}

// Gives each test a loaded "fixed" font, its pooled record, and a window with a GC that uses the
// font. A test draws text to mark glyphs as used, calls Flush to get them written, and then reads
// the file back.
class GlyphTest : public XlibTest {
 protected:
  void SetUp() override {
    XlibTest::SetUp();
    KvError err = nullptr;
    // Recording is announced with the test's directory before the font is loaded, so the load
    // already happens inside a recording.
    KvXlibXFontStruct_IndicateStartOfRecording(dpy, dir.path().c_str(), &err);
    fs = KvXlib_XLoadQueryFont(dpy, "fixed");
    // A fatal failure here leaves SetUp before fs is dereferenced for the pooled record and the
    // GC's font.
    ASSERT_NE(fs, nullptr);
    pooled = KvXlibXFontStruct_GetPooled(fs);
    w = MappedWindow();
    KvXlib_XGCValues v;
    KvXlib_XGCValues_Constructor(&v);
    v.foreground = 1;
    KvXlib_XGCValues_SetFont(&v, fs->font);
    gc = KvXlib_XCreateGC(dpy, w, GCForeground | GCFont, &v);
    KvXlib_XGCValues_Destructor(&v);
  }
  // The font is released through fs, so a test that frees the first load itself must leave another
  // open load in fs. The base class comes last because the calls before it still use dpy.
  void TearDown() override {
    KvXlib_XFreeGC(dpy, gc);
    KvXlib_XDestroyWindow(dpy, w);
    KvXlib_XFreeFont(dpy, fs);
    XlibTest::TearDown();
  }
  void Draw(const char* text) { KvXlib_XDrawString(dpy, w, gc, 10, 20, text, static_cast<int>(strlen(text))); }
  // Writes the glyphs used since the last flush and returns the path of the file they should be
  // in. The path is meaningful only when the flush had something to write, so a flush expected to
  // write nothing is checked without this helper.
  std::string Flush() {
    KvError err = nullptr;
    KvXlibXFontStruct_FlushGlyphs(dpy, dir.path().c_str(), pooled, &err);
    EXPECT_EQ(err, nullptr);
    KvError_Release(&err);
    char name[64];
    // The flush has already advanced flush_number, so the file just written carries the number
    // before it. After the first flush of font 1 the counter is 1 and the name is
    // gly.0000000001.000000.scrib.
    snprintf(name, sizeof name, "gly.%010u.%06u.scrib", pooled->l3id, static_cast<unsigned>(pooled->flush_number - 1));
    return Path(name);
  }
  // The server's own rendering of a character of "fixed", cut to its ink.
  std::vector<std::string> ServerGlyph(unsigned char c) {
    // Resource IDs belong to the server and not to one connection, so the peer connection can draw
    // with the font that the layer loaded.
    XFontStruct* f = fs->native;
    // Xlib leaves per_char null when all characters share the same metrics, and min_bounds then
    // holds for each of them. Otherwise the array starts at the font's first character: if that
    // were 32, 'H' (72) would be entry 40.
    const XCharStruct& m = f->per_char ? f->per_char[c - f->min_char_or_byte2] : f->min_bounds;
    // The ink runs from lbearing to rbearing across and from ascent to descent down. With bearings
    // of 1 and 6 the bitmap is 5 pixels wide, whatever the advance width is.
    int width = m.rbearing - m.lbearing, height = m.ascent + m.descent;
    Pixmap p = XCreatePixmap(peer, DefaultRootWindow(peer), width, height, 1);
    XGCValues v = {};
    v.foreground = 0;
    v.font = f->fid;
    GC g = XCreateGC(peer, p, GCForeground | GCFont, &v);
    // A new pixmap has undefined contents, so it is cleared with foreground 0 before the glyph is
    // drawn with 1.
    XFillRectangle(peer, p, g, 0, 0, width, height);
    XSetForeground(peer, g, 1);
    char s[1] = {static_cast<char>(c)};
    // Starting at -lbearing puts the leftmost ink in column 0, and a baseline at ascent puts the
    // topmost ink in row 0.
    XDrawString(peer, p, g, -m.lbearing, m.ascent, s, 1);
    XImage* img = XGetImage(peer, p, 0, 0, width, height, 1, XYPixmap);
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
      std::string row;
      for (int x = 0; x < width; ++x) row += XGetPixel(img, x, y) ? '#' : '.';
      rows.push_back(row);
    }
    XDestroyImage(img);
    XFreeGC(peer, g);
    XFreePixmap(peer, p);
    return rows;
  }

  KvXlibXFontStruct fs = nullptr;
  KvXlibPooledFont* pooled = nullptr;
  KvXlibXID w = nullptr;
  KvXlibGC gc = nullptr;
};

TEST_F(GlyphTest, FlushesWriteTheUsedGlyphsOnceEach) {
  // The file names expected below spell out font ID 1, so with another ID the rest of the test
  // could not match.
  ASSERT_EQ(pooled->l3id, 1u);  // the first font loaded in this program
  Draw("Hello");
  std::string first = Flush();
  EXPECT_EQ(std::filesystem::path(first).filename(), "gly.0000000001.000000.scrib");
  std::string dump = Dump(first);
  EXPECT_NE(dump.find("ScreenChronicle.gly"), std::string::npos) << dump;
  std::vector<std::string> names = FrameNames(dump);
  ASSERT_GE(names.size(), 6u) << dump;
  // Only the fixed start of the file is compared. The size check above keeps begin() + 6 within
  // the vector.
  std::vector<std::string> head(names.begin(), names.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{"MagicCookie", "FormatVersion", "GlyphFileIds", "ProductNameAndVersion",
                                            "EndOfHeader", "GeneralFontData"}))
      << dump;
  EXPECT_NE(dump.find("fontstruct_Pooled_ID = 0001, fileNum = 0000"), std::string::npos) << dump;
  // "Hello" has five letters but four different ones, and the repeated 'l' is written once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "ReadGlyph"), 4) << dump;
  std::vector<Glyph> glyphs = ReadGlyphs(first);
  ASSERT_EQ(glyphs.size(), 4u);
  std::string chars;
  for (const Glyph& g : glyphs) {
    chars += static_cast<char>(g.byte2);
    EXPECT_EQ(g.byte1, 0);
    EXPECT_EQ(g.rows, ServerGlyph(static_cast<unsigned char>(g.byte2))) << static_cast<char>(g.byte2);
  }
  EXPECT_EQ(chars, "Helo");

  // Only what is new goes into the next file, without the font's data.
  Draw("Hello World");
  std::string second = Flush();
  EXPECT_EQ(std::filesystem::path(second).filename(), "gly.0000000001.000001.scrib");
  names = FrameNames(Dump(second));
  EXPECT_EQ(std::count(names.begin(), names.end(), "GeneralFontData"), 0);
  // "Hello World" adds the space, 'W', 'r' and 'd' to what the first file holds. They are expected
  // by character code, which puts 'd' before 'r' although 'r' is drawn first.
  std::vector<Glyph> more = ReadGlyphs(second);
  std::string added;
  for (const Glyph& g : more) added += static_cast<char>(g.byte2);
  // The space has no ink: its frame carries no bitmap, only the metrics whose width
  // moves the pen of every string that holds it.
  EXPECT_EQ(added, " Wdr");
  ASSERT_FALSE(more.empty());
  // Both forms of "no bitmap" are accepted: no image at all, or an image whose rows have no
  // columns.
  EXPECT_TRUE(more[0].rows.empty() || more[0].rows[0].empty());
  EXPECT_GT(more[0].metrics.width, 0);
  // Nothing new: no file at all.
  Draw("old");
  // 'o', 'l' and 'd' are all in the first two files, so a third file, numbered 000002, must not
  // appear.
  KvError err = nullptr;
  KvXlibXFontStruct_FlushGlyphs(dpy, dir.path().c_str(), pooled, &err);
  EXPECT_FALSE(std::filesystem::exists(Path("gly.0000000001.000002.scrib")));
}

TEST_F(GlyphTest, CompressedFilesStartCompressingAfterTheHeader) {
  KvError err = nullptr;
  // The setting names neither a font nor a display, so it would outlast this test. It is switched
  // off again right after the flush.
  KvXlibXFontStruct_EnableCompression("gzip", "/usr/bin/gzip", &err);
  Draw("Hi");
  std::string path = Flush();
  KvXlibXFontStruct_DisableCompression(&err);
  std::string dump = Dump(path);
  std::vector<std::string> names = FrameNames(dump);
  auto eoh = std::find(names.begin(), names.end(), "EndOfHeader");
  ASSERT_NE(eoh, names.end()) << dump;
  // Makes sure that a frame follows EndOfHeader before the next line dereferences it.
  ASSERT_NE(eoh + 1, names.end()) << dump;
  EXPECT_EQ(*(eoh + 1), "StartOfCompressedData") << dump;
  // Finding both letters shows that the dump reads on through the compressed part, and not just up
  // to its marker.
  EXPECT_EQ(std::count(names.begin(), names.end(), "ReadGlyph"), 2) << dump;
}

TEST_F(GlyphTest, WriterReportsCountOnlyForTheCurrentGeneration) {
  Draw("ab");
  // The 16-bit code keeps the character in its high byte, so 'a' (0x61) becomes 0x6100.
  uint16_t a = static_cast<uint16_t>('a' << 8);
  // A report is dropped when its generation is not the current one, even though font ID and
  // character would fit. The report after it has the right generation but an ID that is not this
  // font's, and it must not count here either.
  KvXlibXFontStruct_IndicateWrittenGlyphOfCharacter16(KvXlibXFontStruct_generation - 1, pooled->l3id, a);
  EXPECT_EQ(pooled->written_count, 0);
  KvXlibXFontStruct_IndicateWrittenGlyphOfCharacter16(KvXlibXFontStruct_generation, pooled->l3id + 100, a);
  EXPECT_EQ(pooled->written_count, 0);
  KvXlibXFontStruct_IndicateWrittenGlyphOfCharacter16(KvXlibXFontStruct_generation, pooled->l3id, a);
  // Reporting the same character twice raises the count once, because the record is kept per
  // character.
  KvXlibXFontStruct_IndicateWrittenGlyphOfCharacter16(KvXlibXFontStruct_generation, pooled->l3id, a);
  EXPECT_EQ(pooled->written_count, 1);
  // After a fork the proxy's own next file takes the next number; the writer's 'a' is
  // not written again.
  KvError err = nullptr;
  KvXlibXFontStruct_IndicateJustForkedBackgroundGlyphFlushing(&err);
  std::string path = Flush();
  EXPECT_EQ(std::filesystem::path(path).filename(), "gly.0000000001.000001.scrib");
  std::vector<Glyph> glyphs = ReadGlyphs(path);
  // 'a' and 'b' were both used, and the writer has reported 'a', so 'b' is all that remains for
  // this flush.
  ASSERT_EQ(glyphs.size(), 1u);
  EXPECT_EQ(glyphs[0].byte2, 'b');
}

TEST_F(GlyphTest, LoadsOfOneNameShareAPooledFont) {
  KvXlibXFontStruct second = KvXlib_XLoadQueryFont(dpy, "fixed");
  ASSERT_NE(second, nullptr);
  KvError err = nullptr;
  EXPECT_EQ(KvXlibXFontStruct_GetPooled(second), pooled);
  // The two loads share the pooled record that holds the glyph state, yet each load keeps a
  // recording ID of its own.
  EXPECT_NE(KvXlibXFontStruct_GetL3ID(second, &err), KvXlibXFontStruct_GetL3ID(fs, &err));
  // Rows rendered after the first load is gone still draw with an open load.
  KvXlib_XFreeFont(dpy, fs);
  // TearDown frees fs, so it has to point to the load that is still open.
  fs = second;
  unsigned char bits[13 * 2];
  // 0x4100 is 'A' with its code in the high byte. The cell is 6 by 13 pixels with 2 bytes to a
  // row, which fills the 26 bytes of the buffer.
  KvXlibXFontStruct_GetGlyphBitsOfCharacter16(dpy, pooled, static_cast<uint16_t>(0x41 << 8), 6, 13, 2, bits, &err);
  int set = 0;
  for (unsigned char b : bits) set += __builtin_popcount(b);
  EXPECT_GT(set, 0);
}

TEST_F(GlyphTest, GlyphBitsTakeTwoBytesARowForTenPixels) {
  KvXlibXFontStruct wide = KvXlib_XLoadQueryFont(dpy, "10x20");
  ASSERT_NE(wide, nullptr);
  KvXlibPooledFont* p = KvXlibXFontStruct_GetPooled(wide);
  XFontStruct* f = wide->native;
  // The widest glyph of the font, drawn by the server for comparison.
  int best = 'M';
  // Looks through the printable ASCII characters after the space. The strict comparison keeps the
  // earlier one of two equally wide glyphs.
  for (int c = 33; c < 127; ++c) {
    const XCharStruct& m = f->per_char[c - f->min_char_or_byte2];
    const XCharStruct& b = f->per_char[best - f->min_char_or_byte2];
    if (m.rbearing - m.lbearing > b.rbearing - b.lbearing) best = c;
  }
  const XCharStruct& m = f->per_char[best - f->min_char_or_byte2];
  int inkw = m.rbearing - m.lbearing, inkh = m.ascent + m.descent;
  Pixmap pm = XCreatePixmap(peer, DefaultRootWindow(peer), inkw, inkh, 1);
  GC g = XCreateGC(peer, pm, 0, nullptr);
  XSetForeground(peer, g, 0);
  XFillRectangle(peer, pm, g, 0, 0, inkw, inkh);
  XSetForeground(peer, g, 1);
  XSetFont(peer, g, f->fid);
  char s[1] = {static_cast<char>(best)};
  XDrawString(peer, pm, g, -m.lbearing, m.ascent, s, 1);
  XImage* ref = XGetImage(peer, pm, 0, 0, inkw, inkh, 1, XYPixmap);

  unsigned char bits[24 * 4];
  // The fill pattern tells bytes that the call wrote from bytes it left alone.
  memset(bits, 0xAA, sizeof bits);
  KvError err = nullptr;
  // Asks for 10 by 24 pixels with rows 4 bytes apart, so row y starts at byte y * 4 and the 96
  // bytes of the buffer are spanned. Two bytes in each row hold pixels and the other two are
  // spacing.
  KvXlibXFontStruct_GetGlyphBitsOfCharacter16(dpy, p, static_cast<uint16_t>(best << 8), 10, 24, 4, bits, &err);
  for (int y = 0; y < 24; ++y) {
    const unsigned char* row = bits + y * 4;
    // The unused bits of the second byte must be cleared too: left as they were, 0xAA & 0xFC would
    // give 0xA8.
    EXPECT_EQ(row[1] & 0xFC, 0) << "row " << y;   // only pixels 8 and 9 in the second byte
    EXPECT_EQ(row[2], 0xAA) << "row " << y;       // beyond the two bytes: not touched
    for (int x = 0; x < 10; ++x) {
      // Pixels of the cell to the right of the ink or below it have no counterpart in the
      // reference image and must be 0.
      int want = (x < inkw && y < inkh) ? static_cast<int>(XGetPixel(ref, x, y) & 1) : 0;
      // Bits are numbered from the lowest one, so pixel 9 is bit 1 of byte 1.
      EXPECT_EQ((row[x / 8] >> (x % 8)) & 1, want) << "x=" << x << " y=" << y;
    }
  }
  EXPECT_GT(p->used_count, 0);
  XDestroyImage(ref);
  XFreeGC(peer, g);
  XFreePixmap(peer, pm);
  KvXlib_XFreeFont(dpy, wide);
}

}  // namespace
}  // namespace xlib_test
