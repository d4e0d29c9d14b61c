/* The requests of recording sessions and of the proxy's own writer children,
 * and the global notification record through which sessions report to the
 * control clients. */
#include <dix-config.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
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

uint32_t ScribCtrl_ClientUid(ClientPtr client) {
  uint32_t uid, gid;
  return ScribCtrl_GetLocalClientIds(client, &uid, &gid) ? uid : SCRIBCTRL_UNKNOWN_UID;
}

int ScribCtrl_MayReachSession(ClientPtr client, const Scrib_RecordingSession* session) {
  uint32_t uid = ScribCtrl_ClientUid(client);
  return uid == 0 || uid == Scrib_RecordingSession_GetOwner(session);
}

int ScribCtrl_MayReachEverySession(ClientPtr client) {
  int count = 0, found, i, ok = 1;
  uint32_t* ids;
  if (ScribCtrl_ClientUid(client) == 0) return 1;
  ids = Scrib_RecordingSession_ListSessions(0, &count);
  if (!ids) return 0;
  for (i = 0; i < count && ok; i++) {
    Scrib_RecordingSession* s = Scrib_RecordingSession_GetRecordingSessionForId(ids[i], &found);
    if (s && !ScribCtrl_MayReachSession(client, s)) ok = 0;
  }
  free(ids);
  return ok;
}

/* Another user's session is answered as one that does not exist: a client learns
 * nothing of the recordings of others, not even which ids are taken. */
int ScribCtrl_LookupSession(ClientPtr client, unsigned offset, Scrib_RecordingSession** session) {
  int found = 0;
  *session = Scrib_RecordingSession_GetRecordingSessionForId(
      ScribCtrl_Get32(ScribCtrl_Request(client), offset), &found);
  if (found && *session && !ScribCtrl_MayReachSession(client, *session)) {
    found = 0;
    *session = NULL;
  }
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

/* The client's ids as the filesystem ids of this thread, and its group as the
 * thread's only group, so that the kernel decides as it would for the client itself.
 * Root's own groups must not count for the client: the raw system call changes this
 * thread's groups only (the C library's changes every thread). */
typedef struct {
  int old_uid, old_gid, groups;
  gid_t* saved_groups;
} ClientIdsScope;

static int EnterClientIds(uint32_t uid, uint32_t gid, ClientIdsScope* scope) {
  gid_t client_gid = (gid_t)gid;
  scope->groups = getgroups(0, NULL);
  scope->saved_groups =
      scope->groups >= 0 ? malloc(sizeof *scope->saved_groups * (size_t)(scope->groups + 1)) : NULL;
  if (!scope->saved_groups || getgroups(scope->groups, scope->saved_groups) != scope->groups ||
      syscall(SYS_setgroups, 1, &client_gid) != 0) {
    free(scope->saved_groups);
    return 0;
  }
  scope->old_gid = setfsgid(client_gid);
  scope->old_uid = setfsuid((uid_t)uid);
  return 1;
}

static void LeaveClientIds(ClientIdsScope* scope) {
  setfsuid((uid_t)scope->old_uid);
  setfsgid((gid_t)scope->old_gid);
  syscall(SYS_setgroups, (size_t)scope->groups, scope->saved_groups);
  free(scope->saved_groups);
}

/* Whether the ids in force may make files in the open directory fd. */
static int MayWriteInto(int fd) {
  char name[64];
  if (faccessat(fd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS) return 0;
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return faccessat(AT_FDCWD, name, W_OK | X_OK, AT_EACCESS) == 0;
}

static int IsAccessErrno(int e) { return e == EACCES || e == EPERM || e == EROFS; }

enum { RECDIR_BY_NAME, RECDIR_HELD, RECDIR_DENIED, RECDIR_REFUSED };
/* The refusals' reasons, numbered as the client library's XScribCtrl_Reason. */
enum {
  kDirectoryDoesNotExist = 27,
  kSwitchToNextFileFailed = 28,
  kFailedToCreateRecDir = 33,
  kRecDirAlreadyExists = 34
};

/* A proxy run by root would otherwise create and fill a directory wherever any
 * client names one. For a client that is not root the directory is made (in the
 * request's mode) and opened with the client's own ids, its right to make files
 * there is judged on the opened directory, and the recording then makes every file
 * in that open directory (RECDIR_HELD, *fd): a name swapped, a link planted or a
 * `..` after the check changes nothing. RECDIR_DENIED: the client may not record
 * there; RECDIR_REFUSED: the mode's *reason, as a start or switch would report it.
 * Root's clients, and every client of a proxy of an ordinary user (which can write
 * nowhere its own user cannot anyway), use the name as it is (RECDIR_BY_NAME). An
 * empty name asks for the configured storage, which the client does not choose. */
static int OpenRecordingDir(ClientPtr client, const char* path, int mode, int* fd, int* reason) {
  uint32_t uid, gid;
  ClientIdsScope scope;
  int outcome = RECDIR_HELD, made = 0;
  *fd = -1;
  *reason = kFailedToCreateRecDir;
  if (geteuid() != 0) return RECDIR_BY_NAME;
  if (!ScribCtrl_GetLocalClientIds(client, &uid, &gid)) return RECDIR_DENIED;
  if (uid == 0) return RECDIR_BY_NAME;
  if (!EnterClientIds(uid, gid, &scope)) return RECDIR_DENIED;
  if (!*path) {
    outcome = faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0 ? RECDIR_BY_NAME : RECDIR_DENIED;
    LeaveClientIds(&scope);
    return outcome;
  }
  if (mode == 0 || mode == 1) {
    made = mkdir(path, 0777) == 0;
    if (!made && errno == EEXIST && mode == 1) {
      *reason = kRecDirAlreadyExists;
      outcome = RECDIR_REFUSED;
    } else if (!made && errno != EEXIST) {
      outcome = IsAccessErrno(errno) ? RECDIR_DENIED : RECDIR_REFUSED;
    }
  }
  if (outcome == RECDIR_HELD) {
    *fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0) {
      if (mode == 2 && errno == ENOENT) *reason = kDirectoryDoesNotExist;
      outcome = IsAccessErrno(errno) ? RECDIR_DENIED : RECDIR_REFUSED;
    } else if (!MayWriteInto(*fd)) {
      close(*fd);
      *fd = -1;
      outcome = RECDIR_DENIED;
    }
  }
  LeaveClientIds(&scope);
  return outcome;
}

/* The proxy runs the compressor, as root when it runs as root: a client may
 * choose only the method and command the configuration names, or gzip or zstd by
 * its built-in command. */
static int IsConfiguredCompressor(const char* method, const char* program) {
  const Scrib_RecordingSession_Config* c = &Scrib_RecordingSession_DefaultConfig_data;
  if (strcmp(method, "gzip") == 0 && strcmp(program, "/usr/bin/gzip") == 0) return 1;
  if (strcmp(method, "zstd") == 0 && strcmp(program, "/usr/bin/zstd -1") == 0) return 1;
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
    int mode = DirMode(flags, 0x08, 0x10), dir_fd = -1, reason = 0, outcome = RECDIR_DENIED;
    status = ScribCtrl_LookupSession(client, 4, &s);
    if (status == Success) outcome = OpenRecordingDir(client, dir, mode, &dir_fd, &reason);
    if (status == Success && outcome == RECDIR_DENIED) status = BadAccess;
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
    if (outcome == RECDIR_REFUSED)
      Scrib_RecordingSession_RefuseStart(s, reason);
    else
      Scrib_RecordingSession_StartRecordingIn(s, dir, dir_fd, mode);
  }
  free(dir);
  return Success;
}

int ProcScribCtrl_FinishRecording(ClientPtr client) {
  SESSION_OR_RETURN(s);
  Scrib_RecordingSession_FinishRecording(s, 0);
  return Success;
}

/* Whether the directories the client records into are held (OpenRecordingDir). */
static int HoldsDirectories(ClientPtr client) { return geteuid() == 0 && ScribCtrl_ClientUid(client) != 0; }

int ProcScribCtrl_SwitchRecordingDir(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  char* dir;
  int status = CopyString(client, 12, ScribCtrl_Get16(req, 10), &dir);
  int mode = DirMode(ScribCtrl_Get16(req, 8), 0x01, 0x02), dir_fd = -1, reason = 0;
  int outcome = RECDIR_BY_NAME;
  Scrib_RecordingSession* s;
  if (status != Success) return status;
  status = ScribCtrl_LookupSession(client, 4, &s);
  if (status == Success) {
    /* Without a recording there is no path yet; the switch is refused anyway. A
     * directory to be held is not even made when there is no room to hold it. */
    char* path = ScribCtrlFL_SwitchDirPath(dir);
    if (path && HoldsDirectories(client) && !ScribCtrlFL_RoomForSwitchDir()) {
      outcome = RECDIR_REFUSED;
      reason = kSwitchToNextFileFailed;
    } else if (path) {
      outcome = OpenRecordingDir(client, path, mode, &dir_fd, &reason);
    }
    if (outcome == RECDIR_DENIED) status = BadAccess;
    free(path);
  }
  if (status == Success && outcome == RECDIR_REFUSED)
    Scrib_RecordingSession_RefuseSwitch(s, reason);
  else if (status == Success)
    Scrib_RecordingSession_SwitchRecordingDirIn(s, dir, dir_fd, mode);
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
  Scrib_RecordingSession_SetOwner(s, ScribCtrl_ClientUid(client));
  ScribCtrl_KeyRecModeMeetsNewSession(ScribCtrl_ClientUid(client));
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
  {
    int kept = 0, found;
    for (i = 0; i < count; i++) {
      Scrib_RecordingSession* s = Scrib_RecordingSession_GetRecordingSessionForId(ids[i], &found);
      if (s && ScribCtrl_MayReachSession(client, s)) ids[kept++] = ids[i];
    }
    count = kept;
  }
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

/* The proxy's writer children connect as the proxy's own user. Sent by any other
 * client, their reports would make the file list take a file for finished or lost,
 * and so end a recording or keep it from finishing. */
static int FromOwnWriter(ClientPtr client) {
  uint32_t uid = ScribCtrl_ClientUid(client);
  return uid == (uint32_t)geteuid() || uid == 0;
}

int ProcScribCtrl_StartedKeyFile(ClientPtr client) {
  struct timeval id = IdAt(client, 8);
  char* name;
  int status = CopyString(client, 24, ScribCtrl_Get16(ScribCtrl_Request(client), 20), &name);
  ScribCtrl_ClientRecord* r;
  if (status == Success && !FromOwnWriter(client)) status = BadAccess;
  if (status != Success) {
    free(name);
    return status;
  }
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
  int64_t size = wire_size == SCRIBCTRL_KEYFILE_SIZE_UNKNOWN  ? SCRIBCTRLFL_KEYFILE_UNKNOWN
                 : wire_size == SCRIBCTRL_KEYFILE_SIZE_FAILED ? SCRIBCTRLFL_KEYFILE_FAILED
                                                              : (int64_t)wire_size;
  ScribCtrl_ClientRecord* r;
  char* name;
  int status;
  if (!FromOwnWriter(client)) return BadAccess;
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
  if (!FromOwnWriter(client)) return BadAccess;
  /* The layer ignores a handle that names no pixmap a writer still awaits. */
  KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile(ScribCtrlHost_RealDisplay(), ScribCtrl_Get64(req, 8),
                                                  ScribCtrl_Get32(req, 16), req[20], req[21],
                                                  ScribCtrl_Get32(req, 24), &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "IndicatePixmapHasBeenWrittenToKeyFile", &err);
  return Success;
}

int ProcScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  if (!FromOwnWriter(client)) return BadAccess;
  KvXlibXFontStruct_IndicateWrittenGlyphOfCharacter16(
      ScribCtrl_Get32(req, 16), ScribCtrl_Get32(req, 20), (uint16_t)(req[24] | (req[25] << 8)));
  return Success;
}

int ProcScribCtrl_IndicateFinishedWritingGlyphs(ClientPtr client) {
  struct timeval id = IdAt(client, 8);
  if (!FromOwnWriter(client)) return BadAccess;
  ScribCtrlFL_IndicateFinishedWritingGlyphs(&id, ScribCtrl_Get32(ScribCtrl_Request(client), 16));
  return Success;
}

int ProcScribCtrl_IndicateFinalMotFileSize(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  struct timeval id = IdAt(client, 12);
  uint64_t size = ScribCtrl_Get64(req, 24);
  if (!FromOwnWriter(client)) return BadAccess;
  ScribCtrlFL_IndicateFinalMotFileSize(&id, size == UINT64_MAX ? -1 : (int64_t)size);
  return Success;
}

int ProcScribCtrl_IndicateMotFileClosed(ClientPtr client) {
  struct timeval id = IdAt(client, 12);
  if (!FromOwnWriter(client)) return BadAccess;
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
