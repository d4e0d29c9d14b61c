// The capture engine: DoRecording turns a list of recording areas into a recording
// directory. Each frame it grabs every area into one of the area's two capture
// buffers, writes the difference to the previous frame into the current motion file,
// writes the pointer, writes a key file every key-frame interval, handles pauses and
// paces itself by a minimum pause, a maximum frame rate and a CPU share.
//
// The pause, resume and finish requests are plain flags; they reach the loop only
// from code that runs inside its GUI handler's UserPoll and UserDelay. X events are
// served once per frame (UserPoll); the select loop (terminal, sound pipes, RECORD
// pipe) during the pacing waits (UserDelay). Single-threaded.
//
// Recording IDs of area n: root window R = 2 + 4n, screen window W = R + 1, colormap
// M = R + 2, cursor U = R + 3, visual V = 2 + n, copy GC G = 2 + 2n, XOR GC X = G + 1.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/record.h>
#include <sys/time.h>

#include <memory>
#include <string>
#include <vector>

#include "Rec/caprec/KSCapRecCaptureBuffer.h"
#include "Rec/caprec/KSCapRecImageWriter.h"
#include "Rec/caprec/KSCapRecXRecord.h"
#include "Rec/caprec/KSLongControllingTask.h"
#include "base/KSLog.h"
#include "base/KSNonBlockingPipe.h"
#include "base/KSSelectLoop.h"
#include "base/KvError.h"
#include "recfile/KvRecDir.h"

struct KvL3OutFile_struct;

namespace kestrel {

class KSCapRecRecordingArea : public KSObject {
 public:
  KSCapRecRecordingArea(Display* display, int screen, XRectangle area)
      : fDisplay(display), fScreen(screen), fArea(area) {}
  std::string AsString() const override;
  Display* fDisplay;
  int fScreen;
  XRectangle fArea;
};

enum EImageWriter { eImageWriter_InStream = 0, eImageWriter_KsImgCompress = 1 };

enum ECaptureMode {
  eCaptureMode_Pixmap = 0,
  eCaptureMode_ShmPixmap = 1,
  eCaptureMode_PixmapWithShmImage = 2,
  eCaptureMode_OpenGL = 3
};

class KSCapRecRecorder : public KSLongControllingTask {
 public:
  // Maps a display's screen to the window whose contents are its picture.
  using FrameBufferWindowFn = std::function<Window(int screen)>;

  struct AreaData : KSObject {
    Ptr<KSCapRecRecordingArea> fArea;
    Window fFrameBufferWindow = 0;
    XWindowAttributes fAttributes{};
    uint16_t fDepth = 0;
    std::unique_ptr<KSCapRecCaptureBuffer> fBuffers[2];
    int fIndex = 0;
    uint32_t fRoot = 0, fWindow = 0, fColormap = 0, fCursor = 0, fVisual = 0, fCopyGC = 0, fXorGC = 0;
  };

  struct OutputFile {
    KSCapRecRecorder* fRecorder = nullptr;
    KvL3OutFile_struct* fFile = nullptr;
    std::string fName;
  };

  explicit KSCapRecRecorder(FrameBufferWindowFn frameBufferWindow);
  ~KSCapRecRecorder() override;

  // Notifications to the application; all do nothing here.
  virtual void IndicateFps(double) {}
  virtual void IndicateFrameCaptured() {}
  virtual void IndicatePausePing() {}
  virtual void IndicatePauseStarted() {}
  virtual void IndicateResumeAfterPause() {}
  virtual void IndicateErrorOnOpenFileForWriting(const std::string&, KvErrorRec*) {}
  virtual void IndicateErrorOnWritingFile(OutputFile*, KvErrorRec*) {}
  virtual void StartSoundRecording(KvError*) {}
  virtual void FinishSoundRecording(KvError*) {}
  virtual void PauseSoundRecording(struct timeval, KvError*) {}
  virtual void ResumeSoundRecordingAfterPause(struct timeval, KvError*) {}

  void AddRecordingArea(KSCapRecRecordingArea* area);
  std::string GetRecordingAreasAsString() const;
  void SetDebugSection(KSLogSection section) { fLog = section; }
  void SetImageWriter(EImageWriter kind);
  KSCapRecImageWriter* GetImageWriter() const { return fImageWriter.get(); }

  // Settings, written by the application before DoRecording.
  int fMinPauseMsec = 0;
  int fKeyFrameInterval = 200;
  double fMaxFps = 25.0;
  double fMaxCPU = 50.0;
  unsigned long fMaxInterceptWords = 1024;
  int fCaptureMode = eCaptureMode_ShmPixmap;
  bool fCompress = true;
  // zstd at its fastest level; KREL_GZIP names a gzip program instead.
  std::string fCompressMethod = "zstd";
  std::string fCompressProgram = "/usr/bin/zstd -1";
  bool fDebugAllX11 = false;
  int fWriteHints = 0;
  bool fClientSideXor = true;

  // Runs the whole recording into dir; returns when it is finished.
  void DoRecording(const std::string& dir, KvError* err);
  void PauseRecording(KvError* = nullptr) { fPauseRequested = true; }
  void ResumeRecording(KvError* = nullptr) { fPauseRequested = false; }
  void FinishRecording(KvError* = nullptr) {
    fFinishRequested = true;
    fPauseRequested = false;
  }
  bool IsPaused() const { return fPauseRequested; }
  bool IsFinishRequested() const { return fFinishRequested; }

  // The capture mode's manager, after the fallbacks for missing extensions.
  void CreateBufferManger();
  void CheckX11Extensions();
  XFixesCursorImage* CaptureCursor();
  KSCapRecCaptureBufferManager* GetBufferManager() const { return fBufferManager.get(); }
  const std::vector<Ptr<AreaData>>& GetAreas() const { return fAreas; }
  const KSCapRecRecordingState& GetRecordingState() const { return fRecordingState; }

  // Pacing: the earliest start of the next frame, given the end of this frame's work
  // (now) and the start of its work (reference).
  struct timeval NextFrameStart(struct timeval now, struct timeval reference) const;

  // RECORD interception (KSCapRecRecorderXRecord.cpp).
  void PrepareXRecordExt(KvError* err);
  void FinishXRecordExt(KvError* err);
  void XRecordData_Handler(const KSCapRec_RecordInterceptData& item, KvError* err);

 private:
  friend class KSCapRecRecorderFiles;
  // Recording files (KSCapRecRecorderFiles.cpp).
  OutputFile* OpenOutputFile(const std::string& name, KvError* err);
  void CloseOutputFile(OutputFile*& file, KvError* err);
  void WriteFileHeader(OutputFile* file, struct timeval h, KvError* err);
  bool WriteKeyFrame(int bufferIndex, struct timeval k, KvError* err);
  void WriteCursor(OutputFile* file, KvError* err);
  std::string FileName(KvRecDir_Kind kind, struct timeval id) const;
  void WriteEndMarker(KvError* err);
  static void WriteErrorCallback(struct KvL1OutFile_struct* file, void* userData, KvErrorRec* error,
                                 KvError* err);

  void GetDisplayAndRootWindowsWithTheirAttributes();
  void PrepareAndAllocateBuffers(KvError* err);
  void CopyScreenAreasToBuffers(int index, KvError* err);
  void GetCursorCoordinatesAndArea();
  void FreeCursorImage();
  void WaitUntil(struct timeval next, struct timeval* lastService);

  static void XRecordPipe_Handler(int fd, void* userData, KSInputHandler_struct* handler, KvError* err);

  FrameBufferWindowFn fFrameBufferWindowFn;
  std::vector<Ptr<AreaData>> fAreas;
  Ptr<AreaData> fCursorArea;
  int fPointerX = 0, fPointerY = 0;
  XFixesCursorImage* fCursorImage = nullptr;
  uint32_t fNextWindowId = 2, fNextVisualId = 2, fNextGCId = 2;
  std::unique_ptr<KSCapRecImageWriter> fImageWriter;
  std::string fOutputDir;
  KSLogSection fLog = nullptr;
  bool fFinishRequested = false;
  bool fPauseRequested = false;
  struct timeval fStartTime = {0, 0};
  Display* fDisplay = nullptr;
  std::unique_ptr<KSCapRecCaptureBufferManager> fBufferManager;
  bool fHaveShm = false, fHaveRecord = false, fHaveXFixes = false, fHaveGLX = false;
  int fXFixesMajor = 0;
  XRecordContext fRecordContext = 0;
  KSNonBlockingPipe fRecordPipe = nullptr;
  KSInputHandler_struct* fRecordHandler = nullptr;
  OutputFile* fMotionFile = nullptr;
  KSCapRecRecordingState fRecordingState;
};

}  // namespace kestrel
