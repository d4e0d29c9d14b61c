/* The manager of the GUI child that control clients may ask for. */
#ifndef KREL_REC_CONTROL_SCRIBGUIMANAGER_H
#define KREL_REC_CONTROL_SCRIBGUIMANAGER_H

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The program started when a control client asks for the GUI ("-guiExecutable"). */
void Scrib_GUIManager_SetGuiExecutable(const char* path, KvError* err);
/* A recording session is being deleted: a GUI that controls it leaves it. */
void Scrib_GUIManager_IndicateRecordingSessionDeleted(void* session);

#ifdef __cplusplus
}
#endif

#endif
