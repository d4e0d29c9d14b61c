// Crafted XKB geometries for the keyboard image tests: a description with key names
// and a geometry, built with libX11's own geometry helpers.
#pragma once

#include <X11/XKBlib.h>
#include <X11/extensions/XKBfile.h>
#include <X11/extensions/XKBgeom.h>

#include <cstring>
#include <string>

#include "Play/inputvis/KSXKB.h"

namespace krel_test {

// Builds a keyboard description in memory, without a display, from the shapes, colours, sections,
// keys and doodads a test asks for. The constructor allocates the description with an empty
// geometry, the adding methods append to that geometry through fGeom, and Take() ends the work by
// turning the description into a KSXKB. Shapes come before the rows that use them, since keys
// refer to shapes by index. fGeom points into fDesc, so nothing can be added after Take().
class CraftedGeometry {
 public:
  CraftedGeometry(unsigned short width = 1000, unsigned short height = 500) {
    // With a null display the atoms live in libxkbfile's own table, which must be set up before
    // the first Atom().
    XkbInitAtoms(nullptr);
    fDesc = XkbAllocKeyboard();
    fDesc->min_key_code = 8;
    fDesc->max_key_code = 255;
    XkbAllocNames(fDesc, XkbKeyNamesMask | XkbIndicatorNamesMask, 0, 0);
    XkbGeometrySizesRec sizes{};
    XkbAllocGeometry(fDesc, &sizes);
    fGeom = fDesc->geom;
    fGeom->width_mm = width;
    fGeom->height_mm = height;
    fGeom->name = Atom("crafted");
  }
  ~CraftedGeometry() {
    // Null after Take(), so a description that was handed over is not freed here again.
    if (fDesc) XkbFreeKeyboard(fDesc, XkbAllComponentsMask, True);
  }
  // Hands the description over.
  kestrel::Ptr<kestrel::KSXKB> Take() {
    XkbDescPtr d = fDesc;
    fDesc = nullptr;
    return kestrel::KSXKB::Load(d);
  }

  static ::Atom Atom(const std::string& name) { return XkbInternAtom(nullptr, name.c_str(), False); }

  // A shape of one outline with the given points; index in the shape table.
  int AddShape(const std::string& name, std::initializer_list<std::pair<short, short>> points) {
    XkbShapePtr shape = XkbAddGeomShape(fGeom, Atom(name), 1);
    XkbOutlinePtr outline = XkbAddGeomOutline(shape, int(points.size()));
    // The outline comes with room for the points but a count of zero, so storing a point also
    // raises the count.
    for (const auto& p : points) outline->points[outline->num_points++] = XkbPointRec{p.first, p.second};
    XkbComputeShapeBounds(shape);
    return int(shape - fGeom->shapes);
  }
  int AddColor(const char* spec) {
    XkbColorPtr c = XkbAddGeomColor(fGeom, spec, fGeom->num_colors);
    return int(c - fGeom->colors);
  }
  XkbSectionPtr AddSection(const std::string& name, short top, short left, short angle = 0, unsigned priority = 0) {
    XkbSectionPtr s = XkbAddGeomSection(fGeom, Atom(name), 1, 1, 1);
    s->top = top;
    s->left = left;
    // In tenths of a degree: 900 is a quarter turn.
    s->angle = angle;
    s->priority = (unsigned char)priority;
    s->width = 100;
    s->height = 50;
    return s;
  }
  // Keys of one row: (name, gap, shape index).
  XkbRowPtr AddRow(XkbSectionPtr section, std::initializer_list<std::tuple<const char*, short, int>> keys) {
    XkbRowPtr row = XkbAddGeomRow(section, int(keys.size()));
    for (const auto& [name, gap, shape] : keys) {
      XkbKeyPtr k = XkbAddGeomKey(row);
      // A name of four characters such as AC01 fills the field and leaves no terminating zero;
      // shorter names are padded with zeros.
      strncpy(k->name.name, name, XkbKeyNameLength);
      k->gap = gap;
      k->shape_ndx = (unsigned char)shape;
      k->color_ndx = 0;
    }
    return row;
  }
  XkbDoodadPtr AddDoodad(XkbSectionPtr section, const std::string& name, int type, unsigned priority = 0) {
    XkbDoodadPtr d = XkbAddGeomDoodad(fGeom, section, Atom(name));
    d->any.type = (unsigned char)type;
    d->any.priority = (unsigned char)priority;
    return d;
  }
  void NameKey(int keycode, const char* name) {
    strncpy(fDesc->names->keys[keycode].name, name, XkbKeyNameLength);
  }

  XkbDescPtr fDesc;
  XkbGeometryPtr fGeom;
};

}  // namespace krel_test
