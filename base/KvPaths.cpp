/*
 * Builds, joins and normalizes path names, finds where the product is installed, and expands
 * variables in strings and streams. Results of type char* are fresh copies made by NewString,
 * released with free as the functions here do with each other's results; the const char* results
 * point into a static record instead. That record is filled from the environment on first use and
 * then kept, so the variables must be set before the first lookup. The list of decompression
 * programs is the other shared state and is used only under its mutex. Some functions also change
 * the environment or the locale, which belong to the whole process.
 */
#include "base/KvPaths.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/KvChildManager.h"
#include "base/KvFile.h"

namespace {

const char kDefaultKrelDir[] = "/opt/Kestrel";
constexpr int kMaxLinksFollowed = 255;
constexpr size_t kMaxSpecialNameLength = 255;

// Hands a finished string to a C caller: a Kvmem_alloc'd copy.
char* NewString(std::string_view s, KvError* err) {
  // One byte more than the text, for the terminator. On failure the null goes straight to the
  // caller, with err passed on to the allocator.
  char* out = static_cast<char*>(Kvmem_alloc(s.size() + 1, err));
  if (!out) return nullptr;
  memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

// Splits at slashes and drops empty pieces, so "//a/b/" gives "a" and "b", and a leading slash
// leaves no trace. The views point into the characters of path, which must outlive the returned
// vector.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  // The bound is inclusive, but an empty last piece adds nothing; after the last component pos
  // becomes size + 1 and ends the loop.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) out.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

// Removes the last component of a non-empty result that does not end in "..".
void DropLastComponent(std::string& result) {
  size_t slash = result.rfind('/');
  if (slash == std::string::npos)
    result.clear();
  else if (slash == 0)
    result.resize(1);
  else
    result.resize(slash);
}

// Compares the whole last component, so "a/.." matches but "a/x.." does not. NormalizePath needs
// this to tell a ".." it had to keep from a name that a further ".." can cancel.
bool LastComponentIsDotDot(const std::string& result) {
  size_t slash = result.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(result)
                                                     : std::string_view(result).substr(slash + 1);
  return last == "..";
}

// lstat looks at the link itself, where stat would follow it. A name that does not exist counts as
// no link, so normalizing works for paths that are not there yet.
bool IsSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Installation lookups are made once; a function-local static makes that safe when
// several threads ask first at the same time.
struct Installation {
  std::string krelDir;
  std::string debugWsRoot;
  bool internalDebug;
};

// The values are copied into strings because a getenv pointer may become invalid when the
// environment changes. Later changes to the three variables have no effect on the record.
const Installation& TheInstallation() {
  static const Installation inst = [] {
    Installation i;
    const char* dir = getenv("KREL_DIR");
    i.krelDir = dir ? dir : kDefaultKrelDir;
    const char* ws = getenv("KREL_DEBUGWS");
    i.debugWsRoot = ws ? ws : kDefaultKrelDir;
    const char* dbg = getenv("KREL_INTERNAL_DEBUG");
    // Only the first character counts: "1" and "10" switch the mode on, "yes" does not.
    i.internalDebug = dbg && dbg[0] == '1';
    return i;
  }();
  return inst;
}

struct DecompressMethod {
  std::string method;
  std::string program;
};

// Guards both the pointer below and the contents of the vector it points to, since the vector is
// created by the first registration.
std::mutex gDecompressLock;
// Newest first, so that a later registration hides an earlier one of the same name.
std::vector<DecompressMethod>* gDecompressMethods = nullptr;

// The test for negative values comes first because the cast would turn them into some valid
// character code.
bool IsNameChar(int c) { return c >= 0 && (isalnum(static_cast<unsigned char>(c)) || c == '_'); }

}  // namespace

extern "C" {

int KvUtils_IsAbsolutePath(const char* path) { return path && path[0] == '/'; }

// An absolute second path wins and first is ignored: "/a" and "/b" give "/b". Otherwise exactly
// one slash is added when first does not end in one, so "/a" and "/a/" joined with "b" both give
// "/a/b". Nothing else is tidied up.
char* KvUtils_JoinPaths(const char* first, const char* second, KvError* err) {
  if (!second) second = "";
  if (KvUtils_IsAbsolutePath(second)) return NewString(second, err);
  std::string out = first ? first : "";
  if (out.empty() || out.back() != '/') out += '/';
  out += second;
  return NewString(out, err);
}

char* KvUtils_JoinPathsAndNormalize(const char* first, const char* second, int resolveLinks,
                                    KvError* err) {
  char* joined = KvUtils_JoinPaths(first, second, err);
  if (!joined) return nullptr;
  char* normal = KvUtils_NormalizePath(joined, resolveLinks, err);
  free(joined);
  return normal;
}

// dirname may write into its argument and may return a pointer into it, so it works on a copy, and
// the result is duplicated before that copy is freed.
char* KvUtils_dirname(const char* path, KvError* err) {
  if (!path) return nullptr;
  char* copy = Kvmem_strdup(path, err);
  if (!copy) return nullptr;
  char* result = NewString(dirname(copy), err);
  free(copy);
  return result;
}

char* KvUtils_basename(const char* path, KvError* err) {
  if (!path) return nullptr;
  char* copy = Kvmem_strdup(path, err);
  if (!copy) return nullptr;
  // The POSIX basename of <libgen.h>, not the GNU one of <string.h>: "a/" gives "a".
  char* result = NewString(__xpg_basename(copy), err);
  free(copy);
  return result;
}

// Removes one slash at most: "a/" becomes "a" and "a//" becomes "a/".
char* KvUtils_TrimTrailingSlash(const char* path, KvError* err) {
  if (!path) return nullptr;
  std::string_view p(path);
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return NewString(p, err);
}

// A dot counts only after the last slash: "x.tar.gz" with "txt" gives "x.tar.txt", while "a.b/c"
// gives "a.b/c.txt" because its dot belongs to the directory. The extension is passed without its
// dot.
char* KvUtils_ChangeExtension(const char* path, const char* extension, KvError* err) {
  if (!path) return nullptr;
  std::string out(path);
  size_t dot = out.rfind('.');
  size_t slash = out.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) out.resize(dot);
  out += '.';
  out += extension ? extension : "";
  return NewString(out, err);
}

// Moves components one by one from rest to result, which is kept in normal form throughout. Links
// are resolved only in absolute paths; a relative path is treated as plain text and the file
// system is not consulted. Null comes back for a null path, for too many links, or when a link
// cannot be read.
char* KvUtils_NormalizePath(const char* path, int resolveLinks, KvError* err) {
  if (!path) return nullptr;
  bool absolute = path[0] == '/';
  bool resolve = absolute && resolveLinks;
  std::string result = absolute ? "/" : "";
  std::string rest = path;
  size_t pos = 0;
  int linksFollowed = 0;

  while (pos <= rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    std::string comp = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // The parent of the root is the root, so "/../a" gives "/a".
      if (result == "/") continue;
      // With nothing left to cancel, a relative path must keep its "..": "a/../../b" goes through
      // "a", the empty string and ".." to "../b".
      if (result.empty() || LastComponentIsDotDot(result)) {
        result += result.empty() ? ".." : "/..";
      } else {
        DropLastComponent(result);
      }
      continue;
    }
    // Remembered without the new component, because a relative link target starts from the
    // directory that holds the link.
    std::string before = result;
    if (!result.empty() && result.back() != '/') result += '/';
    result += comp;
    if (!resolve || !IsSymlink(result)) continue;

    // Counts the links of the whole call, not of one component, so links that point at each other
    // end here instead of looping forever.
    if (linksFollowed >= kMaxLinksFollowed) return nullptr;
    ++linksFollowed;
    char* target = KvUtils_ReadSymlink(result.c_str(), err);
    if (!target) return nullptr;
    // After the last component pos is one past the end, and substr would throw there.
    std::string unprocessed = pos <= rest.size() ? rest.substr(pos) : std::string();
    std::string newRest = target;
    free(target);
    // The link's target is put in front of what is left and scanned again, so links and ".."
    // inside the target are handled too. With /a/l pointing to "../b", the path "/a/l/x" goes back
    // to result "/a" with rest "../b/x" and ends as "/b/x".
    if (!unprocessed.empty()) newRest += "/" + unprocessed;
    if (newRest[0] == '/')
      result = "/";
    else
      result = before;
    rest = newRest;
    pos = 0;
  }
  return NewString(result, err);
}

// Compares components as text only: ".." and links are not interpreted, which is why
// KvUtils_NormalizeDirPathAndMakeRelative normalizes both paths first. Each component of base
// beyond the common start costs one "../", then the rest of target follows: "/a/b/c" seen from
// "/a/d" gives "../b/c".
char* KvUtils_MakeDirPathRelative(const char* target, const char* base, KvError* err) {
  if (!target || !base) return nullptr;
  if (strcmp(target, base) == 0) return NewString(".", err);
  std::vector<std::string_view> t = Components(target);
  std::vector<std::string_view> b = Components(base);
  size_t common = 0;
  while (common < t.size() && common < b.size() && t[common] == b[common]) ++common;
  std::string out;
  for (size_t i = common; i < b.size(); ++i) out += "../";
  for (size_t i = common; i < t.size(); ++i) {
    if (i > common) out += '/';
    out += t[i];
  }
  // Differently spelt names of one directory ("/a/" and "/a") are still the same place.
  if (out.empty()) out = ".";
  return NewString(out, err);
}

// Both paths get the same link treatment; otherwise one directory reached through a link and
// directly would share no common start.
char* KvUtils_NormalizeDirPathAndMakeRelative(const char* target, const char* base,
                                              int resolveLinks, KvError* err) {
  char* t = KvUtils_NormalizePath(target, resolveLinks, err);
  if (!t) return nullptr;
  char* b = KvUtils_NormalizePath(base, resolveLinks, err);
  if (!b) {
    free(t);
    return nullptr;
  }
  char* rel = KvUtils_MakeDirPathRelative(t, b, err);
  free(t);
  free(b);
  return rel;
}

// The pointer belongs to the static record, so the caller must not free it.
const char* KSUtils_GetKrelDir(void) { return TheInstallation().krelDir.c_str(); }

int KSUtils_IsInInternalDebugMode(void) { return TheInstallation().internalDebug; }

const char* KSUtils_GetDebugWsRoot(void) { return TheInstallation().debugWsRoot.c_str(); }

// The two subdirectories are alternatives: in internal debug mode only debugSubdir is used, under
// the workspace root, otherwise only subdir, under the installation directory.
char* KSUtils_GetKrelFileFullname(const char* name, const char* subdir, const char* debugSubdir,
                                  KvError* err) {
  const Installation& inst = TheInstallation();
  std::string out = inst.internalDebug ? inst.debugWsRoot + "/" + StringOrUnknown(debugSubdir)
                                       : inst.krelDir + "/" + StringOrUnknown(subdir);
  out += "/";
  out += StringOrUnknown(name);
  return NewString(out, err);
}

char* KSUtils_GetKrelSharedlibFullname(const char* library, KvError* err) {
  const Installation& inst = TheInstallation();
  std::string out = inst.internalDebug ? inst.debugWsRoot + "/X11/xc/exports/lib/"
                                       : inst.krelDir + "/lib/";
  out += StringOrUnknown(library);
  return NewString(out, err);
}

char* KSUtils_GetKrelSharedlibInSubDirFullname(const char* library, const char* subdir,
                                               KvError* err) {
  const Installation& inst = TheInstallation();
  // The conditional covers the whole sum after the colon, so subdir plays no part in debug mode,
  // where all libraries are looked for in one directory.
  std::string out = inst.internalDebug
                        ? inst.debugWsRoot + "/X11/xc/exports/lib/"
                        : inst.krelDir + "/lib/" + StringOrUnknown(subdir) + "/";
  out += StringOrUnknown(library);
  return NewString(out, err);
}

// The dynamic loader reads LD_LIBRARY_PATH when a program starts, so this matters for programs
// started afterwards. Without KREL_LD_LIBRARY_PATH the current value stays.
void SwitchToKrelLdLibraryPath(void) {
  const char* v = getenv("KREL_LD_LIBRARY_PATH");
  if (v) setenv("LD_LIBRARY_PATH", v, 1);
}

// Here a missing variable means there was no original value, so LD_LIBRARY_PATH is removed instead
// of being left at the value set by SwitchToKrelLdLibraryPath.
void SwitchToOrigLdLibraryPath(void) {
  const char* v = getenv("ORIG_LD_LIBRARY_PATH");
  if (v)
    setenv("LD_LIBRARY_PATH", v, 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

// Runs a script whose output is redirected to a temporary file, then takes the leading digits of
// that file as the display number. When the file cannot be created or rewound, the answer is start
// itself, such as ":5" for 5.
char* KvUtils_getfreedisplay(int start, KvError* err) {
  std::string fallback = ":" + std::to_string(start);

  // The script's answer goes to a file of unguessable name, so that no other user can
  // plant a link there and have us write through it.
  std::string tmpl = "/tmp/krel." + std::to_string(getpid()) + ".freedisplayName.XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a modifiable, terminated buffer; the
  // same buffer later serves unlink.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return NewString(fallback, err);

  const char* dir = getenv("KREL_DIR");
  std::string script = std::string(dir ? dir : kDefaultKrelDir) + "/auxbin/getfreedisplay.sh";
  std::string arg = std::to_string(start);
  char* argv[] = {script.data(), arg.data(), nullptr};

  KvChildManager_Program program = {argv[0], argv, {KvChildManager_Inherit, fd, KvChildManager_Inherit},
                                    1, KvChildManager_ReapedByCaller, 0};
  const pid_t pid = KvChildManager_Spawn(&program, nullptr, nullptr);
  // A script that cannot be started leaves the answer file empty: ":" alone.
  if (pid > 0) {
    // The script must have ended before the file is read, or the answer could be incomplete. The
    // wait is repeated when a signal interrupts it; being the caller that reaps, this function
    // also keeps the child from staying a zombie.
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  std::string digits;
  // The child wrote through the same open file, whose position is shared, so reading has to start
  // over from the beginning.
  bool readable = lseek(fd, 0, SEEK_SET) == 0;
  if (readable) {
    char buf[64];
    ssize_t n;
    bool more = true;
    while (more && (n = read(fd, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (ssize_t i = 0; i < n; ++i) {
        // The first character that is no digit ends the answer: "12" and a newline give ":12".
        if (!isdigit(static_cast<unsigned char>(buf[i]))) {
          more = false;
          break;
        }
        digits += buf[i];
      }
    }
  }
  close(fd);
  unlink(name.data());
  if (!readable) return NewString(fallback, err);
  return NewString(":" + digits, err);
}

void KvUtils_RegisterDecompressMethod(const char* method, const char* program, KvError* err) {
  if (!method || !program) return;
  std::lock_guard<std::mutex> lock(gDecompressLock);
  try {
    if (!gDecompressMethods) gDecompressMethods = new std::vector<DecompressMethod>;
    gDecompressMethods->insert(gDecompressMethods->begin(), DecompressMethod{method, program});
  } catch (const std::bad_alloc&) {
    Kvmem_SetOutOfMemError(err);
  }
}

// Returns a copy made while the lock is held, because a registration in another thread may move
// the vector's strings.
char* KvUtils_GetDecompressProgram(const char* method, KvError* err) {
  if (!method) return nullptr;
  std::lock_guard<std::mutex> lock(gDecompressLock);
  if (!gDecompressMethods) return nullptr;
  for (const DecompressMethod& m : *gDecompressMethods)
    if (m.method == method) return NewString(m.program, err);
  return nullptr;
}

// Replaces ${NAME} from the environment and ${:NAME} from specials in a single pass; inserted
// values are not scanned again. Unknown names vanish without a message, unlike in
// KvUtil_ExpandVariablesInFile, and a "$" without a brace is ordinary text. The table ends with an
// entry whose name is null; a null table counts as empty.
char* KvUtils_ExpandEnvVarsAndSpecialVars(const char* text, const KvUtils_VarTableEntry* specials,
                                          int dollarEscape, KvError* err) {
  if (!text) return nullptr;
  std::string out;
  out.reserve(strlen(text) + 2048);
  const char* p = text;
  while (*p) {
    if (*p != '$') {
      out += *p++;
      continue;
    }
    if (p[1] == '{') {
      bool special = p[2] == ':';
      const char* nameStart = p + (special ? 3 : 2);
      const char* close = strchr(nameStart, '}');
      // Without a closing brace the whole rest of the text is the name, and the scan ends after
      // it.
      const char* nameEnd = close ? close : nameStart + strlen(nameStart);
      std::string name(nameStart, nameEnd);
      if (special) {
        if (name.size() > kMaxSpecialNameLength) name.resize(kMaxSpecialNameLength);
        for (const KvUtils_VarTableEntry* e = specials; e && e->name; ++e) {
          if (name == e->name) {
            if (e->value) out += e->value;
            break;
          }
        }
      } else {
        const char* v = getenv(name.c_str());
        if (v) out += v;
      }
      p = close ? close + 1 : nameEnd;
      continue;
    }
    // Without dollarEscape only the first "$" is copied and the second is examined anew, so
    // "$${X}" gives "$" followed by the value of X. With it, the same text gives "${X}"
    // unexpanded.
    if (p[1] == '$' && dollarEscape) {
      out += '$';
      p += 2;
      continue;
    }
    out += *p++;
  }
  return NewString(out, err);
}

char* KvUtils_ExpandEnvVars(const char* text, KvError* err) {
  static const KvUtils_VarTableEntry kNoSpecials[] = {{nullptr, nullptr}};
  return KvUtils_ExpandEnvVarsAndSpecialVars(text, kNoSpecials, 0, err);
}

char* KSUtils_ExpandKrelFilenamePattern(const char* pattern, const char* locale, const char* zone,
                                        KvError* err) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return KSUtils_ExpandKrelFilenamePatternAt(pattern, locale, zone, &now, err);
}

// Works in two passes: strftime fills in the date first, then the variables are expanded. In this
// order a percent sign inside a host name or an environment value is copied as it is and not taken
// for a date format. The seconds and the fractions both come from when, so they describe one
// moment.
char* KSUtils_ExpandKrelFilenamePatternAt(const char* pattern, const char* locale,
                                          const char* zone, const struct timeval* when,
                                          KvError* err) {
  if (!pattern || !when) return nullptr;

  const char* current = setlocale(LC_TIME, nullptr);
  // Copied because the next setlocale call may overwrite the string it returned; the old TZ value
  // below is copied for the same reason before setenv replaces it.
  std::string oldLocale = current ? current : "C";
  if (locale) setlocale(LC_TIME, locale);

  bool zoneChanged = zone && strcmp(zone, "default") != 0;
  const char* oldTz = zoneChanged ? getenv("TZ") : nullptr;
  bool hadTz = oldTz != nullptr;
  std::string savedTz = hadTz ? oldTz : "";
  if (zoneChanged) setenv("TZ", zone, 1);
  // localtime_r need not look at TZ by itself, so the zone is loaded explicitly, even when it was
  // not changed here.
  tzset();

  time_t seconds = when->tv_sec;
  struct tm local;
  localtime_r(&seconds, &local);

  // strftime cannot tell "too small" from "empty result"; a trailing marker makes the
  // result never empty, so the buffer can grow until the whole text fits.
  std::string fmt = std::string(pattern) + "|";
  std::string formatted;
  for (size_t size = fmt.size() * 10 + 64;; size *= 2) {
    std::vector<char> buf(size);
    size_t n = strftime(buf.data(), buf.size(), fmt.c_str(), &local);
    if (n > 0) {
      // Drops the marker again. For the pattern "%Y" the first buffer has 3 * 10 + 64 = 94 bytes,
      // strftime reports 5 characters including the marker, and 4 are kept.
      formatted.assign(buf.data(), n - 1);
      break;
    }
    if (size > (1u << 24)) break;  // a pattern no directory name could use
  }

  // Locale and zone act on the whole process, so both are put back as soon as the text is
  // formatted.
  setlocale(LC_TIME, oldLocale.c_str());
  if (zoneChanged) {
    if (hadTz)
      setenv("TZ", savedTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  char host[65] = "";
  // A host name that is cut short may arrive without a terminator, so the last byte is kept out of
  // the call and set to zero below.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
  unsigned usec = static_cast<unsigned>(when->tv_usec);
  char millisec[24], microsec[24];
  snprintf(millisec, sizeof millisec, "%03u", (usec + 500) / 1000);
  // Padded with zeros to six digits, so that 42 becomes "000042" and names sort by time.
  snprintf(microsec, sizeof microsec, "%06u", usec);
  const KvUtils_VarTableEntry specials[] = {
      {"HOSTNAME", host}, {"MILLISEC", millisec}, {"MICROSEC", microsec}, {nullptr, nullptr}};
  return KvUtils_ExpandEnvVarsAndSpecialVars(formatted.c_str(), specials, 1, err);
}

// Copies in to out one character at a time and replaces $NAME and ${NAME} from table; the
// environment is not consulted. The state tells what the characters since the last "$" mean, so a
// name may be of any length and no reading back is needed. Unknown names and null values leave a
// visible message in the output.
void KvUtil_ExpandVariablesInFile(KvUtils_ReadStream* in, KvUtils_WriteStream* out,
                                  const KvUtils_VarTableEntry* table, KvError* err) {
  enum { kText, kDollar, kPlainName, kBracedName } state = kText;
  std::string name;

  auto expand = [&]() {
    for (const KvUtils_VarTableEntry* e = table; e && e->name; ++e) {
      // Whole names only: a variable HOST must not pick up the value of HOSTNAME.
      if (name == e->name) {
        if (e->value)
          KvUtils_fputs(e->value, out, err);
        else
          KvUtils_fprintf(out, err, "<variable \"%s\" has NULL-value>", name.c_str());
        return;
      }
    }
    KvUtils_fprintf(out, err, "<undefined variable \"%s\">", name.c_str());
  };

  for (;;) {
    int c = KvUtils_getc(in, err);
    if (c == -1) break;
    switch (state) {
      case kText:
        if (c == '$')
          state = kDollar;
        else
          KvUtils_putc(c, out, err);
        break;
      case kDollar:
        if (c == '{') {
          name.clear();
          state = kBracedName;
        } else if (c == '$') {
          // "$$" stands for one plain dollar sign, and the second one does not start a name.
          KvUtils_putc('$', out, err);
          state = kText;
        } else if (IsNameChar(c)) {
          name.assign(1, static_cast<char>(c));
          state = kPlainName;
        } else {
          KvUtils_putc(c, out, err);
          state = kText;
        }
        break;
      case kPlainName:
        if (IsNameChar(c)) {
          name += static_cast<char>(c);
        } else if (c == '$') {
          // A "$" ends one name and opens the next, so "$A$B" expands both.
          expand();
          state = kDollar;
        } else {
          // The character that ended the name is not part of it and must still be written:
          // "$A.txt" gives the value of A, then ".txt".
          expand();
          KvUtils_putc(c, out, err);
          state = kText;
        }
        break;
      case kBracedName:
        if (c == '}') {
          expand();
          state = kText;
        } else {
          name += static_cast<char>(c);
        }
        break;
    }
  }
  // Input that ends inside a variable is still completed: a lone "$" is written out, and a name
  // begun is expanded, even when its closing brace never came.
  if (state == kDollar)
    KvUtils_putc('$', out, err);
  else if (state == kPlainName || state == kBracedName)
    expand();
}

}  // extern "C"

// Returns how many leading bytes of *magic identify the format, 2 for gzip and 4 for zstd; bytes
// after that count carry no meaning. The table is static, so the pointer stays valid after the
// call. For a null or unknown method the result is 0 and *magic is left untouched.
int KvUtils_MagicOfCompressionMethod(const char* method, const unsigned char** magic) {
  static const struct {
    const char* method;
    unsigned char magic[4];
    int bytes;
  } kFormats[] = {{"gzip", {0x1f, 0x8b}, 2}, {"zstd", {0x28, 0xb5, 0x2f, 0xfd}, 4}};
  for (const auto& f : kFormats)
    if (method && strcmp(method, f.method) == 0) {
      *magic = f.magic;
      return f.bytes;
    }
  return 0;
}
