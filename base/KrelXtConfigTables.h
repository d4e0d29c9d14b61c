// The resource tables of the configuration, shared by the reader and the printer
// (C++ only, not part of the C interface). Each table lists, per resource, its name,
// class, kind, place in its record and compiled default; the toolkit's resource
// lists are built from them, so reading and printing cannot drift apart.
#pragma once

#include <cstddef>

#include "base/KrelXtConfig.h"

namespace krel_config {

enum class Kind {
  String,
  Int,
  Float,
  Boolean,
  Cardinal,
  Color,
  KeyRecMode,
  PopupType,
  TimediffSecs,
};

struct Field {
  const char* name;
  const char* cls;
  Kind kind;
  size_t offset;
  const char* def;  // compiled default as text; null: no default
};

struct Table {
  const Field* fields;
  size_t count;
};

struct Group {
  const char* name;  // sub-part name; null for the top-level group
  const char* cls;
  Table table;
};

// Top level, then the sub-parts play, proxy, rec, error_popup, storage.
extern const Group kTopGroup;
extern const Group kSubGroups[5];
// Offsets of the sub-part records inside KrelXtConfigRec, in kSubGroups order.
extern const size_t kSubGroupOffsets[5];

// One per popup situation (class kPopupBehaviorClass), each with its own defaults.
extern const char* const kPopupBehaviorClass;
extern const Group kPopupBehaviorGroups[KSXtConfig_PopupSituationCount];
// One per button mode (class kButtonAppearanceClass).
extern const char* const kButtonAppearanceClass;
extern const Group kButtonAppearanceGroups[KSXtConfig_ButtonModeCount];

// Shared by the 514 key and button groups; the priority lands in the foreground
// record and is copied into the background record after reading.
extern const char* const kKeyButtonClass;
extern const Table kKeyButtonTable;
extern const Group kKeyboardImageGroup;
extern const Group kEventlistGroup;
extern const char* const kNativeScreenClass;
extern const Table kNativeScreenTable;

// The configuration's fallback lines without the file directory line, which depends
// on the user's home and is added when they are installed.
extern const char* const kFallbackLines[];
extern const size_t kFallbackLineCount;

// Total number of resource definitions in the tables above (the storage list's
// "store%u" counts as one).
size_t ResourceDefinitionCount();

// The compiled default of fileDir: a folder in the user's home.
const char* DefaultFileDir();

// The compiled default of sessionStarter: the starter script of the installation
// (KREL_DIR), so that an installation outside /opt/Kestrel finds its own.
const char* DefaultSessionStarter();

}  // namespace krel_config
