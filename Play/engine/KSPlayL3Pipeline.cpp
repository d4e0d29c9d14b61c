/*
 * Turns the frames of a recording's content files into frame lists, on a thread and an X
 * connection of its own. ThreadFunction opens the input and calls ProcessFrame until the stream
 * ends; on the way the mappers and the font pool are kept current, so that text can be rendered
 * ahead into prepared strings. FlushFramelist hands fCurrentList to the receiver once it is large
 * enough, and right after a screen window, because text for that screen waits until the window
 * exists. Stop sets the conditions on which such waits hang.
 */
#include "Play/engine/KSPlayL3Pipeline.h"

#include <stdlib.h>
#include <string.h>

#include "Play/data/KSL4Directory.h"
#include "Play/engine/KSPlayInMemoryFrames.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/engine/KvPlayLogging.h"
#include "Play/xobjects/KSPlayPreparedString.h"
#include "Play/xobjects/KvPlayUI.h"
#include "base/KSLog.h"
#include "base/KvFile.h"
#include "base/KvStream.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesWindow.h"

namespace kestrel {

namespace {

// The font bit of GC value masks.
constexpr unsigned long kGCFont = 0x4000;

// Frees a buffer that a frame reader allocated, on every way out of the scope; free() ignores
// null, so a failed read needs no check.
struct FreeOnExit {
  void* p;
  ~FreeOnExit() { free(p); }
};

}  // namespace

KSPlayL3PipelineFeeder::KSPlayL3PipelineFeeder(const Ptr<KSPlayL3Pipeline_Args>& args)
    : fCurrentFile(args->fFile), fDirectory(args->fDirectory), fFileMode(args->fFileMode) {}

KSPlayL3PipelineFeeder::~KSPlayL3PipelineFeeder() {
  if (fInput) {
    KvError err = nullptr;
    KvL3CloseInput(fInput, &err);
    KvError_Release(&err);
  }
}

// The stop is requested before the conditions are set, while CreateWindow lists its condition
// before it asks MayContinue. Whichever thread comes first, one of them sets the condition and no
// wait is left hanging.
void KSPlayL3PipelineFeeder::Stop() {
  RequestToStop();
  // A feeder waiting for a screen window that the main thread will no longer create
  // goes on (and then sees the stop request).
  std::vector<Ptr<KSCondition>> conditions;
  {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fConditionsLock);
    // Copied so that the spinlock is held briefly and Set, which wakes another thread, runs
    // outside it.
    conditions = fConditions;
  }
  for (auto& condition : conditions) condition->Set(true);
  AKSL3ActiveDataSourceWithThread::Stop();
}

void KSPlayL3PipelineFeeder::CollectMessage(int kind, const char* text, void* self) {
  static_cast<KSPlayL3PipelineFeeder*>(self)->AppendMessage(kind, text);
}

void KSPlayL3PipelineFeeder::AppendMessage(int kind, const std::string& text) {
  // There is no list before the input is open, nor after the receiver refused one; messages are
  // dropped then.
  if (!fCurrentList) return;
  fCurrentList->StartAppendFrame(KSL3_InMemory_Message);
  fCurrentList->AppendCppObject<KSL3_ClassFrame_InMemory_Message>(
      KSL3_ClassFrame_InMemory_Message{kind, text});
  fCurrentList->FinishAppendFrame();
}

// Turns a set error into a message frame and releases it, so the same err can be used for the next
// call. As it appends a frame itself, it must not be called between StartAppendFrame and
// FinishAppendFrame.
void KSPlayL3PipelineFeeder::ForwardError(KvError* err) {
  if (!KvError_IsSet(err)) return;
  char* text = KvErrorToString(*err);
  if (text) AppendMessage(1, text);
  free(text);
  KvError_Release(err);
}

void KSPlayL3PipelineFeeder::ThreadFunction() {
  fReceiver = GetReceiver();
  if (!fReceiver) return;
  // The pool's messages must not reach the host from this thread.
  KvPlayUI_SetThreadMessageCollector(CollectMessage, this);
  KvError err = nullptr;
  bool opened = false;
  if (KvPlayDisplay) {
    // A second connection to the same server, so that this thread's requests do not mix with those
    // on KvPlayDisplay.
    fDisplay = XOpenDisplay(XDisplayString(KvPlayDisplay));
    if (fDisplay) {
      fPool = new KSPlayFontStruct_Pool();
      // The pool closes this connection when it goes, so fDisplay must not be used once fPool is
      // dropped.
      fPool->SetDisplay(fDisplay, true);
      fPool->SetCurrentDir(fDirectory);
      fGcFontMapper = new KSPlayL3_Gc_To_FontStructPooled_Mapper();
      if (KvUtils_ReadStream* stream = KvUtils_OpenReadStream(fCurrentFile.c_str(), &err)) {
        fInput = KvL3OpenInput(stream, fCurrentFile.c_str(), &err);
        opened = fInput != nullptr;
      }
    }
  }
  KvError_Release(&err);
  // A missing display, a failed connection and an unreadable file all end here: the receiver still
  // gets its end of stream, just without a list before it.
  if (!opened) {
    fReceiver->EndOfStream();
    fReceiver = nullptr;
    fPool = nullptr;
    KvPlayUI_SetThreadMessageCollector(nullptr, nullptr);
    return;
  }
  fCurrentList = new KSL3Framelist(kListWords);
  // Lists are handed over between frames, so a frame is not split over two. The loop ends at the
  // end of the stream, when the receiver refuses a list, or on a stop request; after a refusal
  // fCurrentList is null and the last hand-over below is skipped.
  for (;;) {
    if (!ProcessFrame()) break;
    if (fCurrentList && fCurrentList->GetSizeInBytes() > kHandOverBytes && !FlushFramelist()) break;
    if (!MayContinue()) break;
  }
  if (fInput) KvL3CloseInput(fInput, &err);
  fInput = nullptr;
  KvError_Release(&err);
  ExecuteCommands();
  if (fCurrentList) {
    // The last list too may name pixmaps of prepared strings that are still in this
    // connection's buffer.
    XSync(fDisplay, False);
    IKSL3PassiveDataSink::EReceiveState state;
    // The answer is not looked at, since no further list follows.
    fReceiver->Receive(fCurrentList, state);
    fCurrentList = nullptr;
  }
  // Once more, for commands scheduled since the round above, for example while Receive was
  // running.
  ExecuteCommands();
  fReceiver->EndOfStream();
  fReceiver = nullptr;
  KvPlayUI_SetThreadMessageCollector(nullptr, nullptr);
  // The pooled fonts are deleted while the connection is still open; dropping fPool below closes
  // it.
  fPool->DeleteAllFontStructs_Pooled(&err);
  KvError_Release(&err);
  fGcFontMapper = nullptr;
  fPool = nullptr;  // closes the feeder's connection
  fDisplay = nullptr;
}

// Runs the commands other threads scheduled for this one, and returns as soon as none is waiting.
void KSPlayL3PipelineFeeder::ExecuteCommands() {
  while (Ptr<Command0> command = GetNextScheduledCommand_NonBlocking()) command->Do();
}

bool KSPlayL3PipelineFeeder::FlushFramelist() {
  ExecuteCommands();
  // Everything this connection asked for (the prepared strings' pixmaps) is done
  // before the main thread can use it.
  XFlush(fDisplay);
  XSync(fDisplay, False);
  KSLOG_ENTRY(KvPlayCtrl_Log, "FlushFramelist", "After Display Sync: fDisplay = %p\n",
              static_cast<void*>(fDisplay));
  // Preset to refused, so that a receiver that leaves the state alone counts as not having taken
  // the list.
  IKSL3PassiveDataSink::EReceiveState state = IKSL3PassiveDataSink::kRefused;
  fReceiver->Receive(fCurrentList, state);
  if (state == IKSL3PassiveDataSink::kAccepted) {
    // The old list now belongs to the receiver, which may be reading it, so further frames go into
    // a new one.
    fCurrentList = new KSL3Framelist(kListWords);
    return true;
  }
  // Null tells ThreadFunction that there is no last list to hand over, and AppendMessage that it
  // has nowhere to write.
  fCurrentList = nullptr;
  return false;
}

// The second step can block until the screen window exists. The frame that creates the window must
// therefore have left this thread before, which is why ProcessFrame flushes after a screen window;
// otherwise both threads would wait for each other.
int KSPlayL3PipelineFeeder::GetPlaybackScreenOfDrawable(unsigned drawable) {
  int recorded = fDrawableScreenMapper.GetRecScreenOfDrawable(drawable);
  if (recorded < 0) return -1;
  return fScreenMapper.GetPlaybackScreenOfRecScreen(recorded);
}

bool KSPlayL3PipelineFeeder::SwitchToFile() {
  KvError err = nullptr;
  timeval id;
  // Has to come before the switch, which closes the input the id is read from.
  KvL3ReadWillSwitchToFile(fInput, &id, &err);
  KvError_Release(&err);
  std::string name;
  bool switched = KSPlaySwitchToFile(fInput, fDirectory.c_str(), id, fFileMode, name, &err, &fSwitchChain);
  KvError_Release(&err);
  // In single-file mode the same file goes on, so there is no new name to tell.
  if (switched && fFileMode == KvPlay_FileMode_Directory) {
    fCurrentFile = name;
    KSL3_Write_InMemory_ChangeFilename(fCurrentList, fCurrentFile);
  }
  // A false result ends the whole stream, since ProcessFrame passes it on to the loop.
  return switched && fInput != nullptr;
}

// Changes only the directory; the file in it is opened at the next WillSwitchToFile frame, which
// looks in fDirectory.
void KSPlayL3PipelineFeeder::ContDir() {
  KvError err = nullptr;
  timeval id;
  KvL3ReadContDir(fInput, &id, &err);
  KvError_Release(&err);
  if (fFileMode == KvPlay_FileMode_Directory) {
    char* name = layer4::ProcessContDir(fDirectory.c_str(), Time(id), &err);
    KvError_Release(&err);
    if (name && KvUtils_IsDirectory(name)) {
      fDirectory = name;
      // The pool has to follow, as the fonts loaded from now on are those of the new directory.
      fPool->SetCurrentDir(fDirectory);
    } else {
      // Lets the next switch frame end the stream, instead of looking for the continuation's file
      // in the old directory.
      fContDirMissing = true;
    }
    free(name);
  }
  KSL3_Write_InMemory_ChangeDir(fCurrentList, fDirectory);
}

// Returns true for a screen window, which makes ProcessFrame flush the list at once, and false for
// other windows.
bool KSPlayL3PipelineFeeder::CreateWindow() {
  KvError err = nullptr;
  KSL3_InMemory_WindowRecord w = {};
  // The reader writes an unsigned long, whose size depends on the platform, while the record has a
  // fixed 64-bit mask; hence the local variable here and in the GC frames.
  unsigned long mask = 0;
  KvL3ReadCreateWindow(fInput, &w.window, &w.type, &w.screen, &w.parent, &w.x, &w.y, &w.width, &w.height,
                       &w.border_width, &w.depth, &w.window_class, &w.visual, &mask, &w.attributes, &err);
  KvError_Release(&err);
  w.mask = mask;
  if (w.type != 1) {
    // A window without a screen of its own lies on its parent's. With an unknown parent it gets
    // -1, and text drawn into it is not rendered ahead.
    fDrawableScreenMapper.IndicateCreateDrawableOnSameScreenAsOtherDrawable(w.window, w.parent);
    fCurrentList->StartAppendFrame(KSL3_InMemory_CreateWindow);
    *fCurrentList->AppendPod<KSL3_InMemory_WindowRecord>() = w;
    fCurrentList->FinishAppendFrame();
    return false;
  }
  // Three places share this condition: fConditions, through which Stop sets it, the screen mapper,
  // which waits on it, and the signal in the frame, which sets it when the frame is gone.
  Ptr<KSCondition> condition(new KSCondition());
  {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fConditionsLock);
    fConditions.push_back(condition);
  }
  // A stop that came before the condition was listed must still release the wait.
  if (!MayContinue()) condition->Set(true);
  fDrawableScreenMapper.IndicateCreateDrawableOnScreen(w.window, w.screen);
  fScreenMapper.Indicate_ScreenWindow(w.screen, condition);
  fCurrentList->StartAppendFrame(KSL3_InMemory_CreateScreenWindow);
  fCurrentList->AppendCppObject<KSL3_ClassFrame_InMemory_CreateScreenWindow>(
      KSL3_ClassFrame_InMemory_CreateScreenWindow{w, new KSPlayScreenWindowSignal(condition)});
  fCurrentList->FinishAppendFrame();
  return true;
}

void KSPlayL3PipelineFeeder::LoadQueryFont() {
  KvError err = nullptr;
  KSL3_ClassFrame_InMemory_RegisterFont r{};
  char* name = nullptr;
  KvL3ReadLoadQueryFont(fInput, &r.font_struct, &r.font, &name, &r.has_pooled, &r.pooled_id, &err);
  FreeOnExit hold{name};
  KvError_Release(&err);
  // Without a pooled font the id has no meaning; 0 is the value the mapper uses for none.
  if (!r.has_pooled) r.pooled_id = 0;
  if (r.has_pooled) {
    r.fPooled = fPool->LoadOrGetFontStructPooled(r.pooled_id, fDirectory.c_str(), &err);
    // Forwarded before the font's own frame is started, so the message stands ahead of it in the
    // list.
    ForwardError(&err);
    // Entered even when loading gave nothing: Text then asks the pool again by this id and,
    // without a font, sends the plain characters.
    fGcFontMapper->IndicateNewFont(r.font, r.pooled_id);
  }
  fCurrentList->StartAppendFrame(KSL3_InMemory_RegisterFont);
  fCurrentList->AppendCppObject<KSL3_ClassFrame_InMemory_RegisterFont>(r);
  fCurrentList->FinishAppendFrame();
}

void KSPlayL3PipelineFeeder::GeneralFontData() {
  KvError err = nullptr;
  int32_t id = 0;
  char* name = nullptr;
  XFontStruct font = {};
  int ok = KvL3ReadGeneralFontData(fInput, nullptr, &id, &name, &font, nullptr, nullptr, &err);
  // The guards are made after the read because they copy the pointers it filled in. Name and
  // properties live until this method returns.
  FreeOnExit hold_name{name};
  FreeOnExit hold_properties{font.properties};
  KvError_Release(&err);
  // An id already in use is turned down by the first call, and its error goes to the user as a
  // message. A font that is accepted puts no frame into the list; it only fills the pool.
  if (ok && fPool->VerifyIsFreeL3ID(uint32_t(id), &err)) fPool->NewFontStructPooled(uint32_t(id), name, &font, &err);
  ForwardError(&err);
}

void KSPlayL3PipelineFeeder::Glyph() {
  KvError err = nullptr;
  int32_t id = 0, byte1 = 0, byte2 = 0;
  XCharStruct metrics = {};
  XImage* image = nullptr;
  int ok = KvL3ReadGlyph(fInput, &id, &byte1, &byte2, &metrics, &image, &err);
  KvError_Release(&err);
  // A glyph is added only to a font the pool already knows, so the font's general data has to come
  // before its glyphs.
  if (ok && image && fPool->VerifyIsFontStruct_Pooled(uint32_t(id), &err))
    fPool->AddGlyph(uint32_t(id), uint8_t(byte1), uint8_t(byte2), &metrics, image, &err);
  // Outside the condition above, because an image may have been read although it was not used;
  // this frees its pixel data as well.
  if (image) XDestroyImage(image);
  ForwardError(&err);
}

// Handles the four text frames: C selects the 8-bit or 16-bit reader, type the plain or the image
// variant. With a known screen and a pooled font the text is rendered here and sent as a prepared
// string; otherwise its characters are sent for the receiving side to draw.
template <class C>
void KSPlayL3PipelineFeeder::Text(uint32_t type) {
  KvError err = nullptr;
  KSL3_PodFramepart_DrawString_CommonWithLength pod = {};
  C* text = nullptr;
  int32_t length = 0;
  int (*read)(KvL3InFile_struct*, uint32_t*, uint32_t*, int32_t*, int32_t*, C**, int32_t*, KvError*);
  bool image = type == KvL3FrameType_DrawImageString || type == KvL3FrameType_DrawImageString16;
  // Must be decided at compile time: the readers take a C**, so the branch for the other character
  // type would not compile.
  if constexpr (sizeof(C) == 1)
    read = image ? KvL3ReadDrawImageString : KvL3ReadDrawString;
  else
    read = image ? KvL3ReadDrawImageString16 : KvL3ReadDrawString16;
  read(fInput, &pod.drawable, &pod.gc, &pod.x, &pod.y, &text, &length, &err);
  FreeOnExit hold{text};
  KvError_Release(&err);
  // A failed read becomes an empty string. Left alone, a length of -1 would turn into 4294967295
  // in the unsigned field below.
  if (length < 0 || !text) length = 0;
  pod.length = uint32_t(length);
  Ptr<KSPlayFontStruct_Pooled> font;
  // May wait for the screen window. The screen is needed because a string is prepared for one
  // particular screen; with -1 the font is not even looked up.
  int screen = GetPlaybackScreenOfDrawable(pod.drawable);
  if (screen >= 0) {
    if (unsigned pooled = fGcFontMapper->GetFontStructPooledIDOfGc(pod.gc)) {
      font = fPool->LoadOrGetFontStructPooled(pooled, fDirectory.c_str(), &err);
      ForwardError(&err);
    }
  }
  if (font) {
    Ptr<KSPlayPreparedString> prepared;
    if constexpr (sizeof(C) == 1)
      prepared = font->MakePreparedString(text, length, screen, &err);
    else
      prepared = font->MakePreparedString16(text, length, screen, &err);
    // The message must go in before the drawing frame is started. When rendering failed, that
    // frame is still sent, with an empty fPrepared.
    ForwardError(&err);
    KSL3_ClassFrame_InMemory_DrawPreparedString object{pod.gc, pod.drawable, pod.x, pod.y, prepared};
    if (image) {
      fCurrentList->StartAppendFrame(KSL3_InMemory_DrawPreparedImageString);
      fCurrentList->AppendCppObject<KSL3_ClassFrame_InMemory_DrawPreparedImageString>(
          KSL3_ClassFrame_InMemory_DrawPreparedImageString{object});
    } else {
      fCurrentList->StartAppendFrame(KSL3_InMemory_DrawPreparedString);
      fCurrentList->AppendCppObject<KSL3_ClassFrame_InMemory_DrawPreparedString>(object);
    }
    fCurrentList->FinishAppendFrame();
    return;
  }
  if constexpr (sizeof(C) == 1) {
    if (image)
      KSL3_Write_InMemory_DrawImageString(fCurrentList, pod, text);
    else
      KSL3_Write_InMemory_DrawString(fCurrentList, pod, text);
  } else {
    if (image)
      KSL3_Write_InMemory_DrawImageString16(fCurrentList, pod, text);
    else
      KSL3_Write_InMemory_DrawString16(fCurrentList, pod, text);
  }
}

// Reads one frame and appends what it becomes to the list. False ends the stream: no more frames,
// a failed switch or a refused list.
bool KSPlayL3PipelineFeeder::ProcessFrame() {
  KvError err = nullptr;
  uint32_t type = 0;
  int more = KvL3NextFrame(fInput, &type, &err);
  KvError_Release(&err);
  if (!more) {
    KvPlay_ReportInputDamage(fInput);
    return false;
  }
  // A second reference to the list of this frame. It must not be written to after a flush, when
  // the receiver has the list; the CreateWindow case therefore returns right after flushing.
  Ptr<KSL3Framelist> list = fCurrentList;
  switch (type) {
    case KvL3FrameType_WillSwitchToFile:
      // A failed switch ends the stream; single-file mode goes on in the same input.
      return !fContDirMissing && SwitchToFile();
    case KvL3FrameType_ContDir:
      ContDir();
      return true;
    case KvL3FrameType_CreateGC: {
      KSL3_InMemory_GCRecord r = {};
      unsigned long mask = 0;
      KvL3ReadCreateGC(fInput, &r.gc, &r.drawable, &mask, &r.values, &err);
      KvError_Release(&err);
      r.mask = mask;
      fGcFontMapper->IndicateNewGc(r.gc);
      // Without the font bit values.font says nothing, and entering it would wipe out the font
      // known for this GC.
      if (mask & kGCFont) fGcFontMapper->IndicateSetFontOfGc(r.gc, r.values.font);
      list->StartAppendFrame(KSL3_InMemory_CreateGC);
      *list->AppendPod<KSL3_InMemory_GCRecord>() = r;
      list->FinishAppendFrame();
      return true;
    }
    case KvL3FrameType_FreeGC: {
      uint32_t gc = 0;
      KvL3ReadFreeGC(fInput, &gc, &err);
      KvError_Release(&err);
      fGcFontMapper->IndicateFreeGc(gc);
      list->AppendFrame(KSL3_InMemory_FreeGC, &gc, 1);
      return true;
    }
    case KvL3FrameType_ChangeGC: {
      KSL3_InMemory_GCRecord r = {};
      unsigned long mask = 0;
      KvL3ReadChangeGC(fInput, &r.gc, &mask, &r.values, &err);
      KvError_Release(&err);
      r.mask = mask;
      if (mask & kGCFont) fGcFontMapper->IndicateSetFontOfGc(r.gc, r.values.font);
      list->StartAppendFrame(KSL3_InMemory_ChangeGC);
      *list->AppendPod<KSL3_InMemory_GCRecord>() = r;
      list->FinishAppendFrame();
      return true;
    }
    case KvL3FrameType_CopyGC: {
      KSL3_InMemory_CopyGCRecord r = {};
      unsigned long mask = 0;
      KvL3ReadCopyGC(fInput, &r.source, &mask, &r.destination, &err);
      KvError_Release(&err);
      r.mask = mask;
      // The mapper gets the mask too, as the font moves along only if the mask names it.
      fGcFontMapper->IndicateCopyGc(r.source, mask, r.destination);
      list->StartAppendFrame(KSL3_InMemory_CopyGC);
      *list->AppendPod<KSL3_InMemory_CopyGCRecord>() = r;
      list->FinishAppendFrame();
      return true;
    }
    case KvL3FrameType_CreateWindow:
      // The main thread can create a screen window while the feeder waits for it.
      return !CreateWindow() || FlushFramelist();
    case KvL3FrameType_DestroyWindow: {
      uint32_t w = 0;
      KvL3ReadDestroyWindow(fInput, &w, &err);
      KvError_Release(&err);
      list->AppendFrame(KSL3_InMemory_DestroyWindow, &w, 1);
      return true;
    }
    case KvL3FrameType_ReparentWindow: {
      KSL3_InMemory_ReparentRecord r = {};
      KvL3ReadReparentWindow(fInput, &r.window, &r.parent, &r.x, &r.y, &err);
      KvError_Release(&err);
      // The window takes over its new parent's screen, so text drawn into it later is prepared for
      // the right one.
      fDrawableScreenMapper.IndicatePutDrawableOnSameScreenAsOtherDrawable(r.window, r.parent);
      list->StartAppendFrame(KSL3_InMemory_ReparentWindow);
      *list->AppendPod<KSL3_InMemory_ReparentRecord>() = r;
      list->FinishAppendFrame();
      return true;
    }
    case KvL3FrameType_CreatePixmap: {
      KSL3_InMemory_PixmapRecord r = {};
      KvL3ReadCreatePixmap(fInput, &r.pixmap, &r.drawable, &r.width, &r.height, &r.depth, &err);
      KvError_Release(&err);
      // A pixmap lies on the screen of the drawable it was made for, which lets text drawn into
      // pixmaps be rendered ahead too.
      fDrawableScreenMapper.IndicateCreateDrawableOnSameScreenAsOtherDrawable(r.pixmap, r.drawable);
      list->StartAppendFrame(KSL3_InMemory_CreatePixmap);
      *list->AppendPod<KSL3_InMemory_PixmapRecord>() = r;
      list->FinishAppendFrame();
      return true;
    }
    case KvL3FrameType_FreePixmap: {
      uint32_t p = 0;
      KvL3ReadFreePixmap(fInput, &p, &err);
      KvError_Release(&err);
      list->AppendFrame(KSL3_InMemory_FreePixmap, &p, 1);
      return true;
    }
    case KvL3FrameType_CreateBitmapFromData: {
      KSL3_InMemory_BitmapRecord r = {};
      char* data = nullptr;
      KvL3ReadCreateBitmapFromData(fInput, &r.pixmap, &r.drawable, &data, &r.width, &r.height, &r.byte_count, &err);
      FreeOnExit hold{data};
      KvError_Release(&err);
      // The count tells the reader of the list how many bytes follow the record, so without data
      // it must be 0.
      if (!data) r.byte_count = 0;
      fDrawableScreenMapper.IndicateCreateDrawableOnSameScreenAsOtherDrawable(r.pixmap, r.drawable);
      list->StartAppendFrame(KSL3_InMemory_CreateBitmapFromData);
      *list->AppendPod<KSL3_InMemory_BitmapRecord>() = r;
      // The bytes have to follow the record directly: KSL3_InMemory_BytesAfter looks for them
      // behind the record's size rounded up to a multiple of 4, which is 24 bytes for this one.
      list->AppendByteData(data, r.byte_count);
      list->FinishAppendFrame();
      return true;
    }
    case KvL3FrameType_CreatePixmapFromBitmapData: {
      KSL3_InMemory_PixmapFromBitmapRecord r = {};
      char* data = nullptr;
      // The reader writes these as unsigned long; the record holds the colours in 64 bits and the
      // depth in 32.
      unsigned long fg = 0, bg = 0, depth = 0;
      KvL3ReadCreatePixmapFromBitmapData(fInput, &r.pixmap, &r.drawable, &data, &r.width, &r.height, &fg, &bg,
                                         &depth, &r.byte_count, &err);
      FreeOnExit hold{data};
      KvError_Release(&err);
      if (!data) r.byte_count = 0;
      r.foreground = fg;
      r.background = bg;
      r.depth = uint32_t(depth);
      fDrawableScreenMapper.IndicateCreateDrawableOnSameScreenAsOtherDrawable(r.pixmap, r.drawable);
      list->StartAppendFrame(KSL3_InMemory_CreatePixmapFromBitmapData);
      *list->AppendPod<KSL3_InMemory_PixmapFromBitmapRecord>() = r;
      list->AppendByteData(data, r.byte_count);
      list->FinishAppendFrame();
      return true;
    }
    case KvL3FrameType_LoadQueryFont:
      LoadQueryFont();
      return true;
    case KvL3FrameType_DrawString:
    case KvL3FrameType_DrawImageString:
      Text<char>(type);
      return true;
    case KvL3FrameType_DrawString16:
    case KvL3FrameType_DrawImageString16:
      Text<XChar2b>(type);
      return true;
    // The ids are read and dropped; neither the pool nor the list gets anything from this frame.
    case KvL3FrameType_GlyphFileIds: {
      int32_t font = 0, file = 0;
      KvL3ReadGlyphFileIds(fInput, &font, &file, &err);
      KvError_Release(&err);
      return true;
    }
    case KvL3FrameType_GeneralFontData:
      GeneralFontData();
      return true;
    case KvL3FrameType_Glyph:
      Glyph();
      return true;
    // Frames that need no font or screen knowledge go into the list under their recorded type.
    default:
      // The replay of the list tells its message; the file's damage is told here.
      if (!KvPlay_IsKnownFrameType(type)) KvL3NoteUnknownFrame(fInput, type);
      list->AppendFrameFromL3(type, fInput, &err);
      KvError_Release(&err);
      return true;
  }
}

KSPlayL3Pipeline::KSPlayL3Pipeline(const Ptr<KSPlayL3Pipeline_Args>& args) {
  ConnectToDataSource(Ptr<AKSL3ActiveDataSourceWithThread>(new KSPlayL3PipelineFeeder(args)));
}

}  // namespace kestrel
