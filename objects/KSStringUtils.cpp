/*
 * Compares, lower-cases, cuts, replaces and splits text held as UTF-8 bytes. The case-related
 * helpers convert to ICU's UTF-16 strings and work there, while the others search the bytes
 * directly. No state is kept between calls.
 */
#include "objects/KSStringUtils.h"

#include <unicode/unistr.h>

namespace kestrel {
namespace stringUtils {

int CompareCaseInsensitiveUtf8(const std::string& a, const std::string& b) {
  icu::UnicodeString ua = icu::UnicodeString::fromUTF8(a);
  icu::UnicodeString ub = icu::UnicodeString::fromUTF8(b);
  // Full folding may change lengths, so "Straße" equals "STRASSE". Malformed bytes became U+FFFD
  // in the conversion, so different broken inputs can compare equal.
  return ua.caseCompare(ub, 0 /* default case folding */);
}

bool IsEqualCaseInsensitiveUtf8(const std::string& a, const std::string& b) {
  return CompareCaseInsensitiveUtf8(a, b) == 0;
}

std::string AsLowerUtf8(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower();
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string GetFirstLine(const std::string& text) {
  std::string::size_type at = text.find('\n');
  return at == std::string::npos ? text : text.substr(0, at);
}

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
  // An empty pattern would be found at every position without moving `from`, and the loop would
  // not end.
  if (what.empty()) return text;
  std::string out;
  std::string::size_type from = 0;
  for (;;) {
    std::string::size_type at = text.find(what, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += with;
    // Continues behind the match, in the source text: replacing "aa" by "b" in "aaa" gives "ba".
    from = at + what.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

namespace {
std::vector<std::string> Split(const std::string& text, const std::string& separator,
                               bool includeSeparators) {
  std::vector<std::string> out;
  // An empty separator would match everywhere without advancing.
  if (separator.empty()) {
    out.push_back(text);
    return out;
  }
  std::string::size_type from = 0;
  for (;;) {
    std::string::size_type at = text.find(separator, from);
    if (at == std::string::npos) break;
    out.push_back(text.substr(from, at - from));
    if (includeSeparators) out.push_back(separator);
    from = at + separator.size();
  }
  // The rest is added even when empty, so "a," split at "," gives "a" and "".
  out.push_back(text.substr(from));
  return out;
}
}  // namespace

std::vector<std::string> SplitString(const std::string& text, const std::string& separator) {
  return Split(text, separator, false);
}

std::vector<std::string> SplitStringIncludeSeparators(const std::string& text,
                                                      const std::string& separator) {
  return Split(text, separator, true);
}

// The test comes before the cast, as a negative n would become a huge size_t.
std::string Tabs(int n) { return n > 0 ? std::string(static_cast<size_t>(n), '\t') : std::string(); }

}  // namespace stringUtils
}  // namespace kestrel
