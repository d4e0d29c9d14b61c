/*
 * Runs a recording from the first grab to the end marker. DoRecording settles the display, the ids
 * and the capture mode, gives each area two buffers, and then loops: key frame when due, pause if
 * requested, grab, XOR with the previous grab, write, wait. The two buffers swap roles after each
 * frame, so every picture written in the loop is a difference to the one before. Finish and pause
 * requests are flags that the loop looks at between steps, while fGUIHandler is given time through
 * its poll and delay calls.
 */
#include "Rec/caprec/KSCapRecRecorder.h"

#include <X11/extensions/XShm.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Rec/caprec/KSCapRecOpenGL.h"
#include "recfile/KvL3Write.h"

namespace kestrel {

std::string KSCapRecRecordingArea::AsString() const {
  std::ostringstream s;
  s << "x=" << fArea.x << ", y=" << fArea.y << ", width=" << fArea.width << ", height=" << fArea.height
    << ", screen-num=" << fScreen;
  return s.str();
}

KSCapRecRecorder::KSCapRecRecorder(FrameBufferWindowFn frameBufferWindow)
    : fFrameBufferWindowFn(std::move(frameBufferWindow)),
      fImageWriter(new KSCapRecImageWriter_KsImgCompress(&fOutputDir)) {
  // An unset or empty KREL_GZIP leaves the compression settings as they are; otherwise its text
  // becomes the program to run.
  if (const char* gzip = getenv("KREL_GZIP"); gzip && *gzip) {
    fCompressMethod = "gzip";
    fCompressProgram = gzip;
  }
}

KSCapRecRecorder::~KSCapRecRecorder() {
  FreeCursorImage();
  // The buffers need the manager's screens (their GCs) while they go.
  fAreas.clear();
  // The pointer to the area under the cursor must not outlast the list it was taken from.
  fCursorArea = nullptr;
}

// Only the area is noted here. Its window, ids and buffers are filled in when DoRecording starts.
void KSCapRecRecorder::AddRecordingArea(KSCapRecRecordingArea* area) {
  Ptr<AreaData> data(new AreaData);
  data->fArea = area;
  fAreas.push_back(data);
}

std::string KSCapRecRecorder::GetRecordingAreasAsString() const {
  std::string s;
  for (const Ptr<AreaData>& a : fAreas) s += a->fArea->AsString() + "\n";
  return s;
}

// Any other kind leaves no writer at all. Both writers get the address of fOutputDir rather than
// its text, so the directory DoRecording sets later reaches them.
void KSCapRecRecorder::SetImageWriter(EImageWriter kind) {
  fImageWriter.reset();
  if (kind == eImageWriter_InStream)
    fImageWriter.reset(new KSCapRecImageWriter_InStream(&fOutputDir));
  else if (kind == eImageWriter_KsImgCompress)
    fImageWriter.reset(new KSCapRecImageWriter_KsImgCompress(&fOutputDir));
}

void KSCapRecRecorder::CheckX11Extensions() {
  int a = 0, b = 0;
  fHaveShm = XShmQueryExtension(fDisplay);
  // b is passed twice as a sink for numbers nobody reads; only the XFIXES major opcode is kept.
  fHaveRecord = XQueryExtension(fDisplay, "RECORD", &a, &b, &b);
  fHaveXFixes = XQueryExtension(fDisplay, "XFIXES", &fXFixesMajor, &a, &b);
  fHaveGLX = XQueryExtension(fDisplay, "GLX", &a, &b, &b);
}

void KSCapRecRecorder::CreateBufferManger() {
  int mode = fCaptureMode;
  // The order of the two tests lets the fallbacks chain: OpenGL without GLX becomes the shared
  // pixmap mode, which without shared memory becomes the plain pixmap mode. mode is a local copy,
  // so the configured fCaptureMode stays untouched.
  if (mode == eCaptureMode_OpenGL && !fHaveGLX) mode = eCaptureMode_ShmPixmap;
  if ((mode == eCaptureMode_ShmPixmap || mode == eCaptureMode_PixmapWithShmImage) && !fHaveShm)
    mode = eCaptureMode_Pixmap;
  // The manager gets a function and not the pointer, so a writer replaced later by SetImageWriter
  // is found at the next call.
  auto writer = [this] { return fImageWriter.get(); };
  switch (mode) {
    case eCaptureMode_Pixmap:
      fBufferManager.reset(new KSCapRecCaptureBufferManager_Pixmap(writer, fDisplay));
      break;
    case eCaptureMode_ShmPixmap:
      fBufferManager.reset(new KSCapRecCaptureBufferManager_ShmPixmap(
          writer, fDisplay, KSCapRecCaptureBufferManager_ShmPixmap::eShmMode_SharedPixmaps));
      break;
    case eCaptureMode_PixmapWithShmImage:
      fBufferManager.reset(new KSCapRecCaptureBufferManager_ShmPixmap(
          writer, fDisplay, KSCapRecCaptureBufferManager_ShmPixmap::eShmMode_PixmapWithShmImage));
      break;
    case eCaptureMode_OpenGL:
      fBufferManager.reset(new KSCapRecCaptureBufferManager_OpenGL(writer, fDisplay));
      break;
    default:
      fBufferManager.reset();
  }
}

// The first area decides the display, and areas on another display are dropped from fAreas for
// good. Ids are handed out in blocks: the first area gets window ids 2 to 5, visual 2 and GCs 2
// and 3, the second gets 6 to 9, 3, and 4 and 5. fIndex counts only the areas kept, so it has no
// gaps.
void KSCapRecRecorder::GetDisplayAndRootWindowsWithTheirAttributes() {
  std::vector<Ptr<AreaData>> kept;
  for (Ptr<AreaData>& a : fAreas) {
    if (!fDisplay) fDisplay = a->fArea->fDisplay;
    if (a->fArea->fDisplay != fDisplay) {
      fprintf(stderr, "internal error: Attempt to do multidisplay recording.\n");
      continue;
    }
    a->fFrameBufferWindow = fFrameBufferWindowFn(a->fArea->fScreen);
    XGetWindowAttributes(fDisplay, a->fFrameBufferWindow, &a->fAttributes);
    a->fDepth = uint16_t(a->fAttributes.depth);
    a->fIndex = int(kept.size());
    a->fRoot = fNextWindowId;
    a->fWindow = a->fRoot + 1;
    a->fColormap = a->fRoot + 2;
    a->fCursor = a->fRoot + 3;
    fNextWindowId += 4;
    a->fVisual = fNextVisualId++;
    a->fCopyGC = fNextGCId;
    a->fXorGC = fNextGCId + 1;
    fNextGCId += 2;
    kept.push_back(a);
  }
  fAreas = kept;
}

void KSCapRecRecorder::PrepareAndAllocateBuffers(KvError* err) {
  if (!fBufferManager) return;
  for (Ptr<AreaData>& a : fAreas) {
    const XRectangle& r = a->fArea->fArea;
    auto* screen = fBufferManager->MakeScreen(a->fArea->fScreen, a->fFrameBufferWindow, err);
    // Two buffers per area, one for the previous picture and one for the next grab.
    auto* handle = fBufferManager->PreallocateBuffers(screen, 2, r.width, r.height, a->fDepth, err);
    for (auto& buffer : a->fBuffers)
      buffer.reset(fBufferManager->CreateBuffer(handle, r.width, r.height, a->fDepth, err));
  }
}

void KSCapRecRecorder::CopyScreenAreasToBuffers(int index, KvError* err) {
  for (Ptr<AreaData>& a : fAreas)
    if (a->fBuffers[index]) a->fBuffers[index]->CopyScreenAreaToBuffer(a->fArea->fArea, err);
}

// Setting the pointer to null makes repeated calls harmless, which the frame loop, CaptureCursor
// and the destructor rely on.
void KSCapRecRecorder::FreeCursorImage() {
  if (fCursorImage) XFree(fCursorImage);
  fCursorImage = nullptr;
}

void KSCapRecRecorder::GetCursorCoordinatesAndArea() {
  fCursorArea = nullptr;
  for (Ptr<AreaData>& a : fAreas) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // XQueryPointer returns False when the pointer is on another screen. The root test also
    // demands that the frame-buffer window is itself the root, and the first area that passes
    // wins.
    if (XQueryPointer(fDisplay, a->fFrameBufferWindow, &root, &child, &rx, &ry, &wx, &wy, &mask) &&
        root == a->fFrameBufferWindow) {
      fCursorArea = a;
      fPointerX = rx;
      fPointerY = ry;
      break;
    }
  }
  if (!fCursorArea || !fHaveXFixes) return;
  // The assignment does not free an earlier image, so FreeCursorImage has to run before.
  fCursorImage = XFixesGetCursorImage(fDisplay);
  // XFIXES reports where the cursor was last drawn; trust the pointer query when the
  // two disagree grossly.
  if (fCursorImage && (abs(fCursorImage->x - fPointerX) > 100 || abs(fCursorImage->y - fPointerY) > 100)) {
    fCursorImage->x = short(fPointerX);
    fCursorImage->y = short(fPointerY);
  }
}

XFixesCursorImage* KSCapRecRecorder::CaptureCursor() {
  FreeCursorImage();
  GetCursorCoordinatesAndArea();
  return fCursorImage;
}

// Gives the latest of three times. With a pause of 10 ms, 25 fps, 60 % CPU and 30 ms of work since
// reference, they are 40, 40 and 30 + 30 * 0.4 = 42 ms after reference, so the frame starts at 42.
// fMaxFps must not be 0.
struct timeval KSCapRecRecorder::NextFrameStart(struct timeval now, struct timeval reference) const {
  struct timeval next = KvTimeAdd(now, KvTimeDiffMsecs(fMinPauseMsec));
  struct timeval byRate = KvTimeAdd(reference, KvTimeDiffSecsDouble(1.0 / fMaxFps));
  if (KvTimeCompare(byRate, next) > 0) next = byRate;
  timediff work = KvTimeDiff(now, reference);
  struct timeval byCpu = KvTimeAdd(now, KvTimeMul(work, 1.0 - fMaxCPU / 100.0));
  if (KvTimeCompare(byCpu, next) > 0) next = byCpu;
  return next;
}

void KSCapRecRecorder::WaitUntil(struct timeval next, struct timeval* lastService) {
  bool first = true;
  for (;;) {
    struct timeval now = KvTimeRecorderNow();
    timediff remaining = KvTimeDiff(next, now);
    if (KvTimeCompareDiff(remaining, KvTimeDiffZero()) > 0) {
      // The delay may end before its time, so the loop reads the clock again and waits for what is
      // left.
      fGUIHandler->UserDelay(remaining);
      *lastService = KvTimeRecorderNow();
      first = false;
      continue;
    }
    // A frame that needs no wait must still let the select loop run now and then.
    if (first && KvTimeCompareDiff(KvTimeDiff(now, *lastService), KvTimeDiffMsecs(10)) > 0) {
      fGUIHandler->UserDelay(KvTimeDiffZero());
      *lastService = KvTimeRecorderNow();
    }
    return;
  }
}

void KSCapRecRecorder::DoRecording(const std::string& dir, KvError* err) {
  fFinishRequested = false;
  fPauseRequested = false;
  fOutputDir = dir;
  fDisplay = nullptr;
  // Ids start over with each recording; 2 is the first one given out.
  fNextWindowId = fNextVisualId = fNextGCId = 2;
  fRecordingState.Reset();
  if (fAreas.empty()) return;

  // A directory that already exists is fine. Other failures are only logged here.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    KSLOG_ENTRY(fLog, "KSCapRecRecorder", "mkdir %s: errno %d\n", dir.c_str(), errno);
  fMotionFile = nullptr;
  // This has to come first, as it sets fDisplay, which the extension check needs; the extension
  // flags in turn steer the choice of the buffer manager.
  GetDisplayAndRootWindowsWithTheirAttributes();
  CheckX11Extensions();

  fStartTime = KvTimeRecorderNow();
  StartSoundRecording(err);
  CreateBufferManger();
  PrepareAndAllocateBuffers(err);
  PrepareXRecordExt(err);
  // Buffer 0 is the "previous" picture of the first frame, so it must be filled before the loop;
  // the first key frame is written from it.
  CopyScreenAreasToBuffers(0, err);
  XSync(fDisplay, False);

  const struct timeval t0 = KvTimeRecorderNow();
  struct timeval frameTime = t0, reference = t0, lastService = t0;
  timediff previousFrame = KvTimeDiffZero();
  long frame = 0;
  int grabInto = 1, previous = 0;
  OutputFile* timewarpFile = nullptr;
  const timediff tenMsecs = KvTimeDiffMsecs(10);

  while (!fFinishRequested) {
    // previousFrame includes the wait, so after a frame of 10 ms or less this poll is left out.
    if (KvTimeCompareDiff(previousFrame, tenMsecs) > 0) fGUIHandler->UserPoll();
    FreeCursorImage();
    // Frame 0 always passes, so a motion file is open before anything below writes to it.
    if (frame % fKeyFrameInterval == 0) {
      const struct timeval k = frameTime;
      WriteKeyFrame(previous, k, err);
      if (fFinishRequested) break;
      if (fMotionFile) {
        // The old file is told the time k that also names the new file, so this must come before
        // its end mark and before the new file is opened.
        KvL3WriteWillSwitchToFile(fMotionFile->fFile, &k, err);
        KvL3WriteEndOfFile(fMotionFile->fFile, err);
        CloseOutputFile(fMotionFile, err);
      }
      fMotionFile = OpenOutputFile(FileName(KvRecDir_Mot, k), err);
      if (!fMotionFile) break;
      WriteFileHeader(fMotionFile, k, err);
      KvL3WriteStartGraphic(fMotionFile->fFile, err);
      KvL3WriteInitTimeSync(fMotionFile->fFile, &k, err);
    }

    if (fPauseRequested) {
      const struct timeval p0 = KvTimeRecorderNow();
      PauseSoundRecording(p0, err);
      IndicatePauseStarted();
      while (fPauseRequested) {
        IndicatePausePing();
        fGUIHandler->UserDelay(KvTimeDiffMsecs(50));
        fGUIHandler->UserPoll();
      }
      const struct timeval p1 = KvTimeRecorderNow();
      // If the pause ends because the recording does, the sound is not resumed, but the timewarp
      // is still written. Moving reference to p1 keeps the paused time out of the next frame's
      // rate and CPU reckoning.
      if (!fFinishRequested) {
        ResumeSoundRecordingAfterPause(p1, err);
        IndicateResumeAfterPause();
        reference = p1;
      }
      KvL3WriteTimewarp(fMotionFile->fFile, &p0, &p1, err);
      // This file is made at the first pause, so a recording without one has none. It repeats the
      // timewarps of all motion files under the start time t0.
      if (!timewarpFile) {
        timewarpFile = OpenOutputFile(FileName(KvRecDir_TimeWarp, t0), err);
        if (timewarpFile) WriteFileHeader(timewarpFile, t0, err);
      }
      if (timewarpFile) KvL3WriteTimewarp(timewarpFile->fFile, &p0, &p1, err);
    }
    if (fFinishRequested) break;

    CopyScreenAreasToBuffers(grabInto, err);
    // The pointer query is also the round trip after which shared buffers show the grab.
    GetCursorCoordinatesAndArea();
    frameTime = KvTimeRecorderNow();
    // Here the older buffer itself becomes the difference and loses its picture. That does no
    // harm, because after the swap it is the next one to be grabbed into. With fClientSideXor both
    // buffers go to the writer instead.
    if (!fClientSideXor)
      for (Ptr<AreaData>& a : fAreas)
        if (a->fBuffers[previous]) a->fBuffers[previous]->XorBufferToThisBuffer(a->fBuffers[grabInto].get(), err);
    KvL3WriteTimeSync(fMotionFile->fFile, &frameTime, err);
    WriteCursor(fMotionFile, err);
    for (Ptr<AreaData>& a : fAreas) {
      const XRectangle& r = a->fArea->fArea;
      KSCapRecCaptureBuffer* old = a->fBuffers[previous].get();
      if (!r.width || !r.height || !old) continue;
      if (fClientSideXor)
        old->WriteBufferXorResultToFile(fMotionFile->fFile, a->fBuffers[grabInto].get(), a->fVisual, a->fWindow,
                                        a->fXorGC, 0, 0, fWriteHints, err);
      else
        old->WriteBufferToFile(fMotionFile->fFile, a->fVisual, a->fWindow, a->fXorGC, 0, 0, fWriteHints, err);
    }
    KvL3WriteFlush(fMotionFile->fFile, err);
    IndicateFrameCaptured();

    WaitUntil(NextFrameStart(KvTimeRecorderNow(), reference), &lastService);
    const struct timeval frameEnd = KvTimeRecorderNow();
    previousFrame = KvTimeDiff(frameEnd, reference);
    // The rate counts work and waiting together, so 40 ms shows as 25 fps; the test avoids
    // dividing by zero.
    double secs = KvTimeDiffToSecsDouble(previousFrame);
    IndicateFps(secs > 0 ? 1.0 / secs : 0.0);
    reference = frameEnd;
    if (fFinishRequested) break;
    ++frame;
    // Frame 0 grabs into buffer 1 against 0, frame 1 into 0 against 1, and so on.
    std::swap(grabInto, previous);
  }

  FreeCursorImage();
  // Null when the file could not be opened, which also ends the loop.
  if (fMotionFile) {
    KvL3WriteDeleteAllObjects(fMotionFile->fFile, err);
    KvL3WriteEndOfFile(fMotionFile->fFile, err);
    CloseOutputFile(fMotionFile, err);
  }
  if (timewarpFile) {
    KvL3WriteEndOfFile(timewarpFile->fFile, err);
    CloseOutputFile(timewarpFile, err);
  }
  FinishSoundRecording(err);
  FinishXRecordExt(err);
  // The marker comes last, after the motion and timewarp files are closed and the sound recording
  // is finished.
  WriteEndMarker(err);
}

}  // namespace kestrel
