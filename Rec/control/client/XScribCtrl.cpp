// The ScribCtrl requests over Xlib's request buffer, and the per-display extension
// record with its event hooks.
#include "Rec/control/client/XScribCtrl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <X11/Xlibint.h>
extern "C" {  // libXext's headers do not say it themselves
#include <X11/extensions/Xext.h>
#include <X11/extensions/extutil.h>
}
#undef min  // Xlibint.h's macros
#undef max

#include "Rec/control/client/XScribCtrlEvents.h"

namespace {

XExtensionInfo* gInfo = nullptr;
char gName[] = SCRIBCTRL_NAME;

int CloseDisplay(Display* dpy, XExtCodes* codes);
Bool WireToEvent(Display* dpy, XEvent* event, xEvent* wire);
Status EventToWire(Display* dpy, XEvent* event, xEvent* wire);

XExtensionHooks gHooks = {
    nullptr,      // create_gc
    nullptr,      // copy_gc
    nullptr,      // flush_gc
    nullptr,      // free_gc
    nullptr,      // create_font
    nullptr,      // free_font
    CloseDisplay, // close_display
    WireToEvent,  // wire_to_event
    EventToWire,  // event_to_wire
    nullptr,      // error
    nullptr,      // error_string
};

XExtDisplayInfo* FindDisplay(Display* dpy) {
  if (!gInfo && !(gInfo = XextCreateExtension())) return nullptr;
  XExtDisplayInfo* d = XextFindDisplay(gInfo, dpy);
  if (!d) d = XextAddDisplay(gInfo, dpy, gName, &gHooks, SCRIBCTRL_NUMBER_EVENTS, nullptr);
  return d;
}

int CloseDisplay(Display* dpy, XExtCodes*) { return XextRemoveDisplay(gInfo, dpy); }

Bool WireToEvent(Display* dpy, XEvent* event, xEvent* wire) {
  XExtDisplayInfo* info = FindDisplay(dpy);
  if (!XextHasExtension(info)) return False;
  const ScribCtrl_Event* w = reinterpret_cast<const ScribCtrl_Event*>(wire);
  int kind = (w->type & 0x7f) - info->codes->first_event;
  if (kind < 0 || kind >= SCRIBCTRL_NUMBER_EVENTS) return False;
  XScribCtrl_AnyEvent* any = reinterpret_cast<XScribCtrl_AnyEvent*>(event);
  any->type = w->type & 0x7f;
  any->serial = _XSetLastRequestRead(dpy, reinterpret_cast<xGenericReply*>(wire));
  any->send_event = (w->type & 0x80) != 0;
  any->display = dpy;
  return XScribCtrl_DecodeEvent(kind, w, event);
}

Status EventToWire(Display* dpy, XEvent* event, xEvent* wire) {
  XExtDisplayInfo* info = FindDisplay(dpy);
  if (!XextHasExtension(info)) return 0;
  const XScribCtrl_AnyEvent* any = reinterpret_cast<const XScribCtrl_AnyEvent*>(event);
  int kind = any->type - info->codes->first_event;
  ScribCtrl_Event* w = reinterpret_cast<ScribCtrl_Event*>(wire);
  w->type = static_cast<uint8_t>(any->type | (any->send_event ? 0x80 : 0));
  w->sequenceNumber = static_cast<uint16_t>(any->serial & 0xffff);
  return XScribCtrl_EncodeEvent(kind, event, w);
}

// The extension record of a display with the extension, else null after the
// missing-extension handler ran.
XExtDisplayInfo* Check(Display* dpy) {
  XExtDisplayInfo* info = FindDisplay(dpy);
  if (!XextHasExtension(info)) {
    XMissingExtension(dpy, gName);
    return nullptr;
  }
  return info;
}

enum class Completion { Buffered, Flush };

// One request in the making, with the display locked from construction to Finish.
class Request {
 public:
  // Reserves the fixed part of `words` words (zeroed) in the output buffer.
  Request(Display* dpy, XExtDisplayInfo* info, int minor, unsigned words) : fDpy(dpy) {
    LockDisplay(dpy);
    fReq = reinterpret_cast<uint8_t*>(
        _XGetRequest(dpy, static_cast<CARD8>(info->codes->major_opcode), 4u * words));
    std::memset(fReq + 4, 0, 4u * words - 4);
    fReq[1] = static_cast<uint8_t>(minor);
  }
  void Put32(unsigned offset, uint32_t v) { ScribCtrl_Put32(fReq, offset, v); }
  void Put16(unsigned offset, uint16_t v) { ScribCtrl_Put16(fReq, offset, v); }
  void Put64(unsigned offset, uint64_t v) { ScribCtrl_Put64(fReq, offset, v); }
  void Put8(unsigned offset, uint8_t v) { fReq[offset] = v; }
  // Words appended after the fixed part; before any Append.
  void Grow(unsigned words) {
    xReq* req = reinterpret_cast<xReq*>(fReq);
    req->length = static_cast<CARD16>(req->length + words);
  }
  // Counts the padded words of a variable part, then appends it.
  void GrowAndAppend(const void* data, unsigned n) {
    Grow(ScribCtrl_Pad4(n) / 4);
    Append(data, n);
  }
  // Appends bytes padded with zeros to 4 (the words must be counted by Grow).
  void Append(const void* data, unsigned n) {
    if (n == 0) return;
    unsigned padded = ScribCtrl_Pad4(n);
    if (fDpy->bufptr + padded <= fDpy->bufmax) {
      std::memcpy(fDpy->bufptr, data, n);
      std::memset(fDpy->bufptr + n, 0, padded - n);
      fDpy->bufptr += padded;
    } else {
      _XSend(fDpy, static_cast<const char*>(data), n);  // pads with zeros itself
    }
  }
  // Waits for the reply; false when an error came instead.
  bool Reply(ScribCtrl_Reply* rep) {
    return _XReply(fDpy, reinterpret_cast<xReply*>(rep), 0, xFalse) != 0;
  }
  // Reads extra data of the reply: n bytes of it, then skips the rest of its words.
  void ReadExtra(void* into, unsigned n, unsigned extraWords) {
    if (n > 0) _XRead(fDpy, static_cast<char*>(into), n);
    unsigned skip = 4u * extraWords - n;
    if (skip > 0) _XEatData(fDpy, skip);
  }
  void SkipExtra(unsigned extraWords) {
    if (extraWords > 0) _XEatDataWords(fDpy, extraWords);
  }
  void Finish(Completion c = Completion::Buffered) {
    Display* dpy = fDpy;  // the name SyncHandle uses
    UnlockDisplay(dpy);
    SyncHandle();
    if (c == Completion::Flush) XFlush(dpy);
  }
  Display* dpy() const { return fDpy; }
  uint8_t* bytes() const { return fReq; }

 private:
  Display* fDpy;
  uint8_t* fReq;
};

// A request of 32-bit words only.
int SendWords(Display* dpy, int minor, std::initializer_list<uint32_t> words, Completion c) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  Request r(dpy, info, minor, 1 + static_cast<unsigned>(words.size()));
  unsigned offset = 4;
  for (uint32_t w : words) {
    r.Put32(offset, w);
    offset += 4;
  }
  r.Finish(c);
  return 1;
}

// A request of 32-bit words only that has a reply without extra data; false without
// the extension or the reply.
bool WordsWithReply(Display* dpy, int minor, std::initializer_list<uint32_t> words,
                    ScribCtrl_Reply* rep) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return false;
  Request r(dpy, info, minor, 1 + static_cast<unsigned>(words.size()));
  unsigned offset = 4;
  for (uint32_t w : words) {
    r.Put32(offset, w);
    offset += 4;
  }
  bool ok = r.Reply(rep);
  if (ok) r.SkipExtra(rep->length);
  r.Finish();
  return ok;
}

uint32_t ReplyWord(const ScribCtrl_Reply& rep, unsigned offset) { return ScribCtrl_Get32(&rep, offset); }

// A string's length as the 16-bit fields carry it.
uint16_t Len16(const char* s) {
  size_t n = s ? std::strlen(s) : 0;
  return static_cast<uint16_t>(n > 0xffff ? 0xffff : n);
}

uint16_t DirModeFlags(int mode, uint16_t modeBit, uint16_t createBit) {
  if (mode == 0) return modeBit;
  if (mode == 1) return static_cast<uint16_t>(modeBit | createBit);
  return 0;
}

// The environment strings of StartGUI: XAUTHORITY when it is set.
std::string XauthorityEntry(bool* present) {
  const char* v = getenv("XAUTHORITY");
  *present = v != nullptr;
  return v ? std::string("XAUTHORITY=") + v : std::string();
}

// Appends the string list of StartGUI and StartGUIIfNotRunning: each entry a 32-bit
// length and the bytes padded to 4.
void SendStringList(Request& r, unsigned countOffset) {
  bool present;
  std::string entry = XauthorityEntry(&present);
  r.Put32(countOffset, present ? 1 : 0);
  if (!present) return;
  uint32_t len = static_cast<uint32_t>(entry.size());
  r.Grow(1 + ScribCtrl_Pad4(len) / 4);
  r.Append(&len, 4);
  r.Append(entry.data(), len);
}

void XColorToItem(const XColor* c, Request& r, unsigned offset) {
  r.Put32(offset, static_cast<uint32_t>(c->pixel));
  r.Put16(offset + 4, c->red);
  r.Put16(offset + 6, c->green);
  r.Put16(offset + 8, c->blue);
  r.Put8(offset + 10, static_cast<uint8_t>(c->flags));
}

}  // namespace

extern "C" {

Bool XScribCtrl_QueryExtension(Display* dpy, int* event_base, int* error_base) {
  XExtDisplayInfo* info = FindDisplay(dpy);
  if (!XextHasExtension(info)) return False;
  if (event_base) *event_base = info->codes->first_event;
  if (error_base) *error_base = info->codes->first_error;
  return True;
}

Status XScribCtrl_QueryVersion(Display* dpy, int* major, int* minor) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_QueryVersion, {}, &rep)) return 0;
  if (major) *major = ScribCtrl_Get16(&rep, 8);
  if (minor) *minor = ScribCtrl_Get16(&rep, 10);
  return 1;
}

int XScribCtrl_StartRecording(Display* dpy, uint32_t session, const char* dirname, int dir_mode,
                              uint32_t total_max_length_secs, int endless, int sound, int mute,
                              int finish_others) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  uint16_t flags = DirModeFlags(dir_mode, ScribCtrl_StartFlag_DirMode,
                                ScribCtrl_StartFlag_DirCreateOk);
  if (endless) flags |= ScribCtrl_StartFlag_Endless;
  if (sound) flags |= ScribCtrl_StartFlag_Sound;
  if (mute) flags |= ScribCtrl_StartFlag_Mute;
  if (finish_others) flags |= ScribCtrl_StartFlag_FinishOthers;
  uint16_t n = Len16(dirname);
  Request r(dpy, info, X_ScribCtrl_StartRecording, 4);
  r.Put32(4, session);
  r.Put16(8, flags);
  r.Put16(10, n);
  r.Put32(12, total_max_length_secs);
  r.GrowAndAppend(dirname, n);
  r.Finish(Completion::Flush);
  return 1;
}

int XScribCtrl_FinishRecording(Display* dpy, uint32_t session) {
  return SendWords(dpy, X_ScribCtrl_FinishRecording, {session}, Completion::Flush);
}

int XScribCtrl_EnableCompression(Display* dpy, uint32_t session, const char* name,
                                 const char* program) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  uint16_t n = Len16(name), m = Len16(program);
  Request r(dpy, info, X_ScribCtrl_EnableCompression, 3);
  r.Put32(4, session);
  r.Put16(8, n);
  r.Put16(10, m);
  r.Grow(ScribCtrl_Pad4(n) / 4 + ScribCtrl_Pad4(m) / 4);
  r.Append(name, n);
  r.Append(program, m);
  r.Finish(Completion::Flush);
  return 1;
}

int XScribCtrl_DisableCompression(Display* dpy, uint32_t session) {
  return SendWords(dpy, X_ScribCtrl_DisableCompression, {session}, Completion::Flush);
}

int XScribCtrl_SetMaxFilesysUsage(Display* dpy, uint32_t session, uint32_t start_limit,
                                  uint32_t running_limit, uint32_t check_interval) {
  return SendWords(dpy, X_ScribCtrl_SetMaxFilesysUsage,
                   {session, start_limit, running_limit, check_interval}, Completion::Flush);
}

int XScribCtrl_DisableMaxFilesysUsage(Display* dpy, uint32_t session) {
  return SendWords(dpy, X_ScribCtrl_DisableMaxFilesysUsage, {session}, Completion::Flush);
}

int XScribCtrl_Active(Display* dpy, uint32_t session) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_Active, {session}, &rep)) return 0;
  return rep.byte1;
}

Status XScribCtrl_GetCurrentFileInfo(Display* dpy, uint32_t session, int* valid, char** name) {
  XExtDisplayInfo* info = Check(dpy);
  if (name) *name = nullptr;
  if (valid) *valid = 0;
  if (!info) return 0;
  Request r(dpy, info, X_ScribCtrl_GetCurrentFileInfo, 2);
  r.Put32(4, session);
  ScribCtrl_Reply rep;
  if (!r.Reply(&rep)) {
    r.Finish();
    return 0;
  }
  unsigned n = ScribCtrl_Get16(&rep, 10);
  if (n > 4u * rep.length) n = 4u * rep.length;
  char* s = static_cast<char*>(malloc(n + 1));
  if (s) {
    r.ReadExtra(s, n, rep.length);
    s[n] = '\0';
  } else {
    r.SkipExtra(rep.length);
  }
  r.Finish();
  if (valid) *valid = rep.byte1;
  if (rep.byte1 && name) *name = s;
  else free(s);
  return 1;
}

char* XScribCtrl_GetBaseDisplay(Display* dpy, char** name) {
  XExtDisplayInfo* info = Check(dpy);
  if (name) *name = nullptr;
  if (!info) return nullptr;
  Request r(dpy, info, X_ScribCtrl_GetBaseDisplay, 1);
  ScribCtrl_Reply rep;
  if (!r.Reply(&rep)) {
    r.Finish();
    return nullptr;
  }
  unsigned n = ScribCtrl_Get16(&rep, 8);
  if (n > 4u * rep.length) n = 4u * rep.length;
  char* s = static_cast<char*>(malloc(n + 1));
  if (s) {
    r.ReadExtra(s, n, rep.length);
    s[n] = '\0';
  } else {
    r.SkipExtra(rep.length);
  }
  r.Finish();
  if (name) *name = s;
  return s;
}

int XScribCtrl_SelectInput(Display* dpy, uint32_t mask) {
  return SendWords(dpy, X_ScribCtrl_SelectInput, {mask}, Completion::Flush);
}

uint32_t XScribCtrl_InputSelected(Display* dpy) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_InputSelected, {}, &rep)) return 0;
  return ReplyWord(rep, 8);
}

int XScribCtrl_ReparentToBaseWindow(Display* dpy, Window window, Window host, Window base,
                                    Colormap base_colormap, int x, int y, int relative,
                                    int follow) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  Request r(dpy, info, X_ScribCtrl_ReparentToBaseWindow, 7);
  r.Put32(4, static_cast<uint32_t>(window));
  r.Put32(8, static_cast<uint32_t>(host));
  r.Put32(12, static_cast<uint32_t>(base));
  r.Put32(16, static_cast<uint32_t>(base_colormap));
  r.Put16(20, static_cast<uint16_t>(x));
  r.Put16(22, static_cast<uint16_t>(y));
  r.Put32(24, (relative ? ScribCtrl_Reparent_Relative : 0) | (follow ? ScribCtrl_Reparent_Follow : 0));
  r.Finish();
  return 1;
}

int XScribCtrl_UnreparentWindow(Display* dpy, Window window) {
  return SendWords(dpy, X_ScribCtrl_UnreparentWindow, {static_cast<uint32_t>(window)},
                   Completion::Buffered);
}

Colormap XScribCtrl_CreateBaseColormap(Display* dpy, Window window, Visual* visual, int alloc) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_CreateBaseColormap,
                      {static_cast<uint32_t>(window),
                       static_cast<uint32_t>(XVisualIDFromVisual(visual)),
                       static_cast<uint32_t>(alloc)},
                      &rep))
    return 0;
  return ReplyWord(rep, 8);
}

int XScribCtrl_FreeBaseColormap(Display* dpy, Colormap colormap) {
  return SendWords(dpy, X_ScribCtrl_FreeBaseColormap, {static_cast<uint32_t>(colormap)},
                   Completion::Buffered);
}

int XScribCtrl_BaseColormap_StoreColors(Display* dpy, Colormap colormap, const XColor* colors,
                                        int count) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  if (count < 0) count = 0;
  Request r(dpy, info, X_ScribCtrl_BaseColormap_StoreColors, 2);
  r.Put32(4, static_cast<uint32_t>(colormap));
  // Long lists need the big-request form, as XStoreColors does.
  xReq* req = reinterpret_cast<xReq*>(r.bytes());
  long words = 3L * count;
  SetReqLen(req, words, 0);
  for (int i = 0; i < count; i++) {
    uint8_t item[12] = {0};
    ScribCtrl_Put32(item, 0, static_cast<uint32_t>(colors[i].pixel));
    ScribCtrl_Put16(item, 4, colors[i].red);
    ScribCtrl_Put16(item, 6, colors[i].green);
    ScribCtrl_Put16(item, 8, colors[i].blue);
    item[10] = static_cast<uint8_t>(colors[i].flags);
    r.Append(item, sizeof item);
  }
  r.Finish(Completion::Flush);
  return 1;
}

uint32_t XScribCtrl_AllocateUserColorInBaseColormap(Display* dpy, Colormap colormap,
                                                    const XColor* requested, XColor* assigned) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  Request r(dpy, info, X_ScribCtrl_AllocateUserColorInBaseColormap, 5);
  r.Put32(4, static_cast<uint32_t>(colormap));
  XColorToItem(requested, r, 8);
  ScribCtrl_Reply rep;
  bool ok = r.Reply(&rep);
  if (ok) r.SkipExtra(rep.length);
  r.Finish();
  if (!ok) return 0;
  if (assigned) {
    assigned->pixel = ScribCtrl_Get32(&rep, 12);
    assigned->red = ScribCtrl_Get16(&rep, 16);
    assigned->green = ScribCtrl_Get16(&rep, 18);
    assigned->blue = ScribCtrl_Get16(&rep, 20);
    assigned->flags = static_cast<char>(rep.data[22 - 8]);
  }
  return ReplyWord(rep, 8);
}

int XScribCtrl_DeleteUserColor(Display* dpy, uint32_t id) {
  return SendWords(dpy, X_ScribCtrl_DeleteUserColor, {id}, Completion::Buffered);
}

int XScribCtrl_AuthorizeReuseOfUserColorID(Display* dpy, uint32_t id) {
  return SendWords(dpy, X_ScribCtrl_AuthorizeReuseOfUserColorID, {id}, Completion::Buffered);
}

int XScribCtrl_ChangeBaseColormapOfReparentedWindow(Display* dpy, Window window,
                                                    Colormap colormap) {
  return SendWords(dpy, X_ScribCtrl_ChangeBaseColormapOfReparentedWindow,
                   {static_cast<uint32_t>(window), static_cast<uint32_t>(colormap)},
                   Completion::Buffered);
}

int XScribCtrl_RedrawEverything(Display* dpy) {
  return SendWords(dpy, X_ScribCtrl_RedrawEverything, {}, Completion::Buffered);
}

int XScribCtrl_InhibitColormapInstall(Display* dpy) {
  return SendWords(dpy, X_ScribCtrl_InhibitColormapInstall, {}, Completion::Buffered);
}

int XScribCtrl_EnableColormapInstall(Display* dpy) {
  return SendWords(dpy, X_ScribCtrl_EnableColormapInstall, {}, Completion::Buffered);
}

int XScribCtrl_SetMotionKeyRatio(Display* dpy, uint32_t session, float ratio) {
  uint32_t fixed = static_cast<uint32_t>(static_cast<int64_t>(ratio * 65536.0f));
  return SendWords(dpy, X_ScribCtrl_SetMotionKeyRatio, {session, fixed}, Completion::Flush);
}

Status XScribCtrl_DeepSync(Display* dpy) {
  ScribCtrl_Reply rep;
  return WordsWithReply(dpy, X_ScribCtrl_DeepSync, {}, &rep) ? 1 : 0;
}

int XScribCtrl_StartedKeyFile(Display* dpy, uint32_t session, uint32_t fileid_sec,
                              uint32_t fileid_usec, uint32_t pid, const char* name) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  uint16_t n = Len16(name);
  Request r(dpy, info, X_ScribCtrl_StartedKeyFile, 6);
  r.Put32(4, session);
  r.Put32(8, fileid_sec);
  r.Put32(12, fileid_usec);
  r.Put32(16, pid);
  r.Put16(20, n);
  r.GrowAndAppend(name, n);
  r.Finish(Completion::Flush);
  return 1;
}

int XScribCtrl_FinishedKeyFile(Display* dpy, uint32_t session, uint32_t fileid_sec,
                               uint32_t fileid_usec, uint32_t pid, const char* name,
                               uint64_t size) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  uint16_t n = Len16(name);
  Request r(dpy, info, X_ScribCtrl_FinishedKeyFile, 7);
  r.Put32(4, session);
  r.Put32(8, fileid_sec);
  r.Put32(12, fileid_usec);
  r.Put32(16, pid);
  r.Put16(20, n);
  r.Put32(24, static_cast<uint32_t>(size));
  r.GrowAndAppend(name, n);
  r.Finish(Completion::Flush);
  return 1;
}

int XScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile(Display* dpy, uint32_t reserved,
                                                     uint64_t handle, uint32_t serial,
                                                     int flag_a, int flag_b, uint32_t bytes) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  Request r(dpy, info, X_ScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile, 8);
  r.Put32(4, reserved);
  r.Put64(8, handle);
  r.Put32(16, serial);
  r.Put8(20, static_cast<uint8_t>(flag_a));
  r.Put8(21, static_cast<uint8_t>(flag_b));
  r.Put32(24, bytes);
  r.Finish();
  return 1;
}

int XScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile(Display* dpy, uint32_t reserved,
                                                      uint32_t fileid_sec, uint32_t fileid_usec,
                                                      uint32_t generation, uint32_t font_index,
                                                      unsigned character) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  Request r(dpy, info, X_ScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile, 7);
  r.Put32(4, reserved);
  r.Put32(8, fileid_sec);
  r.Put32(12, fileid_usec);
  r.Put32(16, generation);
  r.Put32(20, font_index);
  r.Put8(24, static_cast<uint8_t>(character & 0xff));
  r.Put8(25, static_cast<uint8_t>((character >> 8) & 0xff));
  r.Finish();
  return 1;
}

int XScribCtrl_IndicateFinishedWritingGlyphs(Display* dpy, uint32_t reserved, uint32_t fileid_sec,
                                             uint32_t fileid_usec, uint32_t generation) {
  return SendWords(dpy, X_ScribCtrl_IndicateFinishedWritingGlyphs,
                   {reserved, fileid_sec, fileid_usec, generation}, Completion::Buffered);
}

int XScribCtrl_SoundRecordingNotStarted(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2) {
  return SendWords(dpy, X_ScribCtrl_SoundRecordingNotStarted, {session, v1, v2},
                   Completion::Buffered);
}
int XScribCtrl_SoundRecordingStarted(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2,
                                     uint32_t v3) {
  return SendWords(dpy, X_ScribCtrl_SoundRecordingStarted, {session, v1, v2, v3},
                   Completion::Buffered);
}
int XScribCtrl_SoundRecordingFinished(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2) {
  return SendWords(dpy, X_ScribCtrl_SoundRecordingFinished, {session, v1, v2},
                   Completion::Buffered);
}
int XScribCtrl_SoundRecordingPaused(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2) {
  return SendWords(dpy, X_ScribCtrl_SoundRecordingPaused, {session, v1, v2}, Completion::Buffered);
}
int XScribCtrl_SoundRecordingResumedAfterPause(Display* dpy, uint32_t session, uint32_t v1,
                                               uint32_t v2) {
  return SendWords(dpy, X_ScribCtrl_SoundRecordingResumedAfterPause, {session, v1, v2},
                   Completion::Buffered);
}
int XScribCtrl_SoundRecordingNotResumedAfterPause(Display* dpy, uint32_t session, uint32_t v1,
                                                  uint32_t v2) {
  return SendWords(dpy, X_ScribCtrl_SoundRecordingNotResumedAfterPause, {session, v1, v2},
                   Completion::Buffered);
}
int XScribCtrl_SoundRecordingSwitchedDir(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2) {
  return SendWords(dpy, X_ScribCtrl_SoundRecordingSwitchedDir, {session, v1, v2},
                   Completion::Buffered);
}
int XScribCtrl_SoundRecordingNotSwitchedDir(Display* dpy, uint32_t session, uint32_t v1, int flag,
                                            uint32_t v2) {
  return SendWords(dpy, X_ScribCtrl_SoundRecordingNotSwitchedDir,
                   {session, v1, v2, flag ? 1u : 0u}, Completion::Buffered);
}

int XScribCtrl_SetSoundRecordingConfig(Display* dpy, uint32_t session,
                                       const XScribCtrl_SoundRecConfig* c) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  uint16_t d = Len16(c->deviceName), m = Len16(c->compressionMethod),
           p = Len16(c->compressionProgram), a = Len16(c->soundApiName);
  uint32_t flags = (c->splitSoundFiles ? ScribCtrl_Sound_SplitFiles : 0) |
                   (a ? ScribCtrl_Sound_ApiName : 0);
  Request r(dpy, info, X_ScribCtrl_SetSoundRecordingConfig, SCRIBCTRL_SOUNDCONFIG_FIXED_WORDS);
  r.Put32(4, session);
  r.Put32(8, flags);
  r.Put32(12, static_cast<uint32_t>(c->samplingRate));
  r.Put8(16, static_cast<uint8_t>(c->channels));
  r.Put8(17, static_cast<uint8_t>(c->bitsPerSample));
  r.Put16(18, d);
  r.Put32(20, static_cast<uint32_t>(c->outputBitrate));
  r.Put32(24, static_cast<uint32_t>(c->recLevelUpdateRate));
  r.Put16(28, m);
  r.Put16(30, p);
  const timediff times[4] = {c->fadeOutTimeBeforePause, c->fadeInTimeAfterResume,
                             c->timeBetweenSplits_ControlFile, c->timeBetweenSplits_DataFile};
  for (int i = 0; i < 4; i++) {
    r.Put32(32 + 8 * i, static_cast<uint32_t>(times[i].td_sec));
    r.Put32(36 + 8 * i, static_cast<uint32_t>(times[i].td_usec));
  }
  // The API name goes with its 16-bit length in front, the pair padded together.
  std::string api;
  if (a) {
    api.assign(reinterpret_cast<const char*>(&a), 2);
    api.append(c->soundApiName, a);
  }
  r.Grow(ScribCtrl_Pad4(d) / 4 + ScribCtrl_Pad4(m) / 4 + ScribCtrl_Pad4(p) / 4 +
         ScribCtrl_Pad4(static_cast<unsigned>(api.size())) / 4);
  r.Append(c->deviceName, d);
  r.Append(c->compressionMethod, m);
  r.Append(c->compressionProgram, p);
  r.Append(api.data(), static_cast<unsigned>(api.size()));
  r.Finish(Completion::Flush);
  return 1;
}

uint32_t XScribCtrl_DefineInterception_KeyPress(Display* dpy, uint32_t modifier_mask,
                                                uint32_t modifier_value, uint32_t keycode,
                                                int pass_on) {
  ScribCtrl_Reply rep;
  uint32_t flags = ScribCtrl_Intercept_OnPress | (pass_on ? ScribCtrl_Intercept_PassOn : 0);
  if (!WordsWithReply(dpy, X_ScribCtrl_DefineInterception,
                      {modifier_mask, modifier_value, keycode, flags}, &rep))
    return 0;
  return ReplyWord(rep, 8);
}

uint32_t XScribCtrl_DefineInterception_KeyRelease(Display* dpy, uint32_t modifier_mask,
                                                  uint32_t modifier_value, uint32_t keycode,
                                                  int pass_on) {
  ScribCtrl_Reply rep;
  uint32_t flags = ScribCtrl_Intercept_OnRelease | (pass_on ? ScribCtrl_Intercept_PassOn : 0);
  if (!WordsWithReply(dpy, X_ScribCtrl_DefineInterception,
                      {modifier_mask, modifier_value, keycode, flags}, &rep))
    return 0;
  return ReplyWord(rep, 8);
}

int XScribCtrl_DeleteInterception(Display* dpy, uint32_t id) {
  return SendWords(dpy, X_ScribCtrl_DeleteInterception, {id, 0}, Completion::Buffered);
}

uint32_t XScribCtrl_CreateRecordingSession(Display* dpy, uint32_t flags) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_CreateRecordingSession, {flags}, &rep)) return 0;
  return ReplyWord(rep, 8);
}

int XScribCtrl_DeleteRecordingSession(Display* dpy, uint32_t session) {
  return SendWords(dpy, X_ScribCtrl_DeleteRecordingSession, {session}, Completion::Buffered);
}

uint32_t XScribCtrl_CreateGUIHandle(Display* dpy) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_CreateGUIHandle, {}, &rep)) return 0;
  return ReplyWord(rep, 8);
}

int XScribCtrl_DeleteGUIHandle(Display* dpy, uint32_t handle) {
  return SendWords(dpy, X_ScribCtrl_DeleteGUIHandle, {handle}, Completion::Buffered);
}

int XScribCtrl_StartGUI(Display* dpy, uint32_t handle, uint32_t uid, uint32_t gid, int keepalive) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  Request r(dpy, info, X_ScribCtrl_StartGUI, 6);
  r.Put32(4, handle);
  r.Put32(8, uid);
  r.Put32(12, gid);
  r.Put32(16, keepalive ? 1 : 0);
  SendStringList(r, 20);
  r.Finish();
  return 1;
}

int XScribCtrl_SetGUIKeepalive(Display* dpy, uint32_t handle, int flag) {
  return SendWords(dpy, X_ScribCtrl_SetGUIKeepalive, {handle, flag ? 1u : 0u},
                   Completion::Buffered);
}

uint32_t XScribCtrl_StartGUIIfNotRunning(Display* dpy, uint32_t uid, uint32_t gid, int keepalive) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  Request r(dpy, info, X_ScribCtrl_StartGUIIfNotRunning, 5);
  r.Put32(4, uid);
  r.Put32(8, gid);
  r.Put32(12, keepalive ? 1 : 0);
  SendStringList(r, 16);
  ScribCtrl_Reply rep;
  bool ok = r.Reply(&rep);
  if (ok) r.SkipExtra(rep.length);
  r.Finish();
  return ok ? ReplyWord(rep, 8) : 0;
}

int XScribCtrl_QuitGUI(Display* dpy, uint32_t handle) {
  return SendWords(dpy, X_ScribCtrl_QuitGUI, {handle}, Completion::Buffered);
}
int XScribCtrl_KillGUI(Display* dpy, uint32_t handle) {
  return SendWords(dpy, X_ScribCtrl_KillGUI, {handle}, Completion::Buffered);
}
int XScribCtrl_ShowGUI(Display* dpy, uint32_t handle, uint32_t p1, uint32_t p2, uint32_t p3) {
  return SendWords(dpy, X_ScribCtrl_ShowGUI, {handle, p1, p2, p3}, Completion::Buffered);
}
int XScribCtrl_HideGUI(Display* dpy, uint32_t handle) {
  return SendWords(dpy, X_ScribCtrl_HideGUI, {handle}, Completion::Buffered);
}
int XScribCtrl_GUIRunning(Display* dpy, uint32_t handle) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_GUIRunning, {handle}, &rep)) return 0;
  return rep.data[0];
}
int XScribCtrl_GUIVisible(Display* dpy, uint32_t handle) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_GUIVisible, {handle}, &rep)) return 0;
  return rep.data[0];
}
uint32_t XScribCtrl_GetRecordingSessionOfGUI(Display* dpy, uint32_t handle) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_GetRecordingSessionOfGUI, {handle}, &rep)) return 0;
  return ReplyWord(rep, 8);
}
int XScribCtrl_IAmThisGUI(Display* dpy, uint32_t handle) {
  return SendWords(dpy, X_ScribCtrl_IAmThisGUI, {handle}, Completion::Buffered);
}
int XScribCtrl_IndicateThisGUIShuttingDown(Display* dpy, uint32_t handle) {
  return SendWords(dpy, X_ScribCtrl_IndicateThisGUIShuttingDown, {handle}, Completion::Buffered);
}
int XScribCtrl_IndicateThisGUIHidden(Display* dpy, uint32_t handle) {
  return SendWords(dpy, X_ScribCtrl_IndicateThisGUIHidden, {handle}, Completion::Buffered);
}
int XScribCtrl_IndicateThisGUIVisible(Display* dpy, uint32_t handle, uint32_t p1, uint32_t p2,
                                      uint32_t p3) {
  return SendWords(dpy, X_ScribCtrl_IndicateThisGUIVisible, {handle, p1, p2, p3},
                   Completion::Buffered);
}
int XScribCtrl_IndicateThisGUIControlsRecordingSession(Display* dpy, uint32_t handle,
                                                       uint32_t session) {
  return SendWords(dpy, X_ScribCtrl_IndicateThisGUIControlsRecordingSession, {handle, session},
                   Completion::Buffered);
}
int XScribCtrl_IndicateThisGUILeavesRecordingSession(Display* dpy, uint32_t handle,
                                                     uint32_t session) {
  return SendWords(dpy, X_ScribCtrl_IndicateThisGUILeavesRecordingSession, {handle, session},
                   Completion::Buffered);
}

int XScribCtrl_SwitchRecordingDir(Display* dpy, uint32_t session, const char* dirname,
                                  int dir_mode) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  uint16_t n = Len16(dirname);
  Request r(dpy, info, X_ScribCtrl_SwitchRecordingDir, 3);
  r.Put32(4, session);
  r.Put16(8, DirModeFlags(dir_mode, ScribCtrl_SwitchFlag_DirMode, ScribCtrl_SwitchFlag_DirCreateOk));
  r.Put16(10, n);
  r.GrowAndAppend(dirname, n);
  r.Finish(Completion::Flush);
  return 1;
}

uint32_t* XScribCtrl_ListRecordingSessions(Display* dpy, uint32_t flags, int* count) {
  XExtDisplayInfo* info = Check(dpy);
  if (count) *count = 0;
  if (!info) return nullptr;
  Request r(dpy, info, X_ScribCtrl_ListRecordingSessions, 2);
  r.Put32(4, flags);
  ScribCtrl_Reply rep;
  if (!r.Reply(&rep)) {
    r.Finish();
    return nullptr;
  }
  uint32_t n = ScribCtrl_Get32(&rep, 8);
  if (n > rep.length) n = rep.length;
  uint32_t* ids = static_cast<uint32_t*>(malloc(n ? 4u * n : 1));
  if (ids) r.ReadExtra(ids, 4u * n, rep.length);
  else r.SkipExtra(rep.length);
  r.Finish();
  if (ids && count) *count = static_cast<int>(n);
  return ids;
}

int XScribCtrl_IndicateFinalMotFileSize(Display* dpy, uint32_t reserved, uint32_t fileid_sec,
                                        uint32_t fileid_usec, const char* name, uint64_t size) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  uint16_t n = Len16(name);
  Request r(dpy, info, X_ScribCtrl_IndicateFinalMotFileSize, 8);
  r.Put32(4, reserved);
  r.Put32(8, 0);
  r.Put32(12, fileid_sec);
  r.Put32(16, fileid_usec);
  r.Put16(20, n);
  r.Put64(24, size);
  r.GrowAndAppend(name, n);
  r.Finish(Completion::Flush);
  return 1;
}

int XScribCtrl_IndicateMotFileClosed(Display* dpy, uint32_t reserved, uint32_t fileid_sec,
                                     uint32_t fileid_usec) {
  return SendWords(dpy, X_ScribCtrl_IndicateMotFileClosed, {reserved, 0, fileid_sec, fileid_usec},
                   Completion::Flush);
}

// Key-recording requests return after the server processed them unless the caller
// says it need not wait.
static void KeyFlagsCompletion(Display* dpy, uint32_t flags) {
  if (flags & ScribCtrl_KeyRec_DontWait) XFlush(dpy);
  else XSync(dpy, False);
}

int XScribCtrl_SetKeyRecMode(Display* dpy, uint32_t flags, int mode) {
  XExtDisplayInfo* info = Check(dpy);
  if (!info) return 0;
  Request r(dpy, info, X_ScribCtrl_SetKeyRecMode, 4);
  r.Put32(8, flags);
  r.Put8(12, static_cast<uint8_t>(mode));
  r.Finish();
  KeyFlagsCompletion(dpy, flags);
  return 1;
}

int XScribCtrl_ClearKeyRecMode(Display* dpy, uint32_t flags) {
  if (!SendWords(dpy, X_ScribCtrl_ClearKeyRecMode, {0, flags}, Completion::Buffered)) return 0;
  KeyFlagsCompletion(dpy, flags);
  return 1;
}

int XScribCtrl_GetKeyRecMode(Display* dpy, uint32_t flags) {
  ScribCtrl_Reply rep;
  if (!WordsWithReply(dpy, X_ScribCtrl_GetKeyRecMode, {0, flags}, &rep)) return 0;
  return rep.data[0];
}

}  // extern "C"
