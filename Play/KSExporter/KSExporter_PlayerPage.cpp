/*
 * Builds what a browser needs to play an export: an HTML page filled from a template and, for FLV,
 * an SWF player copied from a template with a new stage size. An install function stores one of
 * the two generators in cfg_generate_player_proc; the generator derives file names, URLs and sizes
 * from the cfg_ settings and hands a table of raw values to WritePage. WritePage does the HTML
 * escaping, so values going into the table must be URL-encoded where needed but not yet escaped.
 * Failures to open or write a file do not travel back through err: Fail prints them and ends the
 * process.
 */
#include "Play/KSExporter/KSExporter_PlayerPage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSSwf.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"

namespace kestrel {

namespace {

// The format must hold exactly one %s, which receives the path. It leaves through exit, so
// registered atexit handlers still run.
[[noreturn]] void Fail(const char* format, const std::string& path) {
  fprintf(stderr, format, path.c_str());
  exit(1);
}

// Completes a written file under its own name, or stops with the message: a file that
// could not be written whole (a full disk) keeps its in-progress name.
void CloseOrFail(KvUtils_WriteStream* out, const char* format, const std::string& path) {
  KvError err = nullptr;
  // Flushing first brings out errors of data still buffered while the stream is open; the close
  // below can fail on its own and is checked through err.
  if (KvUtils_FlushWriteStream(out, &err) != 0) Fail(format, path);
  KvUtils_CloseWriteStream(out, 0, &err);
  if (KvError_IsSet(&err)) Fail(format, path);
}

// "out/demo.flv" gives "demo.flv"; a path without a slash is returned whole, and one that ends in
// a slash gives an empty string.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A failure is not reported: the error is released and the caller gets an empty string.
std::string WithExtension(const char* path, const char* extension) {
  KvError err = nullptr;
  char* changed = KvUtils_ChangeExtension(path, extension, &err);
  std::string r = changed ? changed : "";
  free(changed);
  KvError_Release(&err);
  return r;
}

// The video element's attributes: the controller mode decides the controls, autoplay
// starts muted (browsers refuse to start a video with sound unasked), autorepeat loops.
std::string VideoAttributes(int controllerMode) {
  std::string a;
  // Modes 1 and 3 hide the controls. Mode 2, which the SWF player receives as "auto", has no
  // counterpart here and shows them like mode 0.
  if (controllerMode != 1 && controllerMode != 3) a += " controls";
  if (cfg_player_autoplay) a += " autoplay muted";
  if (cfg_player_autorepeat) a += " loop";
  return a;
}

// Fills the template into the page file, or ends the process with the message.
void WritePage(const std::string& htmlTemplate, const std::string& htmlFile,
               const std::vector<std::pair<const char*, std::string>>& values) {
  std::vector<std::string> escaped;
  // All values are escaped before the table is built, because the table keeps bare c_str pointers:
  // a later push_back could move the strings and leave those pointers dangling.
  for (const auto& v : values) escaped.push_back(KSExporter_HtmlEscape(v.second));
  std::vector<KvUtils_VarTableEntry> table;
  for (size_t i = 0; i < values.size(); i++) table.push_back({values[i].first, escaped[i].c_str()});
  // The null pair marks the end of the table, which is passed without a length.
  table.push_back({nullptr, nullptr});
  KvError localErr = nullptr;
  // The template is opened before the output, so a missing template ends the process before the
  // page file is touched.
  KvUtils_ReadStream* in = KvUtils_OpenReadStream(htmlTemplate.c_str(), &localErr);
  if (!in) Fail("ksexporter: could not find HTML template \"%s\". Abort.\n", htmlTemplate);
  KvUtils_WriteStream* out = KvUtils_OpenWriteStream(htmlFile.c_str(), 0, 0, &localErr);
  if (!out) Fail("ksexporter: could not open HTML output file \"%s\". Abort.\n", htmlFile);
  KvUtil_ExpandVariablesInFile(in, out, table.data(), &localErr);
  KvUtils_CloseReadStream(in, &localErr);
  KvError_Release(&localErr);
  CloseOrFail(out, "ksexporter: could not write HTML output file \"%s\". Abort.\n", htmlFile);
}

}  // namespace

std::string KSExporter_PageVideoFile() {
  const char* output = cfg_outputfileName ? cfg_outputfileName : "";
  // An unset method counts as FLV here: only a method that is set and differs from "FLV" has its
  // own output played directly.
  if (cfg_method && strcmp(cfg_method, "FLV") != 0) return output;
  return WithExtension(output, "mp4");
}

// There is one hook for all methods, so the generator installed last is the one that runs.
void KSExporter_GeneratePlayer_Video_Install(KvError* err) {
  cfg_generate_player_proc = KSExporter_GenerateVideoPage;
}

// The unnamed parameters are the player size and offsets, which only the SWF player needs; they
// stay so that both generators fit the same hook.
void KSExporter_GenerateVideoPage(int videoWidth, int videoHeight, int showWidth, int showHeight,
                                  int, int, int, int, KvError*) {
  const char* output = cfg_outputfileName ? cfg_outputfileName : "";
  const std::string htmlFile = cfg_html_filename ? cfg_html_filename : WithExtension(output, "html");
  if (showWidth == -1) showWidth = videoWidth;
  if (showHeight == -1) showHeight = videoHeight;
  // A mode outside 0 to 3 falls back to 0, which shows the controls.
  const int mode = cfg_player_controllerMode >= 0 && cfg_player_controllerMode <= 3
                       ? cfg_player_controllerMode : 0;
  // The video is addressed by its last path component alone, so the link is relative to the page
  // and holds as long as both lie in the same directory.
  WritePage(cfg_thisMethodDir + "/templates/ks-video-player.html", htmlFile,
            {{"VIDEO_URL", KSExporter_PercentEncode(LastComponent(output))},
             {"SHOW_WIDTH", std::to_string(showWidth)},
             {"SHOW_HEIGHT", std::to_string(showHeight)},
             {"VIDEO_ATTRIBUTES", VideoAttributes(mode)}});
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again: a<b&c
// becomes a&lt;b&amp;c. Both kinds of quote are replaced, so a value can stand inside an attribute
// quoted either way.
std::string KSExporter_HtmlEscape(const std::string& text) {
  std::string r;
  for (char c : text) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}

// Encodes a slash too, so pass it a single path component or query value, not a whole path. "my
// clip.flv" becomes "my%20clip.flv".
std::string KSExporter_PercentEncode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  // The bytes must be unsigned: a negative char would be outside the range isalnum accepts and
  // would index hex out of bounds. A UTF-8 é, the bytes C3 A9, becomes %C3%A9.
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

void KSExporter_GeneratePlayer_FLV_Install(KvError* err) {
  cfg_generate_player_proc = KSExporter_GenerateFLVPlayer;
}

void KSExporter_GenerateFLVPlayer(int videoWidth, int videoHeight, int showWidth, int showHeight,
                                  int playerWidth, int playerHeight, int xOffset, int yOffset,
                                  KvError* err) {
  // Mode 3 picks the display-only SWF template and, further down, default offsets of 0, as there
  // is no frame to leave room for.
  const bool bare = cfg_player_controllerMode == 3;
  const std::string swfTemplate = cfg_thisMethodDir + "/" +
                                  (bare ? "templates/ks-flv-display.swf" : "templates/ks-flv-player.swf");
  const std::string htmlTemplate = cfg_thisMethodDir + "/templates/ks-load-flv-player.html";
  const char* output = cfg_outputfileName ? cfg_outputfileName : "";
  const std::string swfFile = cfg_swf_filename ? cfg_swf_filename : WithExtension(output, "swf");
  const std::string htmlFile = cfg_html_filename ? cfg_html_filename : WithExtension(output, "html");
  // URLs given in the settings are used as they are, since they may be complete addresses whose
  // slashes must survive; only names derived from files are percent-encoded.
  const std::string swfUrl =
      cfg_swf_url ? std::string(cfg_swf_url) : KSExporter_PercentEncode(LastComponent(swfFile));
  const std::string flvUrl =
      cfg_flv_url ? std::string(cfg_flv_url) : KSExporter_PercentEncode(LastComponent(output));
  // What browsers play: the MP4 made beside the FLV once the FLV is written. The SWF
  // stays inside as the fallback of a browser without the video element.
  const std::string mp4Url = KSExporter_PercentEncode(LastComponent(KSExporter_PageVideoFile()));

  // The order matters: the show size falls back to the video size, the offsets to their defaults,
  // and the player size is then summed from both. A 640x480 video with everything at -1 gives a
  // 660x560 player, or 640x480 in mode 3.
  if (showWidth == -1) showWidth = videoWidth;
  if (showHeight == -1) showHeight = videoHeight;
  if (xOffset == -1) xOffset = bare ? 0 : 20;
  if (yOffset == -1) yOffset = bare ? 0 : 80;
  if (playerWidth == -1) playerWidth = showWidth + xOffset;
  if (playerHeight == -1) playerHeight = showHeight + yOffset;
  // Indexed by the controller mode; modes 1 and 3 both say "off" because they differ in the SWF
  // template rather than in this variable.
  static const char* const kController[] = {"on", "off", "auto", "off"};
  const int mode = cfg_player_controllerMode >= 0 && cfg_player_controllerMode <= 3
                       ? cfg_player_controllerMode : 0;

  // The values are raw: the "&" in front of affid and logo turns into "&amp;" in WritePage, which
  // the browser reads back as a plain "&". The affiliate id is percent-encoded on its own first,
  // so an "&" inside it cannot start another parameter.
  const std::vector<std::pair<const char*, std::string>> values = {
      {"SWF_URL", swfUrl},
      {"FLV_URL", flvUrl},
      {"PLAYER_WIDTH", std::to_string(playerWidth)},
      {"PLAYER_HEIGHT", std::to_string(playerHeight)},
      {"SHOW_WIDTH", std::to_string(showWidth)},
      {"SHOW_HEIGHT", std::to_string(showHeight)},
      {"VIDEO_WIDTH", std::to_string(videoWidth)},
      {"VIDEO_HEIGHT", std::to_string(videoHeight)},
      {"LOGO_OPT", cfg_include_logo_in_player ? "" : "&logo=0"},
      {"AFFILIATE_ID_OPT",
       cfg_affiliate_id ? "&affid=" + KSExporter_PercentEncode(cfg_affiliate_id) : ""},
      {"AUTOPLAY", cfg_player_autoplay ? "on" : "off"},
      {"AUTOREPEAT", cfg_player_autorepeat ? "on" : "off"},
      {"CONTROLLER", kController[mode]},
      {"VIDEO_URL", mp4Url},
      {"VIDEO_ATTRIBUTES", VideoAttributes(mode)},
  };
  WritePage(htmlTemplate, htmlFile, values);

  KvError localErr = nullptr;
  KvUtils_ReadStream* swfIn = KvUtils_OpenReadStream(swfTemplate.c_str(), &localErr);
  if (!swfIn) Fail("ksexporter: could not find SWF  template \"%s\". Abort.\n", swfTemplate);
  KvUtils_WriteStream* swfOut = KvUtils_OpenWriteStream(swfFile.c_str(), 0, 0, &localErr);
  if (!swfOut) Fail("ksexporter: could not open SWF output file \"%s\". Abort.\n", swfFile);
  const char* const kSwfWriteFailed = "ksexporter: could not write SWF output file \"%s\". Abort.\n";
  // SWF measures its stage in twips, 20 to a pixel, so a player 660 pixels wide is passed as
  // 13200.
  if (KSSwf_SetResolution(swfIn, swfOut, playerWidth * 20, playerHeight * 20, &localErr) < 0) {
    // A negative result may come from the output as well as from the template, so the stream is
    // asked first; only without a write error is the template blamed.
    if (KvUtils_WriteStreamHasError(swfOut)) Fail(kSwfWriteFailed, swfFile);
    KvUtils_CloseWriteStream_WithoutFlush(swfOut, KVUTILS_EXACT_NAME, &localErr);
    Fail("ksexporter: SWF template \"%s\" is no uncompressed SWF file. Abort.\n", swfTemplate);
  }
  KvUtils_CloseReadStream(swfIn, &localErr);
  KvError_Release(&localErr);
  CloseOrFail(swfOut, kSwfWriteFailed, swfFile);
}

}  // namespace kestrel
