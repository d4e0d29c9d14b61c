// The cursor objects of the replayed-object table. They carry only their type here; the
// cursor managers give them their data and operations.
#pragma once

#include "Play/xobjects/KvPlayXID.h"

namespace kestrel {

class KvPlayXID_Cursor : public KvPlayXID_Object {
 public:
  explicit KvPlayXID_Cursor(KvPlayXID_Type type) : KvPlayXID_Object(type) {}
};

class KvPlayXID_HardCursor : public KvPlayXID_Cursor {
 public:
  KvPlayXID_HardCursor() : KvPlayXID_Cursor(KvPlayXID_Type_Cursor) {}
};

class KvPlayXID_EmulatedCursor : public KvPlayXID_Cursor {
 public:
  explicit KvPlayXID_EmulatedCursor(KvPlayXID_Type type) : KvPlayXID_Cursor(type) {}
};

class KvPlayXID_SoftCursor : public KvPlayXID_EmulatedCursor {
 public:
  KvPlayXID_SoftCursor() : KvPlayXID_EmulatedCursor(KvPlayXID_Type_SoftCursor) {}
};

class KvPlayXID_ShapeCursor : public KvPlayXID_EmulatedCursor {
 public:
  KvPlayXID_ShapeCursor() : KvPlayXID_EmulatedCursor(KvPlayXID_Type_ShapeCursor) {}
};

class KvPlayXID_ExternalCursor : public KvPlayXID_Cursor {
 public:
  KvPlayXID_ExternalCursor() : KvPlayXID_Cursor(KvPlayXID_Type_ExternalCursor) {}
};

}  // namespace kestrel
