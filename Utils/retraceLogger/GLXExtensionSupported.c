/*
 * Steps through the strstr hits until one stands as a whole word.
 */
#include "Utils/retraceLogger/GLXExtensionSupported.h"

#include <string.h>

int GLXExtensionSupported(const char* extensions, const char* name) {
  if (!extensions || !name || !*name || strchr(name, ' ')) return 0;
  size_t length = strlen(name);
  for (const char* at = strstr(extensions, name); at; at = strstr(at + 1, name)) {
    /* The start test comes first, so at[-1] is not read before the list. */
    int startsWord = at == extensions || at[-1] == ' ';
    int endsWord = at[length] == ' ' || at[length] == '\0';
    if (startsWord && endsWord) return 1;
  }
  return 0;
}
