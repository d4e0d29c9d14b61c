// Printing the whole configuration record, for the printing tool and for tests that
// compare it with a checked listing.
#include <stdlib.h>
#include <string.h>

#include "base/KrelXtConfig.h"
#include "base/KrelXtConfigTables.h"

namespace {

using namespace krel_config;

// The three flag bits tell which channels of an XColor hold a value; with none of them set the
// colour is reported as unset, not as black. Channels are 16 bits wide, so pure red prints as
// rgb:ffff/0000/0000.
void PrintColor(FILE* out, const XColor& c) {
  if (!(c.flags & (DoRed | DoGreen | DoBlue)))
    fprintf(out, "unset");
  else
    fprintf(out, "rgb:%04x/%04x/%04x", c.red, c.green, c.blue);
}

// The minus is written separately from the digits, because a value such as 0 s and -500000 us has
// no negative seconds to carry it: it prints as "-0.500000 s".
void PrintTimediff(FILE* out, timediff d) {
  bool negative = d.td_sec < 0 || d.td_usec < 0;
  // In 64 bits: the magnitude of the most negative 32-bit value has no 32-bit form.
  fprintf(out, "%s%lld.%06lld s", negative ? "-" : "", llabs(static_cast<long long>(d.td_sec)),
          llabs(static_cast<long long>(d.td_usec)));
}

// A value other than 0 or 1 is shown as its number, so a wrongly filled member stands out in the
// listing.
void PrintBool(FILE* out, int32_t v) {
  if (v == 0 || v == 1)
    fprintf(out, "%s", v ? "True" : "False");
  else
    fprintf(out, "%d", v);
}

// The kind alone decides how the bytes at the offset are read, so base must point to the record
// type the field was declared for. There is no default case: a kind without a case here would
// print nothing after its name.
void PrintValue(FILE* out, const Field& f, const void* base) {
  const char* p = static_cast<const char*>(base) + f.offset;
  switch (f.kind) {
    case Kind::String: {
      // Quotes keep an empty string apart from a null pointer, which prints as (null).
      const char* s = *reinterpret_cast<const char* const*>(p);
      if (s)
        fprintf(out, "\"%s\"", s);
      else
        fprintf(out, "(null)");
      break;
    }
    // All three are stored as int32_t and print as numbers: popup type visible_if_visible_before
    // shows as 3.
    case Kind::Int:
    case Kind::KeyRecMode:
    case Kind::PopupType: fprintf(out, "%d", *reinterpret_cast<const int32_t*>(p)); break;
    case Kind::Boolean: PrintBool(out, *reinterpret_cast<const int32_t*>(p)); break;
    case Kind::Float: fprintf(out, "%g", static_cast<double>(*reinterpret_cast<const float*>(p))); break;
    case Kind::Cardinal: fprintf(out, "%u", *reinterpret_cast<const uint32_t*>(p)); break;
    case Kind::Color: PrintColor(out, *reinterpret_cast<const XColor*>(p)); break;
    case Kind::TimediffSecs: PrintTimediff(out, *reinterpret_cast<const timediff*>(p)); break;
  }
}

void PrintGroup(FILE* out, const char* prefix, const Table& table, const void* base) {
  for (size_t i = 0; i < table.count; ++i) {
    if (prefix) fprintf(out, "%s.", prefix);
    fprintf(out, "%s: ", table.fields[i].name);
    PrintValue(out, table.fields[i], base);
    fputc('\n', out);
  }
}

// One line per group for the tables that repeat hundreds of times.
void PrintCompactGroup(FILE* out, const char* name, const Table& table, const void* base) {
  // The line is left open, so the caller can append more values and must write the newline.
  fprintf(out, "%s:", name);
  for (size_t i = 0; i < table.count; ++i) {
    fprintf(out, " %s=", table.fields[i].name);
    PrintValue(out, table.fields[i], base);
  }
}

// The table covers both colours and the foreground's priority; the set flags and the background's
// priority have no resource of their own and are added by hand.
void PrintKeyButton(FILE* out, const char* name, const KSXtConfig_KeyButtonVisualization& vis) {
  PrintCompactGroup(out, name, kKeyButtonTable, &vis);
  fprintf(out, " foregroundSet=%d backgroundSet=%d backgroundPrio=%d\n", vis.foreground.set,
          vis.background.set, vis.background.prio);
}

// Groups whose records exist only once configured: a missing one still gets its line.
template <typename T>
void PrintOptionalGroups(FILE* out, const Group* groups, T* const* records, int count) {
  // Groups and records are parallel arrays: index i must mean the same situation or button mode in
  // both.
  for (int i = 0; i < count; ++i) {
    if (records[i])
      PrintGroup(out, groups[i].name, groups[i].table, records[i]);
    else
      fprintf(out, "%s: (none)\n", groups[i].name);
  }
}

}  // namespace

extern "C" void KSXtConfig_Print(FILE* out) {
  const KrelXtConfigRec& c = KrelXtConfig;
  PrintGroup(out, nullptr, kTopGroup.table, &c);
  // The bound is the length of kSubGroups and kSubGroupOffsets; a new sub-group needs it raised
  // too.
  for (size_t i = 0; i < 5; ++i)
    PrintGroup(out, kSubGroups[i].name, kSubGroups[i].table,
               reinterpret_cast<const char*>(&c) + kSubGroupOffsets[i]);

  PrintOptionalGroups(out, kPopupBehaviorGroups, c.errorPopupBehaviors, KSXtConfig_PopupSituationCount);
  PrintOptionalGroups(out, kButtonAppearanceGroups, c.errorPopupButtonAppearances, KSXtConfig_ButtonModeCount);

  const KSXtConfig_KeyButtonVisualizationConfig& kb = c.keyButtonVisualization;
  char name[64];
  for (int n = 0; n < KSXtConfig_KeyButtonCount; ++n) {
    snprintf(name, sizeof name, "play_Button%d", n);
    PrintKeyButton(out, name, kb.buttons[n]);
  }
  PrintKeyButton(out, "play_Button", kb.anyButton);
  for (int n = 0; n < KSXtConfig_KeyButtonCount; ++n) {
    snprintf(name, sizeof name, "play_Key%d", n);
    PrintKeyButton(out, name, kb.keys[n]);
  }
  PrintKeyButton(out, "play_Key", kb.anyKey);

  PrintGroup(out, kKeyboardImageGroup.name, kKeyboardImageGroup.table, &c.keyboardImage);
  PrintGroup(out, kEventlistGroup.name, kEventlistGroup.table, &c.eventlist);

  // The stores form a list of variable length outside the storage table, hence their own loop.
  fprintf(out, "storage.storeCount: %d\n", c.storage.storeCount);
  for (int32_t i = 0; i < c.storage.storeCount; ++i)
    fprintf(out, "storage.store%d: \"%s\"\n", i, c.storage.stores[i]);

  for (unsigned u = 0; u < KSXtConfig_MaxNativeScreens; ++u) {
    snprintf(name, sizeof name, "nativeScreen%u", u);
    PrintCompactGroup(out, name, kNativeScreenTable, &c.nativeScreens[u]);
    fputc('\n', out);
  }

  // Derived values appear in no table, so a new one shows up only if a line is added here.
  fprintf(out, "derived.skinIndex: %d\n", c.skinIndex);
  fprintf(out, "derived.compressionOn: %d\n", c.compressionOn);
  fprintf(out, "derived.play.cursorTypeIndex: %d\n", c.play.cursorTypeIndex);
  fprintf(out, "derived.play.minTimeBetweenCursorRedraws: ");
  PrintTimediff(out, c.play.minTimeBetweenCursorRedrawsDiff);
  // PrintTimediff writes no newline, so the next text starts with the one that ends its line.
  fprintf(out, "\nderived.play.highLoadCursorRedrawDelay: ");
  PrintTimediff(out, c.play.highLoadCursorRedrawDelayDiff);
  fprintf(out, "\nderived.play.lateThreshold: ");
  PrintTimediff(out, c.play.lateThresholdDiff);
  fprintf(out, "\nderived.play.lateCorrectionSpeedFactor: %g\n",
          static_cast<double>(c.play.lateCorrectionSpeedFactor));
  fprintf(out, "derived.play.pauseSoundForLateGraphicsThreshold: ");
  PrintTimediff(out, c.play.pauseSoundForLateGraphicsThresholdDiff);
  fprintf(out, "\nderived.nestedSessionKind: %d\n", c.nestedSessionKind);
  fprintf(out, "derived.accessControlKind: %d\n", c.accessControlKind);
  fprintf(out, "derived.rec.soundApi: %d\n", c.rec.soundApi);
  fprintf(out, "derived.proxy.leanProxyReplyHandlerTimeout: ");
  PrintTimediff(out, c.proxyPart.leanProxyReplyHandlerTimeout);
  fputc('\n', out);
  fflush(out);
}
