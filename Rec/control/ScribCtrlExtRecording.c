/* The requests of recording sessions and of the proxy's own writer children,
 * and the global notification record through which sessions report to the
 * control clients. */
#include <dix-config.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dixstruct.h"
#include "misc.h"

#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/ScribCtrlFL.h"
#include "Rec/control/ScribRecordingSession.h"
#include "Rec/control/ScribCtrlHost.h"

/* ---- common steps ---- */

/* A zero-terminated copy of n request bytes at offset; BadLength when they lie
 * beyond the request, BadAlloc when no copy can be made. */
static int CopyString(ClientPtr client, unsigned offset, unsigned n, char** out) {
  *out = NULL;
  if ((uint64_t)offset + n > (uint64_t)client->req_len * 4) return BadLength;
  *out = malloc((size_t)n + 1);
  if (!*out) return BadAlloc;
  memcpy(*out, ScribCtrl_Request(client) + offset, n);
  (*out)[n] = 0;
  return Success;
}

int ScribCtrl_LookupSession(ClientPtr client, unsigned offset, Scrib_RecordingSession** session) {
  int found = 0;
  *session = Scrib_RecordingSession_GetRecordingSessionForId(
      ScribCtrl_Get32(ScribCtrl_Request(client), offset), &found);
  if (!found) {
    client->errorValue = ScribCtrl_Get32(ScribCtrl_Request(client), offset);
    return BadValue;
  }
  return *session ? Success : BadMatch;
}

#define SESSION_OR_RETURN(s)                     \
  Scrib_RecordingSession* s;                     \
  do {                                           \
    int st_ = ScribCtrl_LookupSession(client, 4, &s);      \
    if (st_ != Success) return st_;              \
  } while (0)

static struct timeval IdAt(ClientPtr client, unsigned offset) {
  struct timeval id;
  id.tv_sec = (time_t)ScribCtrl_Get32(ScribCtrl_Request(client), offset);
  id.tv_usec = (suseconds_t)ScribCtrl_Get32(ScribCtrl_Request(client), offset + 4);
  return id;
}

/* Directory modes of StartRecording (0x08, 0x10) and SwitchRecordingDir (0x01, 0x02). */
static int DirMode(unsigned flags, unsigned create, unsigned existing_ok) {
  if (!(flags & create)) return 2;
  return (flags & existing_ok) ? 0 : 1;
}

/* A proxy run by root would otherwise create and fill a directory wherever any
 * client names one: a client that is not root records only where its own user
 * may write, i.e. into the named directory when it exists, else into its
 * nearest existing ancestor, which would receive the new directory. The check
 * runs with the client's ids as the filesystem ids of this thread, so the
 * kernel decides as it would for the client itself. A proxy of an ordinary
 * user can write nowhere its own user cannot anyway. */
static int MayRecordInto(ClientPtr client, const char* path) {
  uint32_t uid, gid;
  struct stat st;
  char* at;
  int ok, old_uid, old_gid, groups;
  gid_t *saved_groups, client_gid;
  if (geteuid() != 0) return 1;
  if (!ScribCtrl_GetLocalClientIds(client, &uid, &gid)) return 0;
  if (uid == 0) return 1;
  client_gid = (gid_t)gid;
  at = malloc(strlen(path) + 2);
  if (!at) return 0;
  strcpy(at, *path ? path : ".");
  while (stat(at, &st) != 0) {
    char* slash = strrchr(at, '/');
    if (strcmp(at, ".") == 0 || strcmp(at, "/") == 0) {
      free(at);
      return 0;
    }
    if (!slash)
      strcpy(at, ".");
    else if (slash == at)
      at[1] = 0;
    else
      *slash = 0;
  }
  /* Root's own groups must not count for the client: the raw system call
   * changes this thread's groups only (the C library's changes every thread). */
  groups = getgroups(0, NULL);
  saved_groups = groups >= 0 ? malloc(sizeof *saved_groups * (size_t)(groups + 1)) : NULL;
  if (!saved_groups || getgroups(groups, saved_groups) != groups ||
      syscall(SYS_setgroups, 1, &client_gid) != 0) {
    free(saved_groups);
    free(at);
    return 0;
  }
  old_gid = setfsgid(client_gid);
  old_uid = setfsuid((uid_t)uid);
  ok = faccessat(AT_FDCWD, at, W_OK | X_OK, AT_EACCESS) == 0;
  setfsuid((uid_t)old_uid);
  setfsgid((gid_t)old_gid);
  syscall(SYS_setgroups, (size_t)groups, saved_groups);
  free(saved_groups);
  free(at);
  return ok;
}

/* The proxy runs the compressor, as root when it runs as root: a client may
 * choose only the method and command the configuration names, or gzip by its
 * built-in command. */
static int IsConfiguredCompressor(const char* method, const char* program) {
  const Scrib_RecordingSession_Config* c = &Scrib_RecordingSession_DefaultConfig_data;
  if (strcmp(method, "gzip") == 0 && strcmp(program, "/usr/bin/gzip") == 0) return 1;
  return c->compression_on && strcmp(method, c->compression_method) == 0 &&
         strcmp(program, c->compression_program) == 0;
}

/* ---- sessions ---- */

int ProcScribCtrl_StartRecording(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  unsigned flags = ScribCtrl_Get16(req, 8);
  uint32_t total = ScribCtrl_Get32(req, 12);
  Scrib_RecordingSession_Config* c;
  char* dir;
  int status = CopyString(client, 16, ScribCtrl_Get16(req, 10), &dir);
  if (status != Success) return status;
  {
    Scrib_RecordingSession* s;
    status = ScribCtrl_LookupSession(client, 4, &s);
    if (status == Success && !MayRecordInto(client, dir)) status = BadAccess;
    if (status != Success) {
      free(dir);
      return status;
    }
    c = Scrib_RecordingSession_GetConfigRef(s);
    if (total)
      Scrib_RecordingSession_Config_SetTotalMaxLength(c, KvTimeDiffSecs((int32_t)total));
    else
      Scrib_RecordingSession_Config_DisableTotalMaxLength(c);
    Scrib_RecordingSession_Config_SetEndless(c, (flags & 0x01) != 0);
    Scrib_RecordingSession_Config_SetDoSoundRecording(c, (flags & 0x02) != 0);
    Scrib_RecordingSession_Config_SetMuteSoundRecording(c, (flags & 0x04) != 0);
    Scrib_RecordingSession_Config_SetFinishOtherRecordingsBeforeStart(c, (flags & 0x20) != 0);
    UpdateCurrentTime();
    Scrib_RecordingSession_StartRecording(s, dir, DirMode(flags, 0x08, 0x10));
  }
  free(dir);
  return Success;
}

int ProcScribCtrl_FinishRecording(ClientPtr client) {
  SESSION_OR_RETURN(s);
  Scrib_RecordingSession_FinishRecording(s, 0);
  return Success;
}

int ProcScribCtrl_SwitchRecordingDir(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  char* dir;
  int status = CopyString(client, 12, ScribCtrl_Get16(req, 10), &dir);
  Scrib_RecordingSession* s;
  if (status != Success) return status;
  status = ScribCtrl_LookupSession(client, 4, &s);
  if (status == Success) {
    /* Without a recording there is no path yet; the switch is refused anyway. */
    char* path = ScribCtrlFL_SwitchDirPath(dir);
    if (path && !MayRecordInto(client, path)) status = BadAccess;
    free(path);
  }
  if (status == Success)
    Scrib_RecordingSession_SwitchRecordingDir(s, dir, DirMode(ScribCtrl_Get16(req, 8), 0x01, 0x02));
  free(dir);
  return status;
}

int ProcScribCtrl_EnableCompression(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  unsigned n = ScribCtrl_Get16(req, 8), m = ScribCtrl_Get16(req, 10);
  char *name = NULL, *program = NULL;
  Scrib_RecordingSession* s;
  int status = CopyString(client, 12, n, &name);
  if (status == Success) status = CopyString(client, 12 + ScribCtrl_Pad4(n), m, &program);
  if (status == Success) status = ScribCtrl_LookupSession(client, 4, &s);
  if (status == Success && !IsConfiguredCompressor(name, program)) status = BadValue;
  if (status == Success)
    Scrib_RecordingSession_Config_EnableCompression(Scrib_RecordingSession_GetConfigRef(s), name,
                                                    program);
  free(name);
  free(program);
  return status;
}

int ProcScribCtrl_DisableCompression(ClientPtr client) {
  SESSION_OR_RETURN(s);
  Scrib_RecordingSession_Config_DisableCompression(Scrib_RecordingSession_GetConfigRef(s));
  return Success;
}

int ProcScribCtrl_SetMaxFilesysUsage(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  SESSION_OR_RETURN(s);
  Scrib_RecordingSession_Config_SetMaxFilesysUsage(
      Scrib_RecordingSession_GetConfigRef(s), (int)ScribCtrl_Get32(req, 8),
      (int)ScribCtrl_Get32(req, 12), (int)ScribCtrl_Get32(req, 16));
  return Success;
}

int ProcScribCtrl_DisableMaxFilesysUsage(ClientPtr client) {
  SESSION_OR_RETURN(s);
  Scrib_RecordingSession_Config_DisableMaxFilesysUsage(Scrib_RecordingSession_GetConfigRef(s));
  return Success;
}

int ProcScribCtrl_SetMotionKeyRatio(ClientPtr client) {
  uint32_t value = ScribCtrl_Get32(ScribCtrl_Request(client), 8);
  SESSION_OR_RETURN(s);
  Scrib_RecordingSession_Config_SetMotionKeyRatio(Scrib_RecordingSession_GetConfigRef(s),
                                                  (float)value / 65536.0f);
  return Success;
}

int ProcScribCtrl_Active(ClientPtr client) {
  ScribCtrl_Reply rep;
  SESSION_OR_RETURN(s);
  memset(&rep, 0, sizeof rep);
  rep.byte1 = (uint8_t)Scrib_RecordingSession_Active(s);
  return ScribCtrl_WriteReply(client, &rep, "L", NULL, 0);
}

int ProcScribCtrl_GetCurrentFileInfo(ClientPtr client) {
  ScribCtrl_Reply rep;
  char *key = NULL, *mot = NULL;
  struct timeval id;
  int recording = 0, status;
  const char* name;
  size_t n;
  SESSION_OR_RETURN(s);
  Scrib_RecordingSession_GetCurrentFileInfo(s, &recording, &key, &mot, &id);
  /* The mot file is the one written now; the key file names the set before
   * its first mot file is known. */
  name = mot ? mot : key;
  n = recording && name ? strlen(name) : 0;
  if (n > 0xffff) n = 0xffff;
  memset(&rep, 0, sizeof rep);
  rep.byte1 = (uint8_t)(recording && name);
  ScribCtrl_Put16(&rep, 10, (uint16_t)n);
  status = ScribCtrl_WriteReply(client, &rep, "LSS", name, (unsigned)n);
  free(key);
  free(mot);
  return status;
}

static void RemoveDeletedSessionFromClient(Scrib_RecordingSession* s, void* data,
                                           Scrib_RecordingSession_NotifyEntry* e) {
  ScribCtrl_ClientRecord* r = Scrib_RecordingSession_GetClientData(s);
  ScribCtrl_TiedSessionEntry** p;
  (void)data, (void)e;
  if (!r) return;
  for (p = &r->tied_sessions; *p;) {
    if ((*p)->session == s) {
      ScribCtrl_TiedSessionEntry* gone = *p;
      *p = gone->next;
      free(gone);
    } else {
      p = &(*p)->next;
    }
  }
}

int ProcScribCtrl_CreateRecordingSession(ClientPtr client) {
  ScribCtrl_Reply rep;
  uint32_t flags = client->req_len >= 2 ? ScribCtrl_Get32(ScribCtrl_Request(client), 4) : 0;
  int status;
  ScribCtrl_ClientRecord* r = ScribCtrl_GetClientRecord(client, &status);
  Scrib_RecordingSession* s;
  if (!r) return status;
  s = Scrib_RecordingSession_Create(r, flags);
  if (!s) return BadAlloc;
  if (flags & 1) {
    Scrib_RecordingSession_NotifyFunctions* f = Scrib_RecordingSession_NotifyFunctions_Create();
    ScribCtrl_TiedSessionEntry* t = malloc(sizeof *t);
    if (!f || !t || !Scrib_RecordingSession_AddNotifyFunctions(s, f, 1)) {
      free(f);
      free(t);
      Scrib_RecordingSession_Delete(s);
      return BadAlloc;
    }
    f->RecordingSessionDeleted = RemoveDeletedSessionFromClient;
    t->session = s;
    t->next = r->tied_sessions;
    r->tied_sessions = t;
  }
  memset(&rep, 0, sizeof rep);
  ScribCtrl_Put32(&rep, 8, Scrib_RecordingSession_GetId(s));
  return ScribCtrl_WriteReply(client, &rep, "LL", NULL, 0);
}

int ProcScribCtrl_DeleteRecordingSession(ClientPtr client) {
  SESSION_OR_RETURN(s);
  return Scrib_RecordingSession_Delete(s) ? Success : BadAccess;
}

int ProcScribCtrl_ListRecordingSessions(ClientPtr client) {
  ScribCtrl_Reply rep;
  int count = 0, i, status;
  uint32_t* ids = Scrib_RecordingSession_ListSessions(ScribCtrl_Get32(ScribCtrl_Request(client), 4),
                                                      &count);
  if (!ids) return BadAlloc;
  if (count < 0) count = 0;
  if (client->swapped)
    for (i = 0; i < count; i++) ids[i] = __builtin_bswap32(ids[i]);
  memset(&rep, 0, sizeof rep);
  ScribCtrl_Put32(&rep, 8, (uint32_t)count);
  status = ScribCtrl_WriteReply(client, &rep, "LL", ids, (unsigned)count * 4);
  free(ids);
  return status;
}

/* The sessions a client tied to itself end with it. */
void ScribCtrl_FinishTiedSessionsOfClient(ScribCtrl_ClientRecord* r) {
  while (r->tied_sessions) {
    ScribCtrl_TiedSessionEntry* t = r->tied_sessions;
    Scrib_RecordingSession* s = t->session;
    r->tied_sessions = t->next;
    free(t);
    Scrib_RecordingSession_SetClientData(s, NULL);
    Scrib_RecordingSession_AsyncFinishAndDelete(s, 35 /* TiedClientDisconnected */);
  }
}

/* ---- reports of the writer children ---- */

int ProcScribCtrl_StartedKeyFile(ClientPtr client) {
  struct timeval id = IdAt(client, 8);
  char* name;
  int status = CopyString(client, 24, ScribCtrl_Get16(ScribCtrl_Request(client), 20), &name);
  ScribCtrl_ClientRecord* r;
  if (status != Success) return status;
  free(name);
  ScribCtrlFL_IndicateStartedKeyFile(&id);
  r = ScribCtrl_GetClientRecord(client, &status);
  if (!r) return status;
  r->key_file_started = 1;
  r->key_file_finished = 0;
  r->key_fileid_sec = (uint64_t)id.tv_sec;
  r->key_fileid_usec = (uint64_t)id.tv_usec;
  return Success;
}

int ProcScribCtrl_FinishedKeyFile(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  struct timeval id = IdAt(client, 8);
  uint32_t wire_size = ScribCtrl_Get32(req, 24);
  int64_t size = wire_size == SCRIBCTRL_KEYFILE_SIZE_UNKNOWN ? -1 : (int64_t)wire_size;
  ScribCtrl_ClientRecord* r;
  char* name;
  int status;
  KSLOG_ENTRY(ScribCtrl_Log, "ScribCtrlExtRecording", "ProcScribCtrl_FinishedKeyFile: start.\n");
  KSLOG_ENTRY(ScribCtrl_Log, "ScribCtrlExtRecording",
              "ProcScribCtrl_FinishedKeyFile: t1: \n\tfileid_sec=%d\n\tfileid_usec=%d\n"
              "\tchildpid=%d\n\tlength_keyFileName=%d\n\tkeyFileSize=%d\n\trecordingSession=%u\n",
              (int)ScribCtrl_Get32(req, 8), (int)ScribCtrl_Get32(req, 12),
              (int)ScribCtrl_Get32(req, 16), (int)ScribCtrl_Get16(req, 20), (int)wire_size,
              ScribCtrl_Get32(req, 4));
  status = CopyString(client, 28, ScribCtrl_Get16(req, 20), &name);
  if (status != Success) return status;
  KSLOG_ENTRY(ScribCtrl_Log, "ScribCtrlExtRecording",
              "ProcScribCtrl_FinishedKeyFile: t2: \n\tkeyFileName=%s\n", name);
  free(name);
  ScribCtrlFL_IndicateFinishedKeyFile(&id, size);
  r = ScribCtrl_GetClientRecord(client, &status);
  if (!r) return status;
  r->key_file_finished = 1;
  KSLOG_ENTRY(ScribCtrl_Log, "ScribCtrlExtRecording",
              "ProcScribCtrl_FinishedKeyFile: End/Success. \n");
  return Success;
}

int ProcScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  KvError err = NULL;
  /* The layer ignores a handle that names no pixmap a writer still awaits. */
  KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile(ScribCtrlHost_RealDisplay(), ScribCtrl_Get64(req, 8),
                                                  ScribCtrl_Get32(req, 16), req[20], req[21],
                                                  ScribCtrl_Get32(req, 24), &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "IndicatePixmapHasBeenWrittenToKeyFile", &err);
  return Success;
}

int ProcScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  KvXlibXFontStruct_IndicateWrittenGlyphOfCharacter16(
      ScribCtrl_Get32(req, 16), ScribCtrl_Get32(req, 20), (uint16_t)(req[24] | (req[25] << 8)));
  return Success;
}

int ProcScribCtrl_IndicateFinishedWritingGlyphs(ClientPtr client) {
  struct timeval id = IdAt(client, 8);
  ScribCtrlFL_IndicateFinishedWritingGlyphs(&id, ScribCtrl_Get32(ScribCtrl_Request(client), 16));
  return Success;
}

int ProcScribCtrl_IndicateFinalMotFileSize(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  struct timeval id = IdAt(client, 12);
  uint64_t size = ScribCtrl_Get64(req, 24);
  ScribCtrlFL_IndicateFinalMotFileSize(&id, size == UINT64_MAX ? -1 : (int64_t)size);
  return Success;
}

int ProcScribCtrl_IndicateMotFileClosed(ClientPtr client) {
  struct timeval id = IdAt(client, 12);
  ScribCtrlFL_IndicateMotFileClosed(&id);
  return Success;
}

/* ---- the global notification record ---- */

static void NStarted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e) {
  (void)d, (void)e;
  ScribCtrlExtSvr_NotifyRecordingStarted(Scrib_RecordingSession_GetId(s));
}
static void NNotStarted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                        int reason, Scrib_RecordingSession* recording) {
  (void)d, (void)e;
  ScribCtrlExtSvr_NotifyRecordingNotStarted(Scrib_RecordingSession_GetId(s), reason,
                                            Scrib_RecordingSession_GetId(recording));
}
static void NSwitchedDir(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e) {
  (void)d, (void)e;
  ScribCtrlExtSvr_NotifySwitchedDir(Scrib_RecordingSession_GetId(s));
}
static void NNotSwitchedDir(Scrib_RecordingSession* s, void* d,
                            Scrib_RecordingSession_NotifyEntry* e, int reason, int still) {
  (void)d, (void)e;
  ScribCtrlExtSvr_NotifyNotSwitchedDir(Scrib_RecordingSession_GetId(s), reason, still);
}
static void NFinished(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                      int reason) {
  (void)d, (void)e;
  ScribCtrlExtSvr_NotifyRecordingFinished(Scrib_RecordingSession_GetId(s), reason);
}
static void NNotFinished(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                         int reason) {
  (void)d, (void)e;
  ScribCtrlExtSvr_NotifyRecordingNotFinished(Scrib_RecordingSession_GetId(s), reason);
}
static void NDeleted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e) {
  (void)d, (void)e;
  ScribCtrlExtSvr_NotifyRecordingSessionDeleted(Scrib_RecordingSession_GetId(s));
}
static void NRecLevel(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                      uint32_t v1, uint32_t v2, uint64_t v3, uint32_t v4) {
  (void)d, (void)e;
  ScribCtrlExtSvr_SendRecLevelEvent(Scrib_RecordingSession_GetId(s), v1, v2, v3, v4);
}

void ScribCtrl_InstallSessionNotifications(void) {
  static Scrib_RecordingSession_NotifyFunctions f = {NStarted,     NNotStarted, NSwitchedDir,
                                                     NNotSwitchedDir, NFinished, NNotFinished,
                                                     NDeleted,     NRecLevel,   NULL};
  static int installed;
  if (installed) return;
  installed = 1;
  Scrib_RecordingSession_AddGlobalNotifyFunctions(&f);
}
