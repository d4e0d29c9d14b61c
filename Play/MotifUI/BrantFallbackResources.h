// The GUI's fallback resource lines (null-terminated), installed with the product-wide
// ones before the dialog display is opened.
#pragma once

namespace kestrel {
extern const char* const BrantFallbackResources[];
// The same with the lines that depend on the locale the toolkit takes from the
// environment (the event list's font).
const char* const* BrantFallbackResourcesForTheLocale();
}
