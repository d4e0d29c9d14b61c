// The player page of the internal FLV encoder: beside the FLV file, an SWF player (the
// method's template with its stage set to the player size) and an HTML page (the
// method's template with the page variables filled in) that plays the MP4 made beside
// the FLV in the browser's video element, with the SWF as its fallback. Values reach the page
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

// The page of a video method ("-method MP4 -generate-player"): the video in the browser's
// own video element, beside the video file. Same contract as above.
void KSExporter_GenerateVideoPage(int videoWidth, int videoHeight, int showWidth, int showHeight,
                                  int playerWidth, int playerHeight, int xOffset, int yOffset,
                                  KvError* err);
void KSExporter_GeneratePlayer_Video_Install(KvError* err);
// The video the page plays: the output itself, or for the FLV method the MP4 beside it.
std::string KSExporter_PageVideoFile();

std::string KSExporter_HtmlEscape(const std::string& text);
std::string KSExporter_PercentEncode(const std::string& text);

}  // namespace kestrel
