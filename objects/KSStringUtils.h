// Small string helpers of the GUI, the player and the debug dumps. Strings are byte
// strings holding UTF-8; the case-insensitive helpers go through ICU so that non-ASCII
// letters compare as the user expects.
#pragma once

#include <string>
#include <vector>

namespace kestrel {
namespace stringUtils {

// Below 0, 0 or above 0, with ICU's default case folding.
int CompareCaseInsensitiveUtf8(const std::string& a, const std::string& b);
bool IsEqualCaseInsensitiveUtf8(const std::string& a, const std::string& b);
// Lower-cased for the process's default locale.
std::string AsLowerUtf8(const std::string& text);

// The bytes before the first line feed (the whole text when there is none).
std::string GetFirstLine(const std::string& text);
// Non-overlapping, left to right; the inserted text is not scanned again. An empty
// `what` leaves the text unchanged.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with);
// The pieces between separators, empty ones kept: one element more than there are
// separators. An empty separator gives the whole text as the only element.
std::vector<std::string> SplitString(const std::string& text, const std::string& separator);
// piece, separator, piece, ..., piece.
std::vector<std::string> SplitStringIncludeSeparators(const std::string& text,
                                                      const std::string& separator);
// n tab characters (none for n <= 0).
std::string Tabs(int n);

}  // namespace stringUtils
}  // namespace kestrel
