// Reading the product-wide configuration from X resources: the type converters, the
// walk over every resource group, the values derived after reading, the version
// banner and the lookup of compression commands.
#include "base/KrelXtConfig.h"
#include "base/KvBuildInfo.h"
#include "base/KvChildManager.h"
#include "base/KvPaths.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/KrelXtConfigTables.h"
#include "base/KvFile.h"

// Filled by KSXtConfig_GetResources. Its toplevel member doubles as the sign that a configuration
// is open, and CommandOfMethod needs it for later lookups.
KrelXtConfigRec KrelXtConfig;

// Index 0 holds no name and index 1 holds the one known skin, so skinIndex can be used directly as
// an index here.
const char* BrantSkinName[2];

void InitBrantSkinName(void) {
  BrantSkinName[0] = nullptr;
  BrantSkinName[1] = "DurevEZO";
}

namespace {

using namespace krel_config;

// A list ended by a null pointer. KSXtConfig_Prepare reads it once, so it has to be set before
// that call to have any effect.
const char* const* gGuiFallbackLines = nullptr;

// ---------------------------------------------------------------------------------
// Converters

// Stores a converted value the way the toolkit expects: into the caller's space when
// it gave one (refusing space that is too small), else into static space.
template <typename T>
Boolean StoreValue(XrmValuePtr to, const T& value, Boolean ok) {
  // The caller's buffer is used only when it is large enough. Otherwise the needed size is
  // reported back and False returned, which is how the toolkit learns how much room to offer.
  if (to->addr) {
    if (to->size < sizeof(T)) {
      to->size = sizeof(T);
      return False;
    }
    memcpy(to->addr, &value, sizeof(T));
  } else {
    // There is one static per value type, not per converter: the popup and key-recording
    // converters both store an int32_t and share it. A result returned this way holds only until
    // the next conversion of the same type.
    static T stat;
    stat = value;
    to->addr = reinterpret_cast<XPointer>(&stat);
  }
  to->size = sizeof(T);
  // The value is stored whatever ok says, so a converter that fails still leaves a defined value
  // behind.
  return ok;
}

const char* FromString(XrmValuePtr from) {
  return from->addr ? reinterpret_cast<const char*>(from->addr) : "";
}

// An empty string or "none" yields a colour whose flags are all zero, which ColorIsSet later reads
// as "not set". A colour that XParseColor accepts carries the red, green and blue flags, so even
// black counts as set. Names are resolved in the default colormap of screen 0.
Boolean CvtStringToXColor(Display* dpy, XrmValuePtr, Cardinal*, XrmValuePtr from, XrmValuePtr to,
                          XtPointer*) {
  const char* s = FromString(from);
  XColor color;
  memset(&color, 0, sizeof color);
  if (*s == '\0' || strcmp(s, "none") == 0) return StoreValue(to, color, True);
  if (XParseColor(dpy, DefaultColormap(dpy, 0), s, &color)) return StoreValue(to, color, True);
  memset(&color, 0, sizeof color);
  XtDisplayStringConversionWarning(dpy, s, KSXtRXColor);
  StoreValue(to, color, False);
  return False;
}

// The position in names is the stored value: "visible" gives 2, in upper or lower case. An unknown
// word is reported on stderr and through the toolkit's warning, and leaves 0, the number of
// "invisible". Reordering the names changes what the rest of the program receives.
Boolean CvtStringToPopupBehaviorType(Display* dpy, XrmValuePtr, Cardinal*, XrmValuePtr from,
                                     XrmValuePtr to, XtPointer*) {
  static const char* const names[] = {"invisible", "forced_visible", "visible",
                                      "visible_if_visible_before"};
  const char* s = FromString(from);
  for (int32_t i = 0; i < 4; ++i)
    if (strcasecmp(s, names[i]) == 0) return StoreValue(to, i, True);
  fprintf(stderr,
          "illegal popup behavior type \"%s\". \nAllowed values are: \"invisible\", "
          "\"forced_visible\", \"visible\" or \"visible_if_visible_before\".\n",
          s);
  fflush(stderr);
  XtDisplayStringConversionWarning(dpy, s, KSXtRErrorPopupBehaviorType);
  StoreValue(to, int32_t{0}, False);
  return False;
}

// Each mode can be given as a word in any case or as its digit, so "enabledWithoutKeycode" and "2"
// are the same. Anything else, the empty string included, is reported and stores the disabled mode
// with a False result.
Boolean CvtStringToKeyRecMode(Display* dpy, XrmValuePtr, Cardinal*, XrmValuePtr from,
                              XrmValuePtr to, XtPointer*) {
  const char* s = FromString(from);
  if (strcasecmp(s, "enabled") == 0 || strcmp(s, "1") == 0)
    return StoreValue(to, int32_t{KSXtConfig_KeyRecMode_Enabled}, True);
  if (strcasecmp(s, "disabled") == 0 || strcmp(s, "0") == 0)
    return StoreValue(to, int32_t{KSXtConfig_KeyRecMode_Disabled}, True);
  if (strcasecmp(s, "enabledWithoutKeycode") == 0 || strcmp(s, "2") == 0)
    return StoreValue(to, int32_t{KSXtConfig_KeyRecMode_EnabledWithoutKeycode}, True);
  fprintf(stderr,
          "illegal keyboard recording mode \"%s\". \nAllowed values are: \"enabled\", "
          "\"disabled\" or \"enabledWithoutKeycode\".\n",
          s);
  fflush(stderr);
  XtDisplayStringConversionWarning(dpy, s, KSXtRKeyRecMode);
  StoreValue(to, int32_t{KSXtConfig_KeyRecMode_Disabled}, False);
  return False;
}

Boolean CvtStringToCardinal(Display* dpy, XrmValuePtr, Cardinal*, XrmValuePtr from, XrmValuePtr to,
                            XtPointer*) {
  const char* s = FromString(from);
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the number system: "16", "0x10" and "020" all give 16.
  unsigned long long v = strtoull(s, &end, 0);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // The whole text must be a number, trailing blanks aside: "12 x" fails at the x and "" fails
  // because nothing was read. The search for '-' is needed because strtoull accepts a minus sign
  // and wraps the result around, so "-18446744073709551615" would otherwise come out as 1.
  if (end != s && end && *end == '\0' && errno == 0 && v <= 0xffffffffULL && !strchr(s, '-'))
    return StoreValue(to, static_cast<Cardinal>(v), True);
  XtDisplayStringConversionWarning(dpy, s, KSXtRCardinal);
  StoreValue(to, Cardinal{0}, False);
  return False;
}

// A timediff holds its seconds in 32 bits: a larger time value would wrap around to
// another (even negative) one, so it is clamped to the largest, with a warning. What is
// no finite number at all has no time to clamp to: the caller refuses it.
bool TimediffInRange(double value, double unitsPerSec, const char* what, double* clamped) {
  // NaN and the infinities leave before the clamped result is written, so a caller must not use
  // that result after false.
  if (!std::isfinite(value)) return false;
  // The limit is in the unit of the value. For milliseconds it is 2147483647000, so 3e12 ms
  // becomes 2147483647000 ms, which is 2147483647 s. For seconds the factor is 1.
  const double limit = 2147483647.0 * unitsPerSec;
  *clamped = value;
  if (value > limit || value < -limit) {
    *clamped = value > 0 ? limit : -limit;
    fprintf(stderr, "time value %s is out of range, clamped to %s2147483647 s\n", what, value > 0 ? "" : "-");
    fflush(stderr);
  }
  return true;
}

// The unit of each timediff maker, in units per second. Not a constant expression:
// sanitizer builds cannot compare function addresses at compile time.
template <timediff (*Make)(double)>
double UnitsPerSec() {
  // Only the milliseconds maker is told apart; any other maker counts as taking seconds. A maker
  // with a further unit needs its own case here, or its range check would use the wrong limit.
  return Make == KvTimeDiffMsecsDouble ? 1000.0 : 1.0;
}

// Converts a value that is already a float. A missing source counts as 0, and a value that is not
// finite stores 0 s and returns False. The text made from the number serves only the clamping
// message.
template <timediff (*Make)(double)>
Boolean CvtFloatToTimediff(Display*, XrmValuePtr, Cardinal*, XrmValuePtr from, XrmValuePtr to,
                           XtPointer*) {
  float f = 0;
  if (from->addr) memcpy(&f, from->addr, sizeof f);
  double v = 0;
  std::string what = std::to_string(f);
  if (!TimediffInRange(f, UnitsPerSec<Make>(), what.c_str(), &v)) return StoreValue(to, Make(0), False);
  return StoreValue(to, Make(v), True);
}

// Any number strtod reads (a valid prefix is enough), in double precision: a float
// would already turn 2147483647 into 2147483648.
template <timediff (*Make)(double), const char* Type>
Boolean CvtStringToTimediff(Display* dpy, XrmValuePtr, Cardinal*, XrmValuePtr from, XrmValuePtr to,
                            XtPointer*) {
  const char* s = FromString(from);
  char* end = nullptr;
  double v = strtod(s, &end);
  std::string what = std::string("\"") + s + "\"";
  // Nothing read at all, as with "abc", fails on the first test. Passing v both as the input and
  // as the place for the result is fine, since the input is taken by value.
  if (end != s && TimediffInRange(v, UnitsPerSec<Make>(), what.c_str(), &v)) return StoreValue(to, Make(v), True);
  XtDisplayStringConversionWarning(dpy, s, Type);
  StoreValue(to, Make(0), False);
  return False;
}

// A time value derived from a Float resource: clamped like the converted ones; one
// that is no finite number becomes 0 s.
timediff DerivedTimediff(timediff (*make)(double), double unitsPerSec, const char* resource, float value) {
  double v = 0;
  std::string what = std::to_string(value) + " of " + resource;
  if (TimediffInRange(value, unitsPerSec, what.c_str(), &v)) return make(v);
  fprintf(stderr, "time value of %s is not a finite number, 0 s is used\n", resource);
  fflush(stderr);
  return make(0);
}

// A string literal cannot be a template argument, but a named array can. These two give
// CvtStringToTimediff the type name for its warning.
const char kTypeTdMsecs[] = KSXtRTimediffFromMsecs;
const char kTypeTdSecs[] = KSXtRTimediffFromSecs;

// ---------------------------------------------------------------------------------
// Resource lists

struct KindInfo {
  const char* type;
  Cardinal size;
};

// Pairs the toolkit's type name with the size of the field in the record. The toolkit writes that
// many bytes at the field's offset, so a size that differs from the real member would damage its
// neighbours or leave part of it unset.
KindInfo InfoOf(Kind k) {
  switch (k) {
    case Kind::String: return {XtRString, sizeof(String)};
    case Kind::Int: return {XtRInt, sizeof(int)};
    case Kind::Float: return {XtRFloat, sizeof(float)};
    // XtRBool goes with Bool, which is an int. The toolkit's one-byte Boolean has a different type
    // name, so the two must not be mixed here.
    case Kind::Boolean: return {XtRBool, sizeof(Bool)};
    case Kind::Cardinal: return {KSXtRCardinal, sizeof(Cardinal)};
    case Kind::Color: return {KSXtRXColor, sizeof(XColor)};
    case Kind::KeyRecMode: return {KSXtRKeyRecMode, sizeof(int32_t)};
    case Kind::PopupType: return {KSXtRErrorPopupBehaviorType, sizeof(int32_t)};
    case Kind::TimediffSecs: return {KSXtRTimediffFromSecs, sizeof(timediff)};
  }
  return {XtRString, sizeof(String)};
}

// The toolkit compiles a resource list in place on first use, so each table gets one
// list for the whole process.
XtResourceList ResourcesOf(const Table& table) {
  // The key is the address of the field array, so two groups that share a table share one list. A
  // map does not move its elements when others are added, so the pointers handed out earlier stay
  // valid.
  static std::map<const Field*, std::vector<XtResource>> lists;
  auto it = lists.find(table.fields);
  if (it != lists.end()) return it->second.data();
  // The list is filled completely before its address is given out. Appending to it later could
  // move the storage the toolkit is using.
  std::vector<XtResource>& list = lists[table.fields];
  for (size_t i = 0; i < table.count; ++i) {
    const Field& f = table.fields[i];
    KindInfo info = InfoOf(f.kind);
    XtResource r;
    r.resource_name = const_cast<char*>(f.name);
    r.resource_class = const_cast<char*>(f.cls);
    r.resource_type = const_cast<char*>(info.type);
    r.resource_size = info.size;
    r.resource_offset = static_cast<Cardinal>(f.offset);
    const char* def = f.def;
    // These two defaults are found at run time and are asked for only when the table itself gives
    // none. The list keeps just the pointer, so the text must live as long as the list.
    if (!def && strcmp(f.name, "fileDir") == 0) def = DefaultFileDir();
    if (!def && strcmp(f.name, "sessionStarter") == 0) def = DefaultSessionStarter();
    if (def) {
      // A default is written as text whatever the field's type, so it passes through the same
      // converter as a value from a resource file.
      r.default_type = const_cast<char*>(XtRString);
      r.default_addr = const_cast<char*>(def);
    } else {
      // An immediate default is the value itself, not the address of one. A String without a
      // default therefore starts as a null pointer.
      r.default_type = const_cast<char*>(XtRImmediate);
      r.default_addr = nullptr;
    }
    list.push_back(r);
  }
  return list.data();
}

// The offsets in the table are relative to base, so one table can fill many records, as the key
// button table does for every button and key.
void GetGroup(Widget top, void* base, const char* name, const char* cls, const Table& table) {
  XtGetSubresources(top, base, name, cls, ResourcesOf(table), static_cast<Cardinal>(table.count),
                    nullptr, 0);
}

int ColorIsSet(const XColor& c) { return (c.flags & (DoRed | DoGreen | DoBlue)) != 0; }

// Has to run after the group is read, because it looks at the colours the converter left. Only the
// foreground carries a priority read from the resources; the background takes it over.
void FinishKeyButton(KSXtConfig_KeyButtonVisualization* vis) {
  vis->foreground.set = ColorIsSet(vis->foreground.color);
  vis->background.set = ColorIsSet(vis->background.color);
  vis->background.prio = vis->foreground.prio;
}

// The name differs for each button while the class stays the same, so a resource line with the
// class covers them all and one with the name picks out a single button.
void GetKeyButton(Widget top, KSXtConfig_KeyButtonVisualization* vis, const char* name) {
  GetGroup(top, vis, name, kKeyButtonClass, kKeyButtonTable);
  FinishKeyButton(vis);
}

void ReadStorageList(Widget top, KvError* err) {
  KSXtConfig_Storage& st = KrelXtConfig.storage;
  // Only the array is released. The strings in it come from the resource lookup and are not owned
  // by the list, so they must not be freed here.
  free(st.stores);
  st.stores = nullptr;
  st.storeCount = 0;
  st.storeCapacity = 0;
  // The value of one entry, looked up with the class "Store" or with a class no resource
  // names (then only lines that name the entry itself match).
  auto lookup = [top](const char* name, const char* cls) {
    // A fresh list per lookup: the toolkit compiles it in place.
    XtResource r = {const_cast<char*>(name), const_cast<char*>(cls), const_cast<char*>(XtRString),
                    sizeof(String), 0, const_cast<char*>(XtRImmediate), nullptr};
    String value = nullptr;
    // The resource has offset 0 and the base is the local variable itself, so the lookup writes
    // straight into value. Without a match it becomes null.
    XtGetSubresources(top, &value, "storage", "Storage", &r, 1, nullptr, 0);
    return value;
  };
  for (unsigned u = 0;; ++u) {
    char name[32];
    snprintf(name, sizeof name, "store%u", u);
    String value = lookup(name, "Store");
    // The first missing or empty entry ends the list: with store0 and store2 set, only store0 is
    // taken.
    if (!value || !*value) break;
    // Tested after the value was found, so a list of exactly the maximum length ends without a
    // message and only a further entry causes one.
    if (u == KSXtConfig_MaxStores) {
      fprintf(stderr, "storage list: more than %d entries, the list ends at store%d\n", KSXtConfig_MaxStores,
              KSXtConfig_MaxStores - 1);
      fflush(stderr);
      break;
    }
    // A line for the whole class ("Krel*Store: /x") matches store0, store1, ... for ever:
    // its value ends the list when it comes again.
    String own = lookup(name, "KrelStoreEntryWithoutClass");
    bool repeated = false;
    for (int32_t i = 0; i < st.storeCount && !repeated; ++i) repeated = strcmp(st.stores[i], value) == 0;
    // With just "Krel*Store: /x", store0 takes /x; store1 finds /x again, its own lookup finds
    // nothing, and the list ends with one entry. If "*store1: /x" is also written, the own lookup
    // gives the same value and the deliberate repeat is kept.
    if (repeated && !(own && strcmp(own, value) == 0)) {
      fprintf(stderr, "storage list: %s repeats the class-wide value \"%s\", the list ends before it\n", name,
              value);
      fflush(stderr);
      break;
    }
    // The capacity goes 4, 8, 16 and so on. When memory runs out, the old array and its count are
    // still untouched, so the entries read so far remain usable.
    if (st.storeCount == st.storeCapacity) {
      int32_t capacity = st.storeCapacity ? st.storeCapacity * 2 : 4;
      char** grown = static_cast<char**>(Kvmem_alloc(sizeof(char*) * capacity, err));
      if (!grown) return;
      if (st.storeCount) memcpy(grown, st.stores, sizeof(char*) * st.storeCount);
      free(st.stores);
      st.stores = grown;
      st.storeCapacity = capacity;
    }
    st.stores[st.storeCount++] = value;
  }
}

// The format must contain exactly one %s. A null value is replaced by a visible text before
// printing.
void Message(bool flush, const char* format, const char* value) {
  fprintf(stderr, format, value ? value : "(null)");
  if (flush) fflush(stderr);
}

// Turns the raw resource values into the indexes, factors and times derived from them. It expects
// every group it reads to be loaded already, and replaces most unknown words with a fallback, so
// that later code finds a usable index.
void ComputeDerivedValues() {
  KrelXtConfigRec& c = KrelXtConfig;

  // Must come before the comparison below, which reads the name at index 1.
  InitBrantSkinName();
  if (!(c.skin && strcmp(c.skin, BrantSkinName[1]) == 0))
    Message(true, "skin \"%s\" is unknown, fallback to skin \"DurevEZO\"\n", c.skin);
  // Set for known and unknown skins alike, since there is only one to fall back to.
  c.skinIndex = 1;

  // Only the word "none" turns compression off; a method that is not set at all leaves it on.
  c.compressionOn = !(c.compressMethod && strcasecmp(c.compressMethod, "none") == 0);

  // An unknown or missing cursor type hides the cursor instead of choosing another type. The index
  // then keeps the value it had.
  const char* cursor = c.play.cursorType ? c.play.cursorType : "";
  if (strcasecmp(cursor, "hard") == 0)
    c.play.cursorTypeIndex = 0;
  else if (strcasecmp(cursor, "soft") == 0)
    c.play.cursorTypeIndex = 1;
  else if (strcasecmp(cursor, "shape") == 0)
    c.play.cursorTypeIndex = 2;
  else
    c.play.showCursor = 0;

  auto msecs = [](const char* resource, float value) {
    return DerivedTimediff(KvTimeDiffMsecsDouble, 1000.0, resource, value);
  };
  c.play.minTimeBetweenCursorRedrawsDiff = msecs("play.minTimeBetweenCursorRedraws", c.play.minTimeBetweenCursorRedraws);
  c.play.highLoadCursorRedrawDelayDiff = msecs("play.highLoadCursorRedrawDelay", c.play.highLoadCursorRedrawDelay);
  c.play.lateThresholdDiff = msecs("play.lateThreshold", c.play.lateThreshold);
  // The increase is a percentage: 50 gives a factor of 1.5. A negative one such as -20 would give
  // 0.8 and is raised to 1.0, so the correction cannot slow the playback down.
  c.play.lateCorrectionSpeedFactor = 1.0f + c.play.lateCorrectionSpeedIncrease / 100.0f;
  if (c.play.lateCorrectionSpeedFactor < 1.0f) c.play.lateCorrectionSpeedFactor = 1.0f;
  c.play.pauseSoundForLateGraphicsThresholdDiff =
      msecs("play.pauseSoundForLateGraphicsThreshold", c.play.pauseSoundForLateGraphicsThreshold);

  static const char* const sessions[] = {"xdmcp", "explicit", "auto", "none"};
  // The value -1 marks "no match" for the test after the loop. A missing or unknown session then
  // becomes 2, the position of "auto" in the list.
  c.nestedSessionKind = -1;
  for (int32_t i = 0; i < 4; ++i)
    if (c.nestedSession && strcasecmp(c.nestedSession, sessions[i]) == 0) c.nestedSessionKind = i;
  if (c.nestedSessionKind < 0) {
    Message(true, "nested session \"%s\" is unknown, fallback to session \"auto\"\n",
            c.nestedSession);
    c.nestedSessionKind = 2;
  }

  static const char* const access[] = {"xauth", "xhost-local", "none"};
  // An unset or empty type takes 1, "xhost-local", without a message, whereas an unknown word
  // takes the same value but is reported.
  if (!c.accessControlType || !*c.accessControlType) {
    c.accessControlKind = 1;
  } else {
    c.accessControlKind = -1;
    for (int32_t i = 0; i < 3; ++i)
      if (strcasecmp(c.accessControlType, access[i]) == 0) c.accessControlKind = i;
    if (c.accessControlKind < 0) {
      Message(true, "access control type \"%s\" is unknown, fallback to \"xhost-local\"\n",
              c.accessControlType);
      c.accessControlKind = 1;
    }
  }

  // A missing name and an unknown one both come back as -1 and end up as 2, the number
  // KSSoundRec_SoundApiNameToApi gives for "alsa".
  c.rec.soundApi = KSSoundRec_SoundApiNameToApi(c.rec.soundApiName);
  if (c.rec.soundApi == -1) {
    // Printed without a flush, as the sound recorder's own messages are.
    Message(false, "sound-recording-api \"%s\" is unknown, fallback to \"alsa\"\n",
            c.rec.soundApiName);
    c.rec.soundApi = 2;
  }

  c.proxyPart.leanProxyReplyHandlerTimeout = DerivedTimediff(
      KvTimeDiffSecsDouble, 1.0, "proxy.leanProxyReplyHandlerTimeout_Secs", c.proxyPart.leanProxyReplyHandlerTimeout_Secs);
}

void PrintBannerAndExit() {
  fprintf(stderr, "krel-gui Version %s (%s)\n", KvReleaseVersion, KvReleaseDate);
  fprintf(stderr, "\n");
  fprintf(stderr, "Buildinfo:\n");
  fprintf(stderr, "\tBuild-date: %s\n", KvBuildDate);
  fprintf(stderr, "\tBuild-host: %s\n", KvBuildHost);
  fprintf(stderr, "\tRevision: %s\n", KvBuildRevision);
  fflush(stderr);
  exit(0);
}

// The method's name is itself the resource name, so the command for zstd is looked up as
// compressCommand.zstd. A value found there wins over the fallback, even an empty one. The result
// is a new string, or null when there is neither a resource nor a fallback.
char* CommandOfMethod(const char* part, const char* partClass, const char* method,
                      const char* fallback, KvError* err) {
  String value = nullptr;
  // Without an open configuration, or without a method name, the lookup is skipped and the
  // fallback decides alone.
  if (KrelXtConfig.toplevel && method && *method) {
    XtResource r = {const_cast<char*>(method), const_cast<char*>(partClass),
                    const_cast<char*>(XtRString), sizeof(String), 0,
                    const_cast<char*>(XtRImmediate), nullptr};
    XtGetSubresources(KrelXtConfig.toplevel, &value, part, partClass, &r, 1, nullptr, 0);
  }
  if (value) return KSXtConfig_ChooseAvailableCommand(value, err);
  return fallback ? Kvmem_strdup(fallback, err) : nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A text of blanks only gives an empty string, because both ends then meet.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

extern "C" {

void KSXtConfig_SetGuiFallbackResources(const char* const* lines) { gGuiFallbackLines = lines; }

// Has to run before the display is initialised with this application context, as the toolkit
// consults the fallback lines while it builds the display's resource database. The converters must
// also be in place before the first resource of their type is read.
void KSXtConfig_Prepare(XtAppContext app) {
  // The toolkit keeps the list's address, so it lives for the whole process.
  static std::string fileDirLine;
  static std::vector<String> lines;
  // The line is complete before its address goes into the list. Changing the string afterwards
  // could leave the list with a dangling pointer.
  fileDirLine = std::string("*fileDir: ") + DefaultFileDir();
  lines.clear();
  for (size_t i = 0; i < kFallbackLineCount; ++i) lines.push_back(const_cast<char*>(kFallbackLines[i]));
  lines.push_back(const_cast<char*>(fileDirLine.c_str()));
  for (const char* const* g = gGuiFallbackLines; g && *g; ++g) lines.push_back(const_cast<char*>(*g));
  // The toolkit finds the end of the list by this null pointer.
  lines.push_back(nullptr);
  XtAppSetFallbackResources(app, lines.data());

  // A colour's result depends on the display it was parsed for, so it is cached per display. The
  // popup and cardinal converters depend on the text alone and share their cache everywhere.
  XtSetTypeConverter(XtRString, KSXtRXColor, CvtStringToXColor, nullptr, 0, XtCacheByDisplay, nullptr);
  XtSetTypeConverter(XtRString, KSXtRErrorPopupBehaviorType, CvtStringToPopupBehaviorType, nullptr, 0,
                     XtCacheAll, nullptr);
  XtSetTypeConverter(XtRString, KSXtRCardinal, CvtStringToCardinal, nullptr, 0, XtCacheAll, nullptr);
  XtSetTypeConverter(XtRString, KSXtRKeyRecMode, CvtStringToKeyRecMode, nullptr, 0, XtCacheNone,
                     nullptr);
  // The time types are registered from Float as well as from String, so either kind of source
  // value can be converted. The text form goes directly to double and does not pass through a
  // float.
  XtSetTypeConverter(XtRFloat, KSXtRTimediffFromMsecs, CvtFloatToTimediff<KvTimeDiffMsecsDouble>,
                     nullptr, 0, XtCacheNone, nullptr);
  XtSetTypeConverter(XtRFloat, KSXtRTimediffFromSecs, CvtFloatToTimediff<KvTimeDiffSecsDouble>,
                     nullptr, 0, XtCacheNone, nullptr);
  XtSetTypeConverter(XtRString, KSXtRTimediffFromMsecs,
                     CvtStringToTimediff<KvTimeDiffMsecsDouble, kTypeTdMsecs>, nullptr, 0,
                     XtCacheNone, nullptr);
  XtSetTypeConverter(XtRString, KSXtRTimediffFromSecs,
                     CvtStringToTimediff<KvTimeDiffSecsDouble, kTypeTdSecs>, nullptr, 0,
                     XtCacheNone, nullptr);
}

void KSXtConfig_GetResources(Widget top) {
  // Allocation failures end up here and go no further: a partial list is still usable.
  KvError err = nullptr;
  KrelXtConfigRec& c = KrelXtConfig;
  c.toplevel = top;

  // The main record is read with the application's own name and class. The groups after it add a
  // further name, and the offsets give the place of each nested record in c.
  XtGetApplicationResources(top, &c, ResourcesOf(kTopGroup.table),
                            static_cast<Cardinal>(kTopGroup.table.count), nullptr, 0);
  for (size_t i = 0; i < 5; ++i)
    GetGroup(top, reinterpret_cast<char*>(&c) + kSubGroupOffsets[i], kSubGroups[i].name,
             kSubGroups[i].cls, kSubGroups[i].table);

  for (int i = 0; i < KSXtConfig_PopupSituationCount; ++i) {
    auto* b = static_cast<KSXtConfig_ErrorPopupBehavior*>(Kvmem_alloc(sizeof(KSXtConfig_ErrorPopupBehavior), &err));
    // When memory runs out, the pointers not reached yet keep their earlier value, so code that
    // uses them has to allow for null.
    if (!b) break;
    memset(b, 0, sizeof *b);
    const Group& g = kPopupBehaviorGroups[i];
    GetGroup(top, b, g.name, g.cls, g.table);
    // The word "none" is turned into a null pointer here, so users of the record have only one
    // form of "no image" to test for.
    if (b->image && strcasecmp(b->image, "none") == 0) b->image = nullptr;
    // The new record is fully read before the old one is released and replaced, so reading the
    // configuration twice does not leak it.
    free(c.errorPopupBehaviors[i]);
    c.errorPopupBehaviors[i] = b;
  }

  for (int i = 0; i < KSXtConfig_ButtonModeCount; ++i) {
    auto* a = static_cast<KSXtConfig_ErrorPopupButtonAppearance*>(
        Kvmem_alloc(sizeof(KSXtConfig_ErrorPopupButtonAppearance), &err));
    if (!a) break;
    memset(a, 0, sizeof *a);
    const Group& g = kButtonAppearanceGroups[i];
    GetGroup(top, a, g.name, g.cls, g.table);
    free(c.errorPopupButtonAppearances[i]);
    c.errorPopupButtonAppearances[i] = a;
  }

  KSXtConfig_KeyButtonVisualizationConfig& kb = c.keyButtonVisualization;
  char name[64];
  for (int n = 0; n < KSXtConfig_KeyButtonCount; ++n) {
    // Gives play_Button0, play_Button1 and so on. The plain play_Button without a number, read
    // after the loop, fills a separate record for any button; the keys work the same way.
    snprintf(name, sizeof name, "play_Button%d", n);
    GetKeyButton(top, &kb.buttons[n], name);
  }
  GetKeyButton(top, &kb.anyButton, "play_Button");
  for (int n = 0; n < KSXtConfig_KeyButtonCount; ++n) {
    snprintf(name, sizeof name, "play_Key%d", n);
    GetKeyButton(top, &kb.keys[n], name);
  }
  GetKeyButton(top, &kb.anyKey, "play_Key");

  GetGroup(top, &c.keyboardImage, kKeyboardImageGroup.name, kKeyboardImageGroup.cls,
           kKeyboardImageGroup.table);
  GetGroup(top, &c.eventlist, kEventlistGroup.name, kEventlistGroup.cls, kEventlistGroup.table);

  ReadStorageList(top, &err);

  for (unsigned u = 0; u < KSXtConfig_MaxNativeScreens; ++u) {
    snprintf(name, sizeof name, "nativeScreen%u", u);
    GetGroup(top, &c.nativeScreens[u], name, kNativeScreenClass, kNativeScreenTable);
  }

  // Comes after every group has been read, since it combines values from several of them.
  ComputeDerivedValues();
  KvError_Release(&err);

  // Left to the very end because it does not return: the version switch is itself a resource and
  // is known only after reading.
  if (c.showBrantVersion) PrintBannerAndExit();
}

// Does for a program without its own toolkit set-up what such a program would otherwise do step by
// step: toolkit, application context, fallback lines and converters, display, then reading. The
// order matters, because each step uses the result of the one before.
void KSXtConfig_LoadConfigInNonXtGUI(Display* display, XrmOptionDescList options,
                                     Cardinal optionCount, int* argc, char** argv) {
  XtToolkitInitialize();
  XtAppContext app = XtCreateApplicationContext();
  KSXtConfig_Prepare(app);
  static char progName[] = "krel";
  static char* noArgv[] = {progName, nullptr};
  int noArgc = 1;
  if (!argc || !argv) {
    argc = &noArgc;
    argv = noArgv;
  }
  XtDisplayInitialize(app, display, "krel", "Krel", options, optionCount, argc, argv);
  // The shell is never shown. It exists because resource lookups start from a widget.
  Widget shell = XtAppCreateShell("krel", "Krel", applicationShellWidgetClass, display, nullptr, 0);
  KSXtConfig_GetResources(shell);
}

int KSXtConfig_IsOpenedForNonXtGUI(void) { return KrelXtConfig.toplevel != nullptr; }

// Does nothing when no configuration is open, so a second call is harmless. Clearing the pointer
// makes CommandOfMethod use its fallbacks instead of a destroyed widget. The values already read
// stay in the record.
void KSXtConfig_CloseConfigInNonXtGUI(void) {
  if (!KrelXtConfig.toplevel) return;
  XtDestroyWidget(KrelXtConfig.toplevel);
  KrelXtConfig.toplevel = nullptr;
}

// Method names must match exactly to get a built-in command, so "ZSTD" has none and gives null
// unless a resource names one. The caller frees the result.
char* KSXtConfig_GetCompressCommandOfMethod(const char* method, KvError* err) {
  // zstd's fastest level: on a browser's motion data 6 to 16 times faster than gzip -6,
  // into fewer bytes; the higher levels cost several times its processor time for a few
  // percent.
  const char* fallback = !method                        ? nullptr
                         : strcmp(method, "gzip") == 0 ? "/usr/bin/gzip"
                         : strcmp(method, "zstd") == 0 ? "/usr/bin/zstd -1"
                                                       : nullptr;
  return CommandOfMethod("compressCommand", "CompressCommand", method, fallback, err);
}

namespace {

// Why the program of a command line cannot be run ("" when it can): a name with a slash
// as it is, else looked up in PATH as the spawn does.
std::string WhyProgramCannotRun(const std::string& command) {
  size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return "the command is empty";
  // Takes the first word. If no blank follows it, the length becomes huge and substr stops at the
  // end of the text.
  std::string program = command.substr(start, command.find_first_of(" \t", start) - start);
  auto runnable = [](const std::string& path, int* why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      *why = errno;
      return false;
    }
    // A directory usually has its execute permission set, so the access test alone would accept
    // it.
    if (!S_ISREG(st.st_mode)) {
      *why = EISDIR;
      return false;
    }
    if (access(path.c_str(), X_OK) != 0) {
      *why = errno;
      return false;
    }
    return true;
  };
  int why = ENOENT;
  if (program.find('/') != std::string::npos) {
    if (runnable(program, &why)) return "";
  } else {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // The comparison includes the end of the text so that a trailing colon still yields an
    // element. For "/bin:" the second round starts at 5, the length, finds an empty element and
    // looks in the current directory, which is what an empty PATH element means.
    for (size_t at = 0; at <= dirs.size();) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = end > at ? dirs.substr(at, end - at) : ".";
      int found = ENOENT;
      if (runnable(dir + "/" + program, &found)) return "";
      // "Not found" in one directory says little, so any other reason, such as a file without
      // execute permission, is kept for the message while the search goes on.
      if (found != ENOENT) why = found;
      at = end + 1;
    }
  }
  return program + ": " + strerror(why);
}

// The first bytes of a method's data, empty for a method not checked.
std::string MagicOfMethod(const char* method) {
  const unsigned char* magic = nullptr;
  const int bytes = KvUtils_MagicOfCompressionMethod(method, &magic);
  // Built with an explicit length, so a zero byte among the magic bytes would not cut it short.
  return std::string(reinterpret_cast<const char*>(magic), static_cast<size_t>(bytes));
}

// Runs the compress command on a sample of data the way a recording does, at most
// kSampleSecs: "" when it took all of the sample, wrote the method's data and ended with
// 0; else what it did instead. A `cat`, a program writing garbage or one that exits
// before its input ends is found here, before anything is recorded through it.
constexpr int kSampleSecs = 10;
// 262144 bytes, more than a Linux pipe holds by default. The command therefore really has to read
// its input, and the loop below must write and read in turn.
constexpr size_t kSampleBytes = 256u << 10;

std::string WhyCommandFailsOnASample(const std::string& command, const std::string& magic) {
  // The command is split at blanks without a shell, so quotes, variables and pipes have no special
  // meaning in it.
  std::vector<std::string> words;
  for (size_t at = 0; (at = command.find_first_not_of(" \t", at)) != std::string::npos;) {
    size_t end = command.find_first_of(" \t", at);
    words.push_back(command.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  if (words.empty()) return "the command is empty";
  // These pointers lead into the strings in words, so words must not change until the program has
  // been started.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  // A pipe that cannot be made says nothing about the command, so the result is "no fault found".
  // The close-on-exec flag matters for the writing end of in: a child holding a copy of it would
  // never see its input end.
  if (pipe2(in, O_CLOEXEC) != 0) return "";
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return "";
  }
  // A command that stops reading must not end this process with SIGPIPE while the
  // sample is written; the command itself gets SIGPIPE as default.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old);
  // The signal setting belongs to the whole process, so a destructor puts the old one back on
  // every way out of the function, the early returns included.
  struct Restore {
    struct sigaction* old;
    ~Restore() { sigaction(SIGPIPE, old, nullptr); }
  } restore{&old};
  KvChildManager_Program program = {argv[0], argv.data(), {in[0], out[1], KvChildManager_Inherit},
                                    1, KvChildManager_ReapedByCaller, 0};
  const pid_t pid = KvChildManager_Spawn(&program, nullptr, nullptr);
  // Saved at once, because the close calls below may change errno.
  const int spawned = pid < 0 ? errno : 0;
  // The child has its own copies of these two ends. If the parent kept out[1] open, reading the
  // output would never reach its end, even after the command had finished.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return std::string("it cannot start: ") + strerror(spawned);
  }
  // Neither end may block. If the parent waited in write while the command waited for its own
  // output to be read, both would stand still for ever.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  // Words of a recording's frames: a count, a type and a body that compresses.
  std::string sample(kSampleBytes, '\0');
  // A fixed pattern, the same on every run: it starts 0, 7, 14, 21, and from byte 512 on the
  // second term changes it, so that byte 512 is 1 instead of 0.
  for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<char>((i * 7) ^ (i >> 9));
  std::string output;
  size_t written = 0;
  bool tookAll = true, timedOut = false;
  // One deadline covers both the exchange of data and the wait for the exit. The clock counts
  // whole seconds and must pass the deadline, so a command gets at least the full 10 s.
  const int64_t deadline = static_cast<int64_t>(time(nullptr)) + kSampleSecs;
  int inFd = in[1], outFd = out[0];
  // Runs until the command closes its output, not until the sample is written, since a compressor
  // may still write its last block after its input has ended.
  while (outFd >= 0) {
    if (static_cast<int64_t>(time(nullptr)) > deadline) {
      timedOut = true;
      break;
    }
    struct pollfd fds[2];
    nfds_t n = 0;
    fds[n++] = {outFd, POLLIN, 0};
    // The input end is watched only while there is something left to write. The 200 ms limit on
    // poll lets the deadline be checked even when the command does nothing.
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // After an interrupted poll the revents fields are still the zeros set above, so the loop
    // below skips both entries and the next round tries again.
    if (poll(fds, n, 200) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, sample.data() + written, sample.size() - written);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (w <= 0) {
          tookAll = false;  // it stopped reading before the sample's end
          close(inFd);
          inFd = -1;
          continue;
        }
        written += static_cast<size_t>(w);
        // Closing the pipe is the only way the command learns that its input is complete. Without
        // it, a compressor would wait for more until the deadline.
        if (written == sample.size()) {
          close(inFd);
          inFd = -1;
        }
      } else {
        char buffer[65536];
        ssize_t r = read(outFd, buffer, sizeof buffer);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (r <= 0) {
          close(outFd);
          outFd = -1;
          break;
        }
        // Only the beginning is needed to compare the magic bytes. Later output is still read but
        // dropped, because a full pipe would stop the command.
        if (output.size() < 64) output.append(buffer, static_cast<size_t>(r));
      }
    }
  }
  // Its output ended before all of its input was given: it stops early.
  if (inFd >= 0 && !timedOut) tookAll = false;
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  int status = 0;
  pid_t r = 0;
  // Closing its output does not mean the command has exited, so its status is asked for every 20
  // ms until the same deadline. A result of -1 also ends the loop, and the texts below then leave
  // the status out.
  while (!timedOut && (r = waitpid(pid, &status, WNOHANG)) == 0) {
    if (static_cast<int64_t>(time(nullptr)) > deadline) {
      timedOut = true;
      break;
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (timedOut) {
    // SIGKILL cannot be ignored, so the blocking wait after it comes to an end, and collecting the
    // child leaves no zombie behind.
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return "it did not end within " + std::to_string(kSampleSecs) + " s of its input's end";
  }
  std::string ended = r != pid                ? "it ended"
                      : WIFEXITED(status)     ? "it ended with exit status " + std::to_string(WEXITSTATUS(status))
                      : WIFSIGNALED(status)   ? std::string("it was killed by ") + strsignal(WTERMSIG(status))
                                              : "it ended";
  // Exit status 127 is the customary sign that a program could not be executed. It counts as that
  // only when nothing was written.
  if (r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty())
    return "it cannot start (" + ended + ")";
  const bool itsData = output.compare(0, magic.size(), magic) == 0;
  // The order picks the most telling reason. With the right data or none at all, an early end or a
  // bad exit status explains the failure; wrong data is named as such before any exit status.
  if (itsData || output.empty()) {
    if (!tookAll) return ended + " before its input ended";
    if (r == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return ended;
  }
  if (!itsData) {
    std::string shown;
    char hex[4];
    for (size_t i = 0; i < output.size() && i < 4; ++i) {
      snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(output[i]));
      shown += hex;
    }
    // For cat the sample comes back unchanged, so the text reads "it begins with 00 07 0e 15".
    // Each number brings its own leading blank.
    return "its output is not its method's data (" + (output.empty() ? std::string("it wrote nothing")
                                                                      : "it begins with" + shown) + ")";
  }
  return "";
}

}  // namespace

char* KSXtConfig_WhyCompressorCannotWork(const char* method, const char* command) {
  std::string why = WhyProgramCannotRun(command ? command : "");
  const std::string magic = MagicOfMethod(method);
  // The command is run only when its program was found, which also rules out a null command, since
  // an empty one has already been given a reason. A method without known magic bytes gets the
  // first check only. The caller frees the returned text; null means no fault was found.
  if (why.empty() && !magic.empty()) why = WhyCommandFailsOnASample(command, magic);
  return why.empty() ? nullptr : strdup(why.c_str());
}

// Looks the program up but does not run it, so it suits commands that are not compressors.
char* KSXtConfig_WhyCommandCannotRun(const char* command) {
  std::string why = WhyProgramCannotRun(command ? command : "");
  return why.empty() ? nullptr : strdup(why.c_str());
}

// Null means that nothing stands in the way, which includes a missing method and "none". Otherwise
// the text, to be freed by the caller, names the resource to change. The call may take several
// seconds, because the command is run on the sample.
char* KSXtConfig_WhyCompressionCannotStart(const char* method) {
  if (!method || strcasecmp(method, "none") == 0) return nullptr;
  KvError err = nullptr;
  char* command = KSXtConfig_GetCompressCommandOfMethod(method, &err);
  KvError_Release(&err);
  std::string why;
  if (!command) {
    why = std::string("the compression method \"") + method +
          "\" has no compress command: set the resource krel*compressCommand." + method +
          ", or krel*compressMethod to zstd, gzip or none";
  } else {
    char* cannot = KSXtConfig_WhyCompressorCannotWork(method, command);
    if (cannot)
      why = std::string("the compress command \"") + command + "\" of the method \"" + method +
            "\" cannot compress (" + cannot + "): set the resource krel*compressCommand." + method +
            " to a compressor of that method, or krel*compressMethod to zstd, gzip or none";
    free(cannot);
  }
  free(command);
  return why.empty() ? nullptr : strdup(why.c_str());
}

// Every method other than "zstd", a missing one included, falls back to gunzip. A resource for the
// method still comes first.
char* KSXtConfig_GetDecompressCommandOfMethod(const char* method, KvError* err) {
  // A zstd recording read through gunzip would end at its first frame as garbage.
  const char* fallback = (method && strcmp(method, "zstd") == 0) ? "/usr/bin/zstd -d" : "/usr/bin/gunzip";
  return CommandOfMethod("decompressCommand", "DecompressCommand", method, fallback, err);
}

char* KSXtConfig_ChooseAvailableCommand(const char* value, KvError* err) {
  if (!value) return nullptr;
  // A single command is copied as it stands, without trimming or a look at the file. Only a list
  // separated by semicolons leads to a choice.
  if (!strchr(value, ';')) return Kvmem_strdup(value, err);
  std::vector<std::string> alternatives;
  std::string rest = value;
  // For "/opt/a -1; /usr/bin/b" the loop cuts off "/opt/a -1", and what remains after the last
  // semicolon is added below it without its leading blank.
  for (size_t pos; (pos = rest.find(';')) != std::string::npos; rest.erase(0, pos + 1))
    alternatives.push_back(Trim(rest.substr(0, pos)));
  alternatives.push_back(Trim(rest));
  for (const std::string& alt : alternatives) {
    // Only the first word names the file; the options stay in the alternative that is returned.
    // Without a blank, find gives npos and substr keeps the whole text.
    std::string program = alt.substr(0, alt.find(' '));
    program = program.substr(0, program.find('\t'));
    if (!program.empty() && KvUtils_FileExistsAndIsReadable(program.c_str()))
      return Kvmem_strdup(alt.c_str(), err);
  }
  // When no alternative is found the first one is returned all the same, so a later error message
  // names the preferred command.
  return Kvmem_strdup(alternatives.front().c_str(), err);
}

int KSXtConfig_KeyButtonVisualizationColor_IsRelevant(const KSXtConfig_KeyButtonVisualizationColor* color) {
  return color && color->set;
}

int KSXtConfig_KeyButtonVisualization_IsRelevant(const KSXtConfig_KeyButtonVisualization* vis) {
  return vis && (vis->foreground.set || vis->background.set);
}

// These numbers are stored in the configuration, so they must stay as they are. "pulse" and
// "paudio" are two names for 3, and -1 stands for a missing or unknown name, which
// ComputeDerivedValues replaces.
int32_t KSSoundRec_SoundApiNameToApi(const char* name) {
  if (!name) return -1;
  if (strcasecmp(name, "none") == 0) return 0;
  if (strcasecmp(name, "oss") == 0) return 1;
  if (strcasecmp(name, "alsa") == 0) return 2;
  if (strcasecmp(name, "pulse") == 0 || strcasecmp(name, "paudio") == 0) return 3;
  return -1;
}

}  // extern "C"
