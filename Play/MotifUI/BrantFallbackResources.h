// The GUI's fallback resource lines (null-terminated), installed with the product-wide
// ones before the dialog display is opened.
#pragma once

namespace kestrel {
extern const char* const BrantFallbackResources[];
}
