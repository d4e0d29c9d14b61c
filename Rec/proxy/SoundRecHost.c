/* The sound-recorder link's host hooks on the server's descriptor watches. */
#include "Rec/proxy/SoundRecHost.h"

#include <stdlib.h>

#include "Rec/proxy/Handlers.h"

/* One watch: the server calls back with it, and it calls the link's handler. */
typedef struct SoundRecWatch_struct {
  /* Stored by AddWatch for the watch's owner; Ready and RemoveWatch work without it. */
  KSSoundRec_Recording_struct* recording;
  int fd;
  KSSoundRec_WatchHandler handler;
  void* handler_data;
  xnestFdHandler* server_handler;
  /* Nonzero for an output watch. RemoveWatch picks the matching removal call by it. */
  int output;
} SoundRecWatch;

static KSSoundRec_RecProcessCommConfig* gComm = NULL;
/* Read only by the log line in KSSoundRecInDDX_IndicateSoundRecordingFinished; setting it stops no
   recording. */
static int gShuttingDown = 0;
static int gRunning = 0; /* recordings started and not yet finished */

/* Turns the server's callback into the link's. The handler may remove its own watch, which frees
   w, so nothing may touch w after the call. */
static void Ready(int fd, void* data, xnestFdHandler* handler) {
  SoundRecWatch* w = data;
  (void)fd, (void)handler;
  w->handler(w->fd, w->handler_data);
}

/* The watch is allocated first because the server's registration takes it as callback data. NULL
   means that memory was short or that the server gave no handler. */
static void* AddWatch(KSSoundRec_Recording_struct* rec, int fd, KSSoundRec_WatchHandler handler,
                      void* handler_data, int output) {
  KvError err = NULL;
  SoundRecWatch* w = calloc(1, sizeof *w);
  if (!w) return NULL;
  w->recording = rec;
  w->fd = fd;
  w->handler = handler;
  w->handler_data = handler_data;
  w->output = output;
  w->server_handler = output ? xnestAddOutput(fd, Ready, w, &err) : xnestAddInput(fd, Ready, w, &err);
  KSLog_ReportAndReleaseError(KSSoundRec_LogSect, "KSSoundRecInDDX: watch", &err);
  if (!w->server_handler) {
    free(w);
    return NULL;
  }
  return w;
}

static void* AddInput(KSSoundRec_Recording_struct* rec, int fd, KSSoundRec_WatchHandler handler,
                      void* handler_data, void* host_data) {
  (void)host_data;
  ++gRunning;
  return AddWatch(rec, fd, handler, handler_data, 0);
}
static void* AddOutput(KSSoundRec_Recording_struct* rec, int fd, KSSoundRec_WatchHandler handler,
                       void* handler_data, void* host_data) {
  (void)host_data;
  return AddWatch(rec, fd, handler, handler_data, 1);
}

/* The server unlinks its handler lazily, so this is safe inside the handler itself. */
static void RemoveWatch(void* handle, void* host_data) {
  SoundRecWatch* w = handle;
  (void)host_data;
  if (!w) return;
  if (w->output) {
    xnestRemoveOutput(w->server_handler);
  } else {
    xnestRemoveInput(w->server_handler);
    --gRunning;
  }
  /* Freed only after the server's handler is removed, since that handler holds w as its data. */
  free(w);
}

void KSSoundRecInDDX_Init(KvError* err) {
  /* While the table exists a further call does nothing; if its creation failed, a later call tries
     again. */
  if (gComm) return;
  KSSoundRec_Init(err);
  gComm = KSSoundRec_RecProcessCommConfig_Create(err);
  if (gComm)
    KSSoundRec_MainProc_Set_AllThroughNonBlockingPipe(gComm, AddInput, RemoveWatch, AddOutput, RemoveWatch,
                                                      NULL);
}

KSSoundRec_RecProcessCommConfig* KSSoundRecInDDX_GetRecProcessCommConfig(void) { return gComm; }

void KSSoundRecInDDX_Indicate_XServerIsShuttingDown(void) { gShuttingDown = 1; }

/* Leaves gRunning alone: the count falls in RemoveWatch, when the input watch goes. */
void KSSoundRecInDDX_IndicateSoundRecordingFinished(KSSoundRec_Recording_struct* rec) {
  (void)rec;
  KSLOG_ENTRY(KSSoundRec_LogSect, "KSSoundRecInDDX", "sound recording finished (%d watched%s)\n", gRunning,
              gShuttingDown ? ", shutting down" : "");
}
