/*
 * Intercepts X requests through the RECORD extension, so that cursors hidden or shown through
 * XFIXES reach the motion file and the recording state. PrepareXRecordExt creates the context and
 * forks; the child blocks in XRecordEnableContext while XRecordInterceptor turns each item into a
 * pipe frame. In the parent, XRecordPipe_Handler takes the frames apart and XRecordData_Handler
 * acts on them. Both processes run this code, so the writing and the reading method must agree on
 * field order and sizes. FinishXRecordExt disables the context, which ends the child's blocking
 * call, and then closes the parent's end.
 */
#include "Rec/caprec/KSCapRecXRecord.h"

#include <X11/Xproto.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Rec/caprec/KSCapRecChild.h"
#include "Rec/caprec/KSCapRecRecorder.h"
#include "base/KSLog.h"
#include "base/KvChildManager.h"
#include "recfile/KvL3Write.h"

namespace kestrel {

namespace {

// The fixed part of an item on the pipe.
struct WireItem {
  uint64_t idBase;
  uint64_t serverTime;
  uint64_t clientSeq;
  int32_t category;
  int32_t clientSwapped;
  uint64_t unused;  // the sender's data address once; means nothing to the reader
  uint64_t dataLength;
};
// 3 * 8 + 2 * 4 + 2 * 8 = 48: the struct has no padding, so it can be sent and read as raw bytes.
static_assert(sizeof(WireItem) == 48);

// Written ahead of the item and consumed by XRecordPipe_Handler, not by ReadFromNonBlockingPipe.
constexpr uint32_t kFrameTypeItem = 0;
// Far above what one request can hold (the recorder keeps 1024 words): a larger count is
// a broken frame, not an allocation to make.
constexpr uint64_t kMaxWireWords = uint64_t(1) << 22;

constexpr int kXFixesHideCursor = 29;
constexpr int kXFixesShowCursor = 30;

}  // namespace

KSCapRec_RecordInterceptData::KSCapRec_RecordInterceptData(const XRecordInterceptData* d, unsigned long maxWords,
                                                           struct timeval received)
    : fIdBase(d->id_base),
      fServerTime(d->server_time),
      fClientSeq(d->client_seq),
      fCategory(d->category),
      fClientSwapped(d->client_swapped),
      fDataLength(d->data_len),
      fReceived(received) {
  // Lengths count 4-byte words. With maxWords 1024, an item of 2000 words stores 1024 and still
  // reports 2000 in fDataLength.
  unsigned long n = d->data_len < maxWords ? d->data_len : maxWords;
  if (!d->data) n = 0;
  fData.resize(n);
  if (n) memcpy(fData.data(), d->data, n * 4);
}

void KSCapRec_RecordInterceptData::WriteToNonBlockingPipe(KSNonBlockingPipe pipe, KvError* err) const {
  WireItem w{fIdBase, fServerTime, fClientSeq, fCategory, fClientSwapped, 0, fDataLength};
  // Sent apart from fDataLength, which may be larger after truncation; the reader needs the count
  // of words that really follow.
  uint64_t stored = fData.size();
  int64_t times[2] = {int64_t(fReceived.tv_sec), int64_t(fReceived.tv_usec)};
  KSNonBlockingPipe_StartFrame(pipe, err);
  KSNonBlockingPipe_Enqueue(pipe, &kFrameTypeItem, 4, err);
  KSNonBlockingPipe_Enqueue(pipe, &w, sizeof w, err);
  KSNonBlockingPipe_Enqueue(pipe, &stored, 8, err);
  KSNonBlockingPipe_Enqueue(pipe, times, sizeof times, err);
  // With three stored words the frame holds 4 + 48 + 8 + 16 + 12 = 88 bytes.
  if (stored) KSNonBlockingPipe_Enqueue(pipe, fData.data(), stored * 4, err);
  KSNonBlockingPipe_EndFrame(pipe, err);
}

bool KSCapRec_RecordInterceptData::ReadFromNonBlockingPipe(KSNonBlockingPipe pipe, KvError* err) {
  WireItem w{};
  uint64_t stored = 0;
  int64_t times[2] = {0, 0};
  // The stored count is checked before it sizes the vector. On false the item may be half filled,
  // and the caller drops it.
  if (!KSNonBlockingPipe_Read(pipe, &w, sizeof w, err) || !KSNonBlockingPipe_Read(pipe, &stored, 8, err) ||
      !KSNonBlockingPipe_Read(pipe, times, sizeof times, err) || stored > kMaxWireWords)
    return false;
  fIdBase = w.idBase;
  fServerTime = w.serverTime;
  fClientSeq = w.clientSeq;
  fCategory = w.category;
  fClientSwapped = w.clientSwapped;
  fDataLength = w.dataLength;
  fReceived.tv_sec = times[0];
  fReceived.tv_usec = times[1];
  fData.assign(stored, 0);
  if (stored == 0) return true;
  // The last word apart: a frame that ends early has nothing left for it.
  if (stored > 1 && !KSNonBlockingPipe_Read(pipe, fData.data(), (stored - 1) * 4, err)) return false;
  // For three stored words the read above takes 8 bytes and this one the last 4; for a single word
  // only this read runs.
  return KSNonBlockingPipe_Read(pipe, &fData[stored - 1], 4, err) == 1;
}

void KSCapRec_RecordInterceptData::WriteToL3File(KvL3OutFile_struct* file, KvError* err) const {
  XRecordInterceptData d{};
  d.id_base = fIdBase;
  d.server_time = fServerTime;
  d.client_seq = fClientSeq;
  d.category = fCategory;
  d.client_swapped = fClientSwapped;
  // Borrows the vector's memory, so the struct is valid only while this item lives. The cast is
  // needed because Xlib declares the field non-const.
  d.data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(fData.data()));
  d.data_len = fDataLength;
  KvL3WriteXRecordInterceptData(file, &d, fData.size(), fReceived.tv_sec, fReceived.tv_usec, err);
}

int KSCapRec_RecordInterceptData::XFixesCursorRequest(int xfixesMajor, uint32_t* window) const {
  // The opcode bytes and the window field: the first two words.
  if (fData.size() < 2) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(fData.data());
  // An X request starts with its major opcode, minor opcode and a two-byte length; the window
  // follows at byte 4. Single bytes need no swapping, so the opcodes can be tested first.
  if (bytes[0] != xfixesMajor || (bytes[1] != kXFixesHideCursor && bytes[1] != kXFixesShowCursor)) return 0;
  unsigned char w[4];
  memcpy(w, bytes + 4, 4);
  // Reverses the four bytes. From a big-endian client on a little-endian host, 00 40 00 01 becomes
  // 01 00 40 00, which reads as 0x00400001.
  if (fClientSwapped) {
    std::swap(w[0], w[3]);
    std::swap(w[1], w[2]);
  }
  memcpy(window, w, 4);
  return bytes[1];
}

// ---- in the recorder ----

namespace {

struct InterceptorClosure {
  KSNonBlockingPipe pipe;
  unsigned long maxWords;
};

// Runs in the interception process.
void XRecordInterceptor(XPointer closure, XRecordInterceptData* data) {
  auto* c = reinterpret_cast<InterceptorClosure*>(closure);
  KvError err = nullptr;
  KSCapRec_RecordInterceptData item(data, c->maxWords, KvTimeRecorderNow());
  item.WriteToNonBlockingPipe(c->pipe, &err);
  // Only tries to send, so a slow reader does not hold up the interception; what remains goes out
  // with a later flush.
  KSNonBlockingPipe_TryFlush(c->pipe, &err);
  KvError_Release(&err);
  // RECORD leaves freeing the data to the callback. The item holds its own copy of the words.
  XRecordFreeData(data);
}

}  // namespace

void KSCapRecRecorder::PrepareXRecordExt(KvError* err) {
  // Without the debug switch only XFIXES requests are of interest, so a server lacking that
  // extension needs no interception process.
  if (!fHaveRecord || (!fDebugAllX11 && !fHaveXFixes)) return;
  XRecordRange* range = XRecordAllocRange();
  if (!range) return;
  if (fDebugAllX11) {
    range->core_requests = {0, 255};
    range->core_replies = {0, 255};
    range->ext_requests = {{128, 255}, {0, 65535}};
    range->ext_replies = {{128, 255}, {0, 65535}};
    // Event codes start at 2, since 0 and 1 mark errors and replies in the X protocol.
    range->delivered_events = {2, 255};
    range->device_events = {2, 255};
    range->errors = {0, 255};
    range->client_started = True;
    range->client_died = True;
  } else {
    range->ext_requests.ext_major = {static_cast<unsigned char>(fXFixesMajor),
                                     static_cast<unsigned char>(fXFixesMajor)};
    // The range includes both ends, so it covers exactly these two requests because their codes
    // are adjacent.
    range->ext_requests.ext_minor = {kXFixesHideCursor, kXFixesShowCursor};
  }
  XRecordClientSpec clients = XRecordAllClients;
  fRecordContext = XRecordCreateContext(
      fDisplay, XRecordFromServerTime | XRecordFromClientTime | XRecordFromClientSequence, &clients, 1, &range, 1);
  XFree(range);
  // The server must have processed the creation before the child names this context on another
  // connection.
  XSync(fDisplay, False);
  if (!fRecordContext) return;

  fRecordPipe = KSNonBlockingPipe_OpenPipe(err);
  if (!fRecordPipe) return;
  const std::string displayName = DisplayString(fDisplay);
  // Forked, not started with KvChildManager_Spawn: the child reads the RECORD data with
  // this process's code and never execs.
  pid_t pid = KSCapRec_ForkChild("xrecord-processor");
  if (pid == 0) {
    KvError childErr = nullptr;
    KSLog_IndicateForkAndBeingChild(&childErr);
    KSIOHandler_InitInForkedProcess(&childErr);
    // The parent's connection is not this process's to use.
    close(ConnectionNumber(fDisplay));
    Display* own = XOpenDisplay(displayName.c_str());
    if (own) {
      KSNonBlockingPipe_IAmTheWriter(fRecordPipe, &childErr);
      KSLOG_ENTRY(fLog, "KSCapRecRecorder", "before XRecordEnableContext\n");
      InterceptorClosure closure{fRecordPipe, fMaxInterceptWords};
      // Blocks until the parent disables the context. The closure can therefore live on this stack
      // frame.
      XRecordEnableContext(own, fRecordContext, XRecordInterceptor, reinterpret_cast<XPointer>(&closure));
      KSNonBlockingPipe_FlushTimedRel(fRecordPipe, KvTimeDiffSecs(1), &childErr);
      KSLOG_ENTRY(fLog, "KSCapRecRecorder", "after XRecordEnableContext\n");
      XCloseDisplay(own);
    }
    // Skips the exit handlers and stdio buffers inherited from the parent, which would otherwise
    // run or be written twice.
    _exit(0);
  }
  if (pid < 0) {
    fprintf(stderr, "fork of the RECORD interception process failed; hidden cursors are not recorded.\n");
    KSNonBlockingPipe_Close(fRecordPipe, err);
    fRecordPipe = nullptr;
    return;
  }
  KSNonBlockingPipe_IAmTheReader(fRecordPipe, err);
  fRecordHandler = KSIOHandler_RegisterInputHandler(KSNonBlockingPipe_GetReadFiledescriptor(fRecordPipe),
                                                    XRecordPipe_Handler, this, err);
  KvChildManager_GetChildHandle(pid, err);
}

void KSCapRecRecorder::XRecordPipe_Handler(int, void* userData, KSInputHandler_struct* handler, KvError* err) {
  auto* self = static_cast<KSCapRecRecorder*>(userData);
  // One wake-up can bring several frames, so the loop goes on until no whole frame is left.
  for (;;) {
    int status = KSNonBlockingPipe_TryGetFrame(self->fRecordPipe, err);
    if (status != KSNonBlockingPipe_HaveFrame) {
      // The interception process has gone: nothing more will come.
      if (status != KSNonBlockingPipe_NoFrameYet) {
        KSIOHandler_DeregisterInputHandler(handler);
        // Cleared so that FinishXRecordExt does not deregister the same handler again.
        self->fRecordHandler = nullptr;
      }
      return;
    }
    uint32_t type = 0;
    KSNonBlockingPipe_Read(self->fRecordPipe, &type, 4, err);
    if (type != kFrameTypeItem) {
      fprintf(stderr, "Error: KSCapRecRecorder::XRecordPipe_Handler received illegal frametype %u\n", type);
      KSLOG_ENTRY(self->fLog, "KSCapRecRecorder", "illegal frametype %u on pipe %p\n", type,
                  static_cast<void*>(self->fRecordPipe));
    } else {
      KSCapRec_RecordInterceptData item;
      if (item.ReadFromNonBlockingPipe(self->fRecordPipe, err)) self->XRecordData_Handler(item, err);
    }
    // Also reached for an unknown type or a broken item, so that one bad frame does not block
    // those behind it.
    KSNonBlockingPipe_FinishFrame(self->fRecordPipe, err);
  }
}

void KSCapRecRecorder::XRecordData_Handler(const KSCapRec_RecordInterceptData& item, KvError* err) {
  if (item.fCategory != XRecordFromClient) return;
  uint32_t window = 0;
  int request = fHaveXFixes ? item.XFixesCursorRequest(fXFixesMajor, &window) : 0;
  if (request) {
    fprintf(stderr, "%s window = %u\n",
            request == kXFixesHideCursor ? "XFixesHideCursor Received:" : "XFixesShowCursor Received:", window);
    fflush(stderr);
    // The request names the window by the id in fFrameBufferWindow, whereas the file and the
    // recording state use the area's fWindow. Requests for windows outside the recorded areas are
    // ignored.
    uint32_t w = 0;
    for (Ptr<AreaData>& a : fAreas)
      if (a->fFrameBufferWindow == window) {
        w = a->fWindow;
        break;
      }
    if (!w) return;
    if (request == kXFixesHideCursor) {
      if (fMotionFile) KvL3WriteXFixesHideCursor(fMotionFile->fFile, w, err);
      // Updated even when no motion file is open, so the hidden state is known for later key
      // files.
      fRecordingState.IndicateXFixesHideCursor(w);
    } else {
      if (fMotionFile) KvL3WriteXFixesShowCursor(fMotionFile->fFile, w, err);
      fRecordingState.IndicateXFixesShowCursor(w);
    }
    return;
  }
  if (fDebugAllX11 && fMotionFile) item.WriteToL3File(fMotionFile->fFile, err);
}

void KSCapRecRecorder::FinishXRecordExt(KvError* err) {
  if (!fRecordContext) return;
  // Must come before the pipe is closed: this lets the child's XRecordEnableContext return, and
  // the XSync below makes sure the server has handled it.
  XRecordDisableContext(fDisplay, fRecordContext);
  XRecordFreeContext(fDisplay, fRecordContext);
  XSync(fDisplay, False);
  fRecordContext = 0;
  // The handler goes before the pipe, whose read descriptor it watches. It is already null if the
  // child ended first.
  if (fRecordHandler) KSIOHandler_DeregisterInputHandler(fRecordHandler);
  fRecordHandler = nullptr;
  KSNonBlockingPipe_Close(fRecordPipe, err);
  fRecordPipe = nullptr;
}

}  // namespace kestrel
