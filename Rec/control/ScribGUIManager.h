/* The manager of the GUI child that control clients may ask for.
 *
 * A control client makes a GUI handle and asks the proxy to start the GUI program as
 * its child, connected to the proxy as an X client. The GUI names its handle
 * (IAmThisGUI) and reports whether it is visible and which recording session it
 * controls; the manager restarts it when it ends if the handle asks for that. Each
 * started process is one instance of the handle's GUI: its process end and the end of
 * its connection together end the instance once, and whatever an earlier instance
 * does later leaves the handle alone.
 *
 * Everything runs on the server's dispatch thread, the exit callbacks included. */
#ifndef KREL_REC_CONTROL_SCRIBGUIMANAGER_H
#define KREL_REC_CONTROL_SCRIBGUIMANAGER_H

#include <stdint.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  Scrib_GUIState_NotRunning = 0,
  Scrib_GUIState_Starting = 1,  /* process made, not yet identified */
  Scrib_GUIState_Running = 2,   /* identified by IAmThisGUI */
  Scrib_GUIState_ShuttingDown = 3,
  Scrib_GUIState_Restarting = 4 /* a new process after the old one ended */
} Scrib_GUIState;

/* Reasons the notify slots carry (as XScribCtrl_Reason). */
enum { Scrib_GUIReason_AlreadyRunning = 20, Scrib_GUIReason_ProcessTerminated = 21 };

struct Scrib_GUIManager_Process_struct;

typedef struct Scrib_GUIManager_Handle_struct {
  uint32_t id;
  uint32_t keepalive;
  uint32_t uid;
  uint32_t gid;
  uint32_t state; /* Scrib_GUIState */
  int32_t visible;
  void* session;    /* the recording session the GUI controls, or null */
  void* connection; /* the ScribCtrl client record of the GUI's connection, or null */
  uint32_t pid;
  uint32_t visible_before_restart;
  uint32_t placement[3];
  char** environ;
  int32_t environ_count;
  uint64_t client_data;
  struct Scrib_GUIManager_Handle_struct* next;
  struct Scrib_GUIManager_Handle_struct** link;
  /* The current instance: a counter of started processes, whether that instance has
   * ended, and the instance the connection identified itself in. */
  uint32_t instance;
  uint32_t instance_ended;
  uint32_t connection_instance;
  struct Scrib_GUIManager_Process_struct* processes; /* processes not yet reaped */
} Scrib_GUIManager_Handle;

typedef struct Scrib_GUIManager_NotifyFunctions_struct {
  void (*GUIStarted)(Scrib_GUIManager_Handle* h);
  void (*GUINotStarted)(Scrib_GUIManager_Handle* h, int32_t reason);
  void (*GUIExited)(Scrib_GUIManager_Handle* h, int32_t reason);
  void (*GUIRestarting)(Scrib_GUIManager_Handle* h, int32_t reason);
  void (*GUIRestarted)(Scrib_GUIManager_Handle* h);
  void (*GUINotRestarted)(Scrib_GUIManager_Handle* h, int32_t reason);
  void (*GUIVisible)(Scrib_GUIManager_Handle* h, uint32_t p1, uint32_t p2, uint32_t p3);
  void (*GUIHidden)(Scrib_GUIManager_Handle* h);
  void (*GUIControlsRecordingSession)(Scrib_GUIManager_Handle* h, void* session);
  void (*GUILeavesRecordingSession)(Scrib_GUIManager_Handle* h, void* session);
  void (*GUIHandleDeleted)(Scrib_GUIManager_Handle* h);
  void (*GUICommand_Hide)(Scrib_GUIManager_Handle* h);
  void (*GUICommand_Show)(Scrib_GUIManager_Handle* h, uint32_t p1, uint32_t p2, uint32_t p3);
  void (*GUICommand_Quit)(Scrib_GUIManager_Handle* h);
} Scrib_GUIManager_NotifyFunctions_t;

extern Scrib_GUIManager_NotifyFunctions_t Scrib_GUIManager_NotifyFunctions;
extern Scrib_GUIManager_Handle* Scrib_GUIHandle_List; /* newest first */

/* Log section, id pool (reserved_id is never handed out) and empty notify slots.
 * Returns the result of registering the reserved id (1). A later call keeps the
 * handles and the executable. */
int Scrib_GUIManager_Init(uint32_t reserved_id);
/* The program started when a control client asks for the GUI ("-guiExecutable"). */
void Scrib_GUIManager_SetGuiExecutable(const char* path, KvError* err);
/* A recording session is being deleted: a GUI that controls it leaves it. */
void Scrib_GUIManager_IndicateRecordingSessionDeleted(void* session);

Scrib_GUIManager_Handle* Scrib_GUIManager_CreateGUIHandle(uint64_t client_data);
/* 0 and nothing changed unless the GUI is not running; else 1 and the handle is gone. */
int Scrib_GUIManager_DeleteGUIHandle(Scrib_GUIManager_Handle* h);
/* The reserved id: found = 1 and null; a handle's id: found = 1 and the handle;
 * else found = 0. */
Scrib_GUIManager_Handle* Scrib_GUIManager_GetGUIHandleForId(uint32_t id, int* found);
uint32_t Scrib_GUIManager_GetId(Scrib_GUIManager_Handle* h);
void* Scrib_GUIManager_GetClientConnectionHandle(Scrib_GUIManager_Handle* h);
uint64_t Scrib_GUIManager_GetClientData(Scrib_GUIManager_Handle* h);
void* Scrib_GUIManager_GetRecordingSessionOfGUI(Scrib_GUIManager_Handle* h);
int Scrib_GUIManager_GUIRunning(Scrib_GUIManager_Handle* h);
int Scrib_GUIManager_GUIVisible(Scrib_GUIManager_Handle* h);

/* strings: count environment strings of the requester; only XAUTHORITY reaches the
 * GUI. Nothing starts while no executable is set. */
void Scrib_GUIManager_StartGUI(Scrib_GUIManager_Handle* h, uint32_t uid, uint32_t gid,
                               char** strings, int count, int keepalive);
Scrib_GUIManager_Handle* Scrib_GUIManager_StartGUIIfNotRunning(uint32_t uid, uint32_t gid,
                                                               char** strings, int count,
                                                               int keepalive, int* taken);
void Scrib_GUIManager_SetGUIKeepalive(Scrib_GUIManager_Handle* h, int flag);
void Scrib_GUIManager_QuitGUI(Scrib_GUIManager_Handle* h);
void Scrib_GUIManager_KillGUI(Scrib_GUIManager_Handle* h);
void Scrib_GUIManager_ShowGUI(Scrib_GUIManager_Handle* h, uint32_t p1, uint32_t p2, uint32_t p3);
void Scrib_GUIManager_HideGUI(Scrib_GUIManager_Handle* h);

/* What the GUI reports of itself. connection: its ScribCtrl client record. */
void Scrib_GUIManager_IAmThisGUI(Scrib_GUIManager_Handle* h, void* connection);
void Scrib_GUIManager_IndicateThisGUIShuttingDown(Scrib_GUIManager_Handle* h);
void Scrib_GUIManager_IndicateThisGUIHidden(Scrib_GUIManager_Handle* h);
void Scrib_GUIManager_IndicateThisGUIVisible(Scrib_GUIManager_Handle* h, uint32_t p1,
                                             uint32_t p2, uint32_t p3);
void Scrib_GUIManager_IndicateThisGUIControlsRecordingSession(Scrib_GUIManager_Handle* h,
                                                              void* session);
void Scrib_GUIManager_IndicateThisGUILeavesRecordingSession(Scrib_GUIManager_Handle* h,
                                                            void* session);
/* The connection (a ScribCtrl client record) that named h has ended. */
void Scrib_IndicateClientConnectionToGUITerminated(Scrib_GUIManager_Handle* h, void* connection);
void Scrib_GUIManager_DeleteEnviron(Scrib_GUIManager_Handle* h);

#ifdef __cplusplus
}
#endif

#endif
