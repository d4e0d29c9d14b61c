/* The extension's sound request: a session's sound configuration (44). */
#include <dix-config.h>

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dixstruct.h"
#include "misc.h"

#include "Rec/control/KSSoundRecLink.h"
#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/ScribRecordingSession.h"
#include "Rec/control/ScribCtrlHost.h"

/* A zero-terminated copy of n request bytes at *at (advanced past their padding);
 * null with *status BadLength when they run past the request, BadAlloc when no
 * memory. */
static char* CopyString(ClientPtr client, unsigned* at, unsigned n, int* status) {
  const uint8_t* req = ScribCtrl_Request(client);
  unsigned end = (unsigned)client->req_len * 4;
  char* s;
  /* Testing *at first keeps the subtraction from wrapping, and adding *at and n is avoided. With
     req_len 17, end is 68: at 64, n = 4 fits but n = 5 gives BadLength. */
  if (*at > end || n > end - *at) {
    *status = BadLength;
    return NULL;
  }
  /* The extra byte makes n = 0 an empty string rather than null, which callers take for failure. */
  s = malloc(n + 1);
  if (!s) {
    *status = BadAlloc;
    return NULL;
  }
  memcpy(s, req + *at, n);
  s[n] = '\0';
  *at += ScribCtrl_Pad4(n);
  return s;
}

/* Reads eight bytes, seconds then microseconds, both signed: 0xffffffff becomes -1. */
static timediff Diff(const uint8_t* req, unsigned at) {
  timediff d;
  d.td_sec = (int32_t)ScribCtrl_Get32(req, at);
  d.td_usec = (int32_t)ScribCtrl_Get32(req, at + 4);
  return d;
}

/* The strings follow the 64 fixed bytes in the order device, method, program, then the optional
   API name. The session's configuration is touched only after everything has been read and set, so
   a failed request leaves it as it was. */
int ProcScribCtrl_SetSoundRecordingConfig(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  uint32_t flags = ScribCtrl_Get32(req, 8);
  unsigned at = 64;
  int status = Success, api;
  char *device = NULL, *method = NULL, *program = NULL, *api_name = NULL;
  Scrib_RecordingSession* session;
  KSSoundRec_Config_struct* config = NULL;
  KvError err = NULL;

  device = CopyString(client, &at, ScribCtrl_Get16(req, 18), &status);
  if (device) method = CopyString(client, &at, ScribCtrl_Get16(req, 28), &status);
  if (method) program = CopyString(client, &at, ScribCtrl_Get16(req, 30), &status);
  /* Each copy is tried only if the one before succeeded, so this one test catches a failure of any
     of the three, and status tells which kind. */
  if (!program) goto done;
  if (flags & ScribCtrl_Sound_ApiName) {
    uint16_t n;
    if (at + 2 > (unsigned)client->req_len * 4) {
      status = BadLength;
      goto done;
    }
    n = ScribCtrl_Get16(req, at);
    /* This count has no fixed place, as it follows strings of varying length, and is swapped here:
       0x0500 becomes 5. The fixed fields are read without a swap, so they must already be in the
       server's byte order. */
    if (client->swapped) n = __builtin_bswap16(n);
    at += 2;
    api_name = CopyString(client, &at, n, &status);
    if (!api_name) goto done;
    api = KSSoundRec_SoundApiNameToApi(api_name);
    if (api < 0) {
      status = BadValue;
      goto done;
    }
  } else {
    api = ScribCtrlHost_SoundApi();
  }
  status = ScribCtrl_LookupSession(client, 4, &session);
  if (status != Success) goto done;
  config = KSSoundRec_CreateConfigEmptyDirname(&err);
  if (!config) {
    status = BadAlloc;
    goto done;
  }
  /* The setters given err are checked together after the last one; an error from them answers
     BadAlloc. */
  KSSoundRec_Config_SetDeviceName(config, device, &err);
  KSSoundRec_Config_SetSoundApi(config, api, &err);
  KSSoundRec_Config_SetSamplingRate(config, (int32_t)ScribCtrl_Get32(req, 12));
  KSSoundRec_Config_SetChannels(config, req[16]);
  KSSoundRec_Config_SetBitsPerSample(config, req[17]);
  KSSoundRec_Config_SetOutputBitrate(config, (int32_t)ScribCtrl_Get32(req, 20));
  KSSoundRec_Config_SetRecLevelUpdateRate(config, (int32_t)ScribCtrl_Get32(req, 24));
  KSSoundRec_Config_SetCompressionMethodByName(config, method);
  KSSoundRec_Config_SetCompressionProgram(config, program, &err);
  KSSoundRec_Config_SetFadeOutTimeBeforePause(config, Diff(req, 32));
  KSSoundRec_Config_SetFadeInTimeAfterResume(config, Diff(req, 40));
  KSSoundRec_Config_SetSplitSoundFiles(config, flags & ScribCtrl_Sound_SplitFiles);
  KSSoundRec_Config_SetTimeBetweenSplits_ControlFile(config, Diff(req, 48));
  KSSoundRec_Config_SetTimeBetweenSplits_DataFile(config, Diff(req, 56));
  if (KvError_IsSet(&err)) {
    status = BadAlloc;
    goto done;
  }
  Scrib_RecordingSession_Config_SetSoundRecordingConfig(Scrib_RecordingSession_GetConfigRef(session), config);
done:
  /* Success and failure both end here. The strings and config start as null because an early exit
     arrives before they are made; config is deleted after a success too, so this function remains
     its owner. */
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_SetSoundRecordingConfig", &err);
  KSSoundRec_DeleteConfig(config);
  free(device);
  free(method);
  free(program);
  free(api_name);
  return status;
}
