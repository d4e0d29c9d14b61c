// The player page of the internal FLV encoder: beside the FLV file, an SWF player (the
// method's template with its stage set to the player size) and an HTML page (the
// method's template with the page variables filled in). Values reach the page
// HTML-escaped, and the default URLs and the affiliate id percent-encoded, so no file
// name or id can break the page.
#pragma once

#include <string>

#include "base/KvError.h"

namespace kestrel {

// Called once by the run before the replay; -1 means "derive". Returns only on
// success: every failure prints its message and ends the process with status 1.
void KSExporter_GenerateFLVPlayer(int videoWidth, int videoHeight, int showWidth, int showHeight,
                                  int playerWidth, int playerHeight, int xOffset, int yOffset,
                                  KvError* err);

std::string KSExporter_HtmlEscape(const std::string& text);
std::string KSExporter_PercentEncode(const std::string& text);

}  // namespace kestrel
