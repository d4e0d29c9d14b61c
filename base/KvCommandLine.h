// The words of a command line as a program's option table reads them, for the scan that
// applies the options and for the look for a usage request before anything else runs:
// both must agree on which words are option values.
#pragma once

#include <cstdio>

namespace kestrel {

// Walks argv[1..argc-1] a word at a time. A word that does not start with '-' goes to
// plain(word); every other word to option(word, entry, value) with find(word), the
// table's entry for it (null for a word the table lacks), and, when that entry's
// `takesValue` is set, the next word as its value (null when the line ends first). A
// non-zero return of plain or option ends the walk with that code; 0 after the last word.
template <typename Find, typename Plain, typename Option>
int KvWalkCommandLine(int argc, char** argv, Find find, Plain plain, Option option) {
  for (int i = 1; i < argc; i++) {
    const char* word = argv[i];
    if (word[0] != '-') {
      if (int code = plain(word)) return code;
      continue;
    }
    const auto* entry = find(word);
    const char* value = entry && entry->takesValue && i + 1 < argc ? argv[++i] : nullptr;
    if (int code = option(word, entry, value)) return code;
  }
  return 0;
}

// Whether a word of the command line that is no option's value asks for the usage
// (isHelp(word)). If one does, prints `usage` and then a line "  <name>" per entry of
// the table ("  <name> value" for one that takes a value) on standard output.
template <typename Table, typename Find, typename IsHelp>
bool KvPrintUsageIfAsked(int argc, char** argv, const Table& table, Find find, IsHelp isHelp, const char* usage) {
  const auto plain = [](const char*) { return 0; };
  const auto option = [&isHelp](const char* word, const auto*, const char*) { return isHelp(word) ? 1 : 0; };
  if (!KvWalkCommandLine(argc, argv, find, plain, option)) return false;
  fputs(usage, stdout);
  for (const auto& e : table) printf("  %s%s\n", e.name, e.takesValue ? " value" : "");
  fflush(stdout);
  return true;
}

}  // namespace kestrel
