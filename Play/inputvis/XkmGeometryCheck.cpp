#include "Play/inputvis/XkmGeometryCheck.h"

#include <X11/XKBlib.h>
#include <X11/Xmd.h>
#include <X11/extensions/XKBgeom.h>
#include <X11/extensions/XKMformat.h>

#include <map>
#include <string>

namespace kestrel {

namespace {

// libxkbfile reads each record with one fread of its wire size into these structures.
static_assert(sizeof(xkmFileInfo) == sz_xkmFileInfo && sizeof(xkmSectionInfo) == sz_xkmSectionInfo &&
              sizeof(xkmGeometryDesc) == sz_xkmGeometryDesc && sizeof(xkmShapeDesc) == sz_xkmShapeDesc &&
              sizeof(xkmOutlineDesc) == sz_xkmOutlineDesc && sizeof(xkmSectionDesc) == sz_xkmSectionDesc &&
              sizeof(xkmRowDesc) == sz_xkmRowDesc && sizeof(xkmDoodadDesc) == sz_xkmDoodadDesc &&
              sizeof(xkmOverlayDesc) == sz_xkmOverlayDesc &&
              sizeof(xkmOverlayRowDesc) == sz_xkmOverlayRowDesc);

// libX11 keeps the length of every geometry list in an unsigned short.
constexpr unsigned kMaxListLength = 0xffff;
// Elements of one geometry (properties, colours, shapes, outlines, points, sections,
// rows, keys, doodads, overlays and their rows and keys, aliases). The largest
// keyboards xkeyboard-config describes have under 400. libX11 looks names up by walking
// its lists, so the time to read a geometry grows with the square of its size: the
// bound keeps a damaged file from stalling the player. It also lies below every 16-bit
// length by more than one record can add, so it alone would keep the lists whole.
constexpr unsigned long kMaxElements = 8192;
// libxkbfile's table of contents has 16 entries, but it walks as many as the file
// header claims.
constexpr unsigned kMaxTocEntries = 16;
// Buffer sizes libxkbfile reads names and property values into; a longer text is cut.
constexpr size_t kNameSize = 100;
constexpr size_t kValueSize = 1024;
constexpr size_t kKeyAliasSize = 2 * XkbKeyNameLength;

// Walks one geometry section from the file's position as libxkbfile's reader does,
// record by record, and keeps the lengths libX11's lists reach. Every step answers
// false as soon as the file ends early or a list outgrows its bound.
class GeometryWalk {
 public:
  explicit GeometryWalk(FILE* file) : fFile(file) {}

  bool Walk() {
    xkmGeometryDesc geom;
    if (!String(kNameSize) || !Read(geom) || !String(kNameSize)) return false;
    // Doodads are counted as they come; the rest has its lists made at once.
    if (!Count(unsigned(geom.num_properties) + geom.num_colors + geom.num_shapes + geom.num_sections +
               geom.num_key_aliases))
      return false;
    for (unsigned i = 0; i < geom.num_properties; ++i)
      if (!String(kNameSize) || !String(kValueSize)) return false;
    for (unsigned i = 0; i < geom.num_colors; ++i)
      if (!String(kNameSize)) return false;
    for (unsigned i = 0; i < geom.num_shapes; ++i)
      if (!Shape()) return false;
    for (unsigned i = 0; i < geom.num_sections; ++i)
      if (!Section()) return false;
    for (unsigned i = 0; i < geom.num_doodads; ++i)
      if (!Doodad()) return false;
    return Skip(size_t(geom.num_key_aliases) * kKeyAliasSize);
  }

 private:
  // What libX11 holds for one section name: repeated sections add to these lists.
  struct SectionLists {
    unsigned rows = 0, doodads = 0, overlays = 0;
    std::map<std::string, unsigned> overlayRows;
  };

  template <typename Record>
  bool Read(Record& record) {
    return fread(&record, sizeof record, 1, fFile) == 1;
  }

  bool Skip(size_t size) {
    char buffer[4096];
    while (size > 0) {
      const size_t part = size < sizeof buffer ? size : sizeof buffer;
      if (fread(buffer, 1, part, fFile) != part) return false;
      size -= part;
    }
    return true;
  }

  // A counted string padded to four bytes. The name it gives is what libxkbfile makes
  // an atom of: at most size - 1 bytes, up to the first zero.
  bool String(size_t size, std::string* name = nullptr) {
    CARD16 length;
    if (!Read(length)) return false;
    std::string text(length, '\0');
    if (length > 0 && fread(text.data(), 1, length, fFile) != length) return false;
    if (name) {
      text.resize(length < size ? length : size - 1);
      *name = text.c_str();
    }
    return Skip(XkbPaddedSize(2 + length) - (2 + length));
  }

  bool Count(unsigned long added) {
    fElements += added;
    return fElements <= kMaxElements;
  }

  static bool Grow(unsigned& length, unsigned added) {
    length += added;
    return length <= kMaxListLength;
  }

  bool Shape() {
    std::string name;
    xkmShapeDesc shape;
    if (!String(kNameSize, &name) || !Read(shape)) return false;
    if (!Grow(fShapeOutlines[name], shape.num_outlines)) return false;
    for (unsigned i = 0; i < shape.num_outlines; ++i) {
      xkmOutlineDesc outline;
      if (!Read(outline) || !Count(1u + outline.num_points)) return false;
      if (!Skip(size_t(outline.num_points) * sz_xkmPointDesc)) return false;
    }
    return true;
  }

  bool Section() {
    std::string name;
    xkmSectionDesc section;
    if (!String(kNameSize, &name) || !Read(section)) return false;
    SectionLists& lists = fSections[name];
    if (!Grow(lists.rows, section.num_rows) || !Grow(lists.doodads, section.num_doodads) ||
        !Grow(lists.overlays, section.num_overlays))
      return false;
    for (unsigned i = 0; i < section.num_rows; ++i) {
      xkmRowDesc row;
      if (!Read(row) || !Count(1u + row.num_keys)) return false;
      if (!Skip(size_t(row.num_keys) * sz_xkmKeyDesc)) return false;
    }
    for (unsigned i = 0; i < section.num_doodads; ++i)
      if (!Doodad()) return false;
    for (unsigned i = 0; i < section.num_overlays; ++i)
      if (!Overlay(lists)) return false;
    return true;
  }

  bool Doodad() {
    xkmDoodadDesc doodad;
    if (!String(kNameSize) || !Read(doodad) || !Count(1)) return false;
    switch (doodad.any.type) {
      case XkbTextDoodad:
        return String(kNameSize) && String(kNameSize);
      case XkbLogoDoodad:
        return String(kNameSize);
      default:
        return true;
    }
  }

  bool Overlay(SectionLists& lists) {
    std::string name;
    xkmOverlayDesc overlay;
    if (!String(kNameSize, &name) || !Read(overlay)) return false;
    // libX11 makes no overlay without rows, and the reader then moves on.
    if (overlay.num_rows == 0) return true;
    if (!Count(1) || !Grow(lists.overlayRows[name], overlay.num_rows)) return false;
    for (unsigned i = 0; i < overlay.num_rows; ++i) {
      xkmOverlayRowDesc row;
      if (!Read(row) || !Count(1u + row.num_keys)) return false;
      // libX11 refuses a row over a row the section does not have, and the reader
      // then leaves the overlay half read: what it takes for the next record is
      // anything but what this walk would see.
      if (row.row_under >= lists.rows) return false;
      if (!Skip(size_t(row.num_keys) * sz_xkmOverlayKeyDesc)) return false;
    }
    return true;
  }

  FILE* fFile;
  unsigned long fElements = 0;
  std::map<std::string, unsigned> fShapeOutlines;
  std::map<std::string, SectionLists> fSections;
};

// The table of contents as XkmReadFile walks it: each entry's section starts with a
// copy of the entry, and the first mismatch ends the reading. Only the first geometry
// section is read.
bool TocGeometryFits(FILE* file) {
  CARD32 header;
  xkmFileInfo info;
  if (fread(&header, sizeof header, 1, file) != 1 || fread(&info, sizeof info, 1, file) != 1)
    return false;
  if (header != ((CARD32('x') << 24) | ('k' << 16) | ('m' << 8) | XkmFileVersion)) return true;
  if (info.num_toc > kMaxTocEntries) return false;
  xkmSectionInfo toc[kMaxTocEntries];
  for (unsigned i = 0; i < info.num_toc; ++i)
    if (fread(&toc[i], sizeof toc[i], 1, file) != 1) return false;
  for (unsigned i = 0; i < info.num_toc; ++i) {
    xkmSectionInfo entry;
    if (fseek(file, toc[i].offset, SEEK_SET) != 0 || fread(&entry, sizeof entry, 1, file) != 1)
      return false;
    if (entry.type != toc[i].type || entry.format != toc[i].format || entry.size != toc[i].size ||
        entry.offset != toc[i].offset)
      return true;
    if (entry.type == XkmGeometryIndex) return GeometryWalk(file).Walk();
  }
  return true;
}

}  // namespace

bool XkmGeometryFits(FILE* file) {
  const long start = ftell(file);
  if (start < 0) return false;
  const bool fits = TocGeometryFits(file);
  clearerr(file);
  return fseek(file, start, SEEK_SET) == 0 && fits;
}

}  // namespace kestrel
