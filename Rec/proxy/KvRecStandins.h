/* Stand-ins for the services of the recording control (Rec/control) and of the
 * extension pass-through (Rec/passthrough) that the proxy core calls, plus the
 * user-interface table of the recording server. Each is the smallest behaviour
 * that lets the proxy run without recording: no file is ever open, shutdown
 * waits for nothing, the control extension is not registered. This header and
 * KvRecStandins.c are the one place to replace when those subsystems land. */
#ifndef KREL_PROXY_KVRECSTANDINS_H
#define KREL_PROXY_KVRECSTANDINS_H

#include "base/KvError.h"
#include "Rec/proxy/KSXlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The user-interface table of the recording server; the proxy core calls its
 * slots at start-up and for every native event. */
typedef struct KvRecUIFunctions_struct {
  void (*Init)(KvError* err);
  Display* (*GetDisplay)(void);
  int (*ProcessEvent)(Display* dpy, void* client);
  void (*InitExtensions)(int argc, char** argv);
  int (*ProcessArgument)(int argc, char** argv, int i);
  void (*GetDefaultGeometry)(int screen, int native_screen, int* x, int* y,
                             unsigned* width, unsigned* height);
  int (*GetBaseScreenNum)(int screen);
  int (*GetDefaultNumScreens)(void);
  void (*IndicateDisplayOpened)(KvError* err);
  void (*DisplayMessage)(const char* message, KvError* err);
  KSNativeID (*CreateScreenWindow)(int screen, unsigned width, unsigned height, int depth,
                                   unsigned klass, Visual* visual, unsigned long mask,
                                   XSetWindowAttributes* attrs, int* real_screen,
                                   KvError* err);
  void (*MapScreenWindow)(int screen, Display* dpy, KSNativeID w, KvError* err);
  void (*SetWMColormapWindows)(KSNativeID w, KSNativeID* windows, int count, KvError* err);
  void (*ChangeScreenColormap)(int screen, KSNativeID w, KSNativeID cmap, KvError* err);
} KvRecUIFunctions;

extern KvRecUIFunctions KvRecUI;
void KvRecUI_InitUIFunctions(KvError* err);

/* Recording control */
extern void* ScribCtrl_File; /* the open recording file; always null here */
void ScribCtrl_Finish(void* next_file, KvError* err);
void KSErrorPopup_Init(KvError* err);
void KSErrorPopup_Start(KvError* err);
void KSKeyRec_Init(int mode, KvError* err);
void KSKeyRec_IndicateKeyboardEvent(int type, int keycode, unsigned state, KvError* err);
void Scrib_RecordingSession_Init(int reserved_id, KvError* err);
void Scrib_GUIManager_SetGuiExecutable(const char* path, KvError* err);
int Scrib_DoAutoStartRecording(const char* dirname);
void Scrib_AutoStartRecording_AsyncPreAbort(void (*completion)(void*), void* data);
void Scrib_RecordingSession_AsyncPreAbort(void (*callback)(void*), void* data);
void Scrib_AutoStartRecording_IndicateShutdown(void);
void Scrib_RecordingSession_Indicate_XServerIsShuttingDown(void);
void KSRecordingArea_Init(KvError* err);
void KSEventInterceptor_Init(KvError* err);
void KSProxyGuiColors_Init(KvError* err);
void KSProxyGuiTexts_Init(KvError* err);
void KSProxyGuiImages_Init(KvError* err);
/* The popup's colours follow the installed colormap of their screen and the
 * colours stored into it; the colormap is the server's ColormapPtr and the
 * items its xColorItem array. */
void KSProxyGuiColors_IndicateChangeOfColormap(int screen, void* colormap, KvError* err);
void KSProxyGuiColors_IndicateChangeColorsOfColormap(void* colormap, int count,
                                                     const void* items, KvError* err);

/* Extension pass-through */
/* The reply writers through which every reply goes once the pass-through has
 * set them (client, byte count, reply): normal replies swapped through the
 * server's reply-swap table, replies swapped by the client's pSwapReplyFunc,
 * and raw replies the caller has swapped already. Null here: the caller then
 * writes the reply itself. */
typedef void (*KSWriteReplyToClientProc)(void* client, int length, void* reply);
extern KSWriteReplyToClientProc gWriteReplyToClientProc;
extern KSWriteReplyToClientProc gWriteSwappedReplyToClientProc;
extern KSWriteReplyToClientProc gWriteRawReplyToClientProc;
int KSClient_Init(void);
void* KSLeanProxy_Init(void);
void KSClientRec_WriteToClientHookProc(void* client, int length, const void* bytes);

/* Child processes: the proxy starts none yet, so polling has nothing to reap. */
void KSDDX_PollChildren(void);

#ifdef __cplusplus
}
#endif

#endif
