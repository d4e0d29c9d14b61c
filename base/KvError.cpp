/*
 * Turns the errno of a failed system call into a typed error record, and a record into text, and
 * supplies the allocation helpers that report through the same records. KvError_SetFromErrno gets
 * a fresh record from KvError_New, finds the state in the table of its group, stores the names or
 * descriptor in that group's union member and writes the state last. The state numbers tie the
 * parts together: KvError_DeleteErrorData and KvErrorToString both choose the union member by
 * number ranges, so a renumbered or added state in KvErrorType needs both checked.
 */
#include "base/KvError.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/KvHeldDir.h"

namespace {

// Handed out to every caller whose allocation failed; never freed. Its two fields are
// only ever written with the same values, so concurrent hand-outs are harmless.
KvErrorRec gOutOfMemory = {KvError_OutOfMemory, 0, {}};

// Rewrites both fields at each hand-out, so the record is right even if an earlier holder wrote to
// it. The 0 in free_on_delete makes KvError_Release drop the pointer without freeing this static
// object.
KvErrorRec* OutOfMemoryRecord() {
  gOutOfMemory.type = KvError_OutOfMemory;
  gOutOfMemory.free_on_delete = 0;
  return &gOutOfMemory;
}

// One row of a group's table: the errno value and the state recorded for it.
struct Cause {
  int errnum;
  KvErrorType state;
};

// Ends every table below. The tables are reached through bare pointers without a length, so a
// table without this row would be scanned past its end.
#define KV_CAUSES_END {0, KvError_NoError}

// ENOMEM leads out of the group to KvError_OutOfMemory, which makes KvError_SetFromErrno store the
// static record, without the file name. An errno that is not listed, such as EPERM, gives the
// plain state 3.
const Cause kReadCauses[] = {
    {EACCES, KvError_CantOpenFileForReading_EACCES}, {EINTR, KvError_CantOpenFileForReading_EINTR},
    {EIO, KvError_CantOpenFileForReading_EIO},       {ELOOP, KvError_CantOpenFileForReading_ELOOP},
    {EMFILE, KvError_CantOpenFileForReading_EMFILE},
    {ENAMETOOLONG, KvError_CantOpenFileForReading_ENAMETOOLONG},
    {ENFILE, KvError_CantOpenFileForReading_ENFILE}, {ENOENT, KvError_CantOpenFileForReading_ENOENT},
    {ENOTDIR, KvError_CantOpenFileForReading_ENOTDIR}, {ENOMEM, KvError_OutOfMemory}, KV_CAUSES_END};

// Serves more than opens: KvUtils_CopyFile reports failed writes through this group, and
// KvUtils_CopyDir a target directory that could not be made.
const Cause kWriteCauses[] = {
    {EACCES, KvError_CantOpenFileForWriting_EACCES}, {EDQUOT, KvError_CantOpenFileForWriting_EDQUOT},
    {EEXIST, KvError_CantOpenFileForWriting_EEXIST}, {EINTR, KvError_CantOpenFileForWriting_EINTR},
    {EIO, KvError_CantOpenFileForWriting_EIO},       {EISDIR, KvError_CantOpenFileForWriting_EISDIR},
    {ELOOP, KvError_CantOpenFileForWriting_ELOOP},   {EMFILE, KvError_CantOpenFileForWriting_EMFILE},
    {ENAMETOOLONG, KvError_CantOpenFileForWriting_ENAMETOOLONG},
    {ENFILE, KvError_CantOpenFileForWriting_ENFILE}, {ENOENT, KvError_CantOpenFileForWriting_ENOENT},
    {ENOSPC, KvError_CantOpenFileForWriting_ENOSPC}, {ENOTDIR, KvError_CantOpenFileForWriting_ENOTDIR},
    {ENXIO, KvError_CantOpenFileForWriting_ENXIO},   {EROFS, KvError_CantOpenFileForWriting_EROFS},
    {ETXTBSY, KvError_CantOpenFileForWriting_ETXTBSY}, {ENOMEM, KvError_OutOfMemory}, KV_CAUSES_END};

// EEXIST does not come from close here: KvUtils_CloseWriteFile passes it when the final name of a
// file opened with O_EXCL has been taken by the time of the rename.
const Cause kCloseWriteCauses[] = {{EBADF, KvError_CantCloseFileForWriting_EBADF},
                                   {EIO, KvError_CantCloseFileForWriting_EIO},
                                   {EEXIST, KvError_CantCloseFileForWriting_EEXIST}, KV_CAUSES_END};

// The states NoKeyFile and NoWholeKeyFile describe a directory's contents and have no errno, so
// they cannot come out of this table.
const Cause kOpenDirCauses[] = {
    {EACCES, KvError_CantOpenDir_EACCES}, {ELOOP, KvError_CantOpenDir_ELOOP},
    {ENAMETOOLONG, KvError_CantOpenDir_ENAMETOOLONG}, {ENOENT, KvError_CantOpenDir_ENOENT},
    {ENOTDIR, KvError_CantOpenDir_ENOTDIR}, {EMFILE, KvError_CantOpenDir_EMFILE},
    {ENFILE, KvError_CantOpenDir_ENFILE}, KV_CAUSES_END};

const Cause kCloseReadCauses[] = {{EBADF, KvError_CantCloseFileForReading_EBADF},
                                  {EIO, KvError_CantCloseFileForReading_EIO}, KV_CAUSES_END};

// Unlike in the two tables for opening files, ENOMEM has a state of the group's own (56), so the
// record keeps both path names.
const Cause kRenameCauses[] = {
    {EACCES, KvError_CantRenameFile_EACCES}, {EBUSY, KvError_CantRenameFile_EBUSY},
    {EFAULT, KvError_CantRenameFile_EFAULT}, {EINVAL, KvError_CantRenameFile_EINVAL},
    {EISDIR, KvError_CantRenameFile_EISDIR}, {ELOOP, KvError_CantRenameFile_ELOOP},
    {EMLINK, KvError_CantRenameFile_EMLINK}, {ENAMETOOLONG, KvError_CantRenameFile_ENAMETOOLONG},
    {ENOENT, KvError_CantRenameFile_ENOENT}, {ENOMEM, KvError_CantRenameFile_ENOMEM},
    {ENOSPC, KvError_CantRenameFile_ENOSPC}, {ENOTDIR, KvError_CantRenameFile_ENOTDIR},
    {ENOTEMPTY, KvError_CantRenameFile_ENOTEMPTY}, {EEXIST, KvError_CantRenameFile_EEXIST},
    {EPERM, KvError_CantRenameFile_EPERM}, {EROFS, KvError_CantRenameFile_EROFS},
    {EXDEV, KvError_CantRenameFile_EXDEV}, KV_CAUSES_END};

const Cause kDupCauses[] = {{EBADF, KvError_DupFailed_EBADF}, {EMFILE, KvError_DupFailed_EMFILE},
                            KV_CAUSES_END};

const Cause kSymlinkCauses[] = {
    {EACCES, KvError_CantReadSymlink_EACCES}, {EFAULT, KvError_CantReadSymlink_EFAULT},
    {EINVAL, KvError_CantReadSymlink_EINVAL}, {EIO, KvError_CantReadSymlink_EIO},
    {ELOOP, KvError_CantReadSymlink_ELOOP}, {ENAMETOOLONG, KvError_CantReadSymlink_ENAMETOOLONG},
    {ENOENT, KvError_CantReadSymlink_ENOENT}, {ENOMEM, KvError_CantReadSymlink_ENOMEM},
    {ENOTDIR, KvError_CantReadSymlink_ENOTDIR}, KV_CAUSES_END};

const Cause kMkdirCauses[] = {
    {EACCES, KvError_MkdirFailed_EACCES}, {EEXIST, KvError_MkdirFailed_EEXIST},
    {EFAULT, KvError_MkdirFailed_EFAULT}, {ELOOP, KvError_MkdirFailed_ELOOP},
    {EMLINK, KvError_MkdirFailed_EMLINK}, {ENAMETOOLONG, KvError_MkdirFailed_ENAMETOOLONG},
    {ENOENT, KvError_MkdirFailed_ENOENT}, {ENOMEM, KvError_MkdirFailed_ENOMEM},
    {ENOSPC, KvError_MkdirFailed_ENOSPC}, {ENOTDIR, KvError_MkdirFailed_ENOTDIR},
    {EPERM, KvError_MkdirFailed_EPERM}, {EROFS, KvError_MkdirFailed_EROFS}, KV_CAUSES_END};

const Cause kSeekCauses[] = {{EBADF, KvError_SeekFailed_EBADF}, {EINVAL, KvError_SeekFailed_EINVAL},
                             {EOVERFLOW, KvError_SeekFailed_EOVERFLOW},
                             {ESPIPE, KvError_SeekFailed_ESPIPE}, KV_CAUSES_END};

// A table with the state to use when the errno is not in it.
struct Group {
  const Cause* causes;
  KvErrorType other;
};

// Indexed by KvErrorGroup, so the rows must stay in the order of that enum: KvErrorGroup_OpenDir
// is 3 and picks the fourth row. A new group needs its row at the same position.
const Group kGroups[] = {
    {kReadCauses, KvError_CantOpenFileForReading},   {kWriteCauses, KvError_CantOpenFileForWriting},
    {kCloseWriteCauses, KvError_CantCloseFileForWriting}, {kOpenDirCauses, KvError_CantOpenDir},
    {kCloseReadCauses, KvError_CantCloseFileForReading}, {kRenameCauses, KvError_CantRenameFile},
    {kDupCauses, KvError_DupFailed},                 {kSymlinkCauses, KvError_CantReadSymlink},
    {kMkdirCauses, KvError_MkdirFailed},             {kSeekCauses, KvError_SeekFailed},
};

// Gives the tail of the message for states 4 to 12 as a literal that must not be freed. The
// parameter is a plain number because a record may hold a value outside the enum; such a value
// gets the empty string.
const char* ReadReason(unsigned state) {
  switch (state) {
    case KvError_CantOpenFileForReading_EACCES: return "because of access denied";
    case KvError_CantOpenFileForReading_EINTR: return "because of interrupted system call";
    case KvError_CantOpenFileForReading_EIO: return "because of I/O error";
    case KvError_CantOpenFileForReading_ELOOP: return "because of circular symbolic link";
    case KvError_CantOpenFileForReading_EMFILE:
      return "because max number of open files for this process exceeded";
    case KvError_CantOpenFileForReading_ENAMETOOLONG: return "because the filename is too long";
    case KvError_CantOpenFileForReading_ENFILE:
      return "because max number of open files for this system exceeded";
    case KvError_CantOpenFileForReading_ENOENT:
      return "because directory component does not exist ( or is a dangling symlink )";
    case KvError_CantOpenFileForReading_ENOTDIR:
      return "because a directory component of the filename is not a directory";
  }
  return "";
}

const char* WriteReason(unsigned state) {
  switch (state) {
    case KvError_CantOpenFileForWriting_EACCES: return "because of access denied";
    case KvError_CantOpenFileForWriting_EDQUOT: return "because of disk quote exceeded";
    case KvError_CantOpenFileForWriting_EEXIST: return "because file already exists";
    case KvError_CantOpenFileForWriting_EINTR: return "because of interrupted system call";
    case KvError_CantOpenFileForWriting_EIO: return "because of I/O error";
    case KvError_CantOpenFileForWriting_EISDIR: return "because filename refers to a directory";
    case KvError_CantOpenFileForWriting_ELOOP: return "because of circular symbolic link";
    case KvError_CantOpenFileForWriting_EMFILE:
      return "because max number of open files for this process exceeded";
    case KvError_CantOpenFileForWriting_ENAMETOOLONG: return "because the filename is too long";
    case KvError_CantOpenFileForWriting_ENFILE:
      return "because max number of open files for this system exceeded";
    case KvError_CantOpenFileForWriting_ENOENT:
      return "because directory component does not exist ( or is a dangling symlink )";
    case KvError_CantOpenFileForWriting_ENOSPC: return "because the disk or filesystem is full";
    case KvError_CantOpenFileForWriting_ENOTDIR:
      return "because a directory component of the filename is not a directory";
    // KvUtils_OpenWriteFile opens with O_NONBLOCK, so a FIFO that nobody reads fails at once with
    // ENXIO instead of waiting.
    case KvError_CantOpenFileForWriting_ENXIO: return "no reading process for pipe";
    case KvError_CantOpenFileForWriting_EROFS: return "because of read-only filesystem";
    case KvError_CantOpenFileForWriting_ETXTBSY:
      return "because filename refers to an executable currently being executed";
  }
  return "";
}

const char* CloseWriteReason(unsigned state) {
  switch (state) {
    // Close can be the first call to report that data buffered by earlier writes did not reach the
    // disk.
    case KvError_CantCloseFileForWriting_EIO: return "because of I/O error (is the disk full?)";
    case KvError_CantCloseFileForWriting_EBADF: return "because it was not open";
    case KvError_CantCloseFileForWriting_EEXIST: return "because its final name already exists";
  }
  return "";
}

const char* DirReason(unsigned state) {
  switch (state) {
    case KvError_CantOpenDir_EACCES: return "access denied";
    case KvError_CantOpenDir_ELOOP: return "because of circular symbolic link";
    case KvError_CantOpenDir_ENAMETOOLONG: return "dirname is too long";
    case KvError_CantOpenDir_ENOENT:
      return "because directory component does not exist ( or is a dangling symlink )";
    case KvError_CantOpenDir_ENOTDIR:
      return "because a directory component of the dirname is not a directory";
    case KvError_CantOpenDir_EMFILE:
      return "because max number of open files for this process exceeded";
    case KvError_CantOpenDir_ENFILE:
      return "because max number of open files for this system exceeded";
    case KvError_CantOpenDir_NoKeyFile:
      return "because the directory does not contain a Kestrel recording (no keyframe)";
    // This state is 100, outside the run 34 to 42 of the other directory states, so each range
    // test for directories has to name it as well.
    case KvError_CantOpenDir_NoWholeKeyFile:
      return "because every key file of the recording is cut or empty";
  }
  return "";
}

// Declared apart from its definition because GCC does not accept the attribute there. It has the
// compiler check the arguments from the second on against the format string.
char* Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The string comes from vasprintf and is freed by the caller with free().
char* Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* out = nullptr;
  int n = vasprintf(&out, fmt, ap);
  va_end(ap);
  // After a failure the content of out is undefined, so the count decides and not the pointer.
  return n < 0 ? nullptr : out;
}

// Both ends belong to the range.
bool Between(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

}  // namespace

extern "C" {

void* Kvmem_alloc(size_t size, KvError* err) {
  // malloc(0) may return null, which would be taken for a failure; asking for one byte keeps null
  // for exhaustion alone.
  void* p = malloc(size == 0 ? 1 : size);
  if (!p && err) Kvmem_SetOutOfMemError(err);
  return p;
}

// Allocates nothing, so it works when the heap is exhausted.
void Kvmem_SetOutOfMemError(KvError* err) {
  if (!err) return;
  KvError_Release(err);
  *err = OutOfMemoryRecord();
}

// A null result has two meanings: s was null, with err left as it was, or memory ran out, with err
// set.
char* Kvmem_strdup(const char* s, KvError* err) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* copy = static_cast<char*>(Kvmem_alloc(n, err));
  if (copy) memcpy(copy, s, n);
  return copy;
}

void KvError_Release(KvError* err) {
  if (!err || !*err) return;
  // The strings go before the record, since the record holds the only pointers to them here.
  // Setting *err to null afterwards makes a second release do nothing.
  if ((*err)->free_on_delete == 1) {
    KvError_DeleteErrorData(*err);
    free(*err);
  }
  *err = nullptr;
}

// A fresh record from KvError_New has state 0 and does not count as a failure yet.
int KvError_IsSet(const KvError* err) { return err && *err && (*err)->type != KvError_NoError; }

// err must not be null, and *err must be null or a valid record because it is released first.
// Callers test the type afterwards: anything but KvError_NoError means they hold the shared static
// record and must not fill it.
void KvError_New(KvError* err) {
  KvError_Release(err);
  KvErrorRec* rec = static_cast<KvErrorRec*>(malloc(sizeof(KvErrorRec)));
  if (!rec) {
    *err = OutOfMemoryRecord();
    return;
  }
  // Null pointers in the union let a record be released before its names are filled in.
  memset(rec, 0, sizeof *rec);
  rec->type = KvError_NoError;
  rec->free_on_delete = 1;
  *err = rec;
}

void KvError_DeleteErrorData(KvErrorRec* rec) {
  if (!rec) return;
  // States without a branch below own no memory: 1 and 2 only refer to a stream, 64 to 66 and 90
  // to 94 hold a descriptor, and neither is closed here.
  unsigned t = rec->type;
  if (Between(t, 3, 29) || t == KvError_CantOpenFileForReading_NotRegular) {
    free(rec->data.file_open.filename);
    // Cleared, here and in the other branches, so that a second call frees null, which does
    // nothing.
    rec->data.file_open.filename = nullptr;
  } else if (Between(t, 30, 33) || Between(t, 43, 45)) {
    // file_close has the descriptor in front of its pointer, so reading these records through
    // file_open would free a wrong address.
    free(rec->data.file_close.filename);
    rec->data.file_close.filename = nullptr;
  } else if (Between(t, 34, 42) || t == KvError_CantOpenDir_NoWholeKeyFile) {
    free(rec->data.dir_open.dirname);
    rec->data.dir_open.dirname = nullptr;
  } else if (Between(t, 46, 63)) {
    free(rec->data.file_rename.oldpath);
    free(rec->data.file_rename.newpath);
    rec->data.file_rename.oldpath = nullptr;
    rec->data.file_rename.newpath = nullptr;
  } else if (Between(t, 67, 76)) {
    free(rec->data.readlink.path);
    rec->data.readlink.path = nullptr;
  } else if (Between(t, 77, 89)) {
    free(rec->data.create_dir.dirname);
    rec->data.create_dir.dirname = nullptr;
  }
}

char* KvErrorToString(const KvErrorRec* rec) {
  // Null input still gives a string, so a null result means only that memory ran out.
  if (!rec) return Format("<NULL> Error");
  unsigned t = rec->type;
  if (t == KvError_NoError) return Format("No Error");
  if (t == KvError_L1WriteError)
    return Format("Error on writing  to stream %p", static_cast<void*>(rec->data.l1_write.file));
  if (t == KvError_L1ReadError)
    return Format("Error on reading from stream %p", static_cast<void*>(rec->data.l1_read.file));
  if (t == KvError_CantOpenFileForReading)
    return Format("Error on opening file \"%s\" for reading",
                  StringOrUnknown(rec->data.file_open.filename));
  // State 3 has no known cause and was handled just above; 4 to 12 each have a text in ReadReason.
  // An ENOENT record (11) ends in "because directory component does not exist ...".
  if (Between(t, 4, 12))
    return Format("Error on opening file \"%s\" for reading %s",
                  StringOrUnknown(rec->data.file_open.filename), ReadReason(t));
  if (t == KvError_CantOpenFileForReading_NotRegular)
    return Format("Error on opening file \"%s\" for reading because it is not a regular file",
                  StringOrUnknown(rec->data.file_open.filename));
  if (t == KvError_CantOpenFileForWriting)
    return Format("Error on opening file \"%s\" for writing",
                  StringOrUnknown(rec->data.file_open.filename));
  if (Between(t, 14, 29))
    return Format("Error on opening file \"%s\" for writing %s",
                  StringOrUnknown(rec->data.file_open.filename), WriteReason(t));
  if (t == KvError_CantCloseFileForWriting)
    return Format("Error on closing file \"%s\" after writing", StringOrUnknown(rec->data.file_close.filename));
  if (Between(t, 31, 33))
    return Format("Error on closing file \"%s\" after writing %s", StringOrUnknown(rec->data.file_close.filename),
                  CloseWriteReason(t));
  if (t == KvError_CantOpenDir)
    return Format("Error on opening directory \"%s\"", StringOrUnknown(rec->data.dir_open.dirname));
  if (Between(t, 35, 42) || t == KvError_CantOpenDir_NoWholeKeyFile)
    return Format("Error on opening directory \"%s\" %s",
                  StringOrUnknown(rec->data.dir_open.dirname), DirReason(t));
  if (t == KvError_OutOfMemory) return Format("out of memory");
  if (t == KvError_BaseServerOutOfMemory) return Format("base server out of memory");
  if (t == KvError_TesselOutOfMemory) return Format("recording proxy out of memory");
  // States without a branch of their own end here with their number: 46 gives "Unspecified error
  // number 46".
  return Format("Unspecified error number %d", static_cast<int>(t));
}

size_t Safe_strlen(const char* s) { return s ? strlen(s) : 0; }

// Keeps null away from %s, where it is undefined. The result may be a literal, so it is not to be
// freed.
const char* StringOrUnknown(const char* s) { return s ? s : "<unknown>"; }

// The group is used as an index without a range check. For KvErrorGroup_OpenDir, ENOENT gives 38,
// while the unlisted EIO runs to the end row and gives 34. An errnum of 0 also gives the group's
// other state.
KvErrorType KvError_StateFromErrno(KvErrorGroup group, int errnum) {
  const Group& g = kGroups[group];
  for (const Cause* c = g.causes; c->errnum != 0; ++c)
    if (c->errnum == errnum) return c->state;
  return g.other;
}

void KvError_SetFromErrno(KvErrorGroup group, int errnum, const char* name, const char* name2,
                          int fd, KvError* err) {
  if (!err) return;
  KvError_New(err);
  // KvError_New ran out of memory and *err is the static record; writing a name into it would
  // change what every holder sees.
  if ((*err)->type != KvError_NoError) return;
  KvErrorRec* rec = *err;
  KvErrorType state = KvError_StateFromErrno(group, errnum);
  if (state == KvError_OutOfMemory) {
    // The fresh record still has state 0 and no names, so releasing it frees just the record
    // itself.
    KvError_Release(err);
    *err = OutOfMemoryRecord();
    return;
  }
  bool copied = true;
  // A name in a held directory is recorded as the user knows the directory.
  auto copy = [&](const char* s) -> char* {
    // A missing name is no failed copy: the field stays null and KvErrorToString shows
    // "<unknown>".
    if (!s) return nullptr;
    // The string becomes the record's own and is later freed with free(). A null result is treated
    // as lack of memory.
    char* c = KvUtils_ShownPath(s, nullptr);
    if (!c) copied = false;
    return c;
  };
  // The member filled for a group must be the one that KvError_DeleteErrorData frees for that
  // group's states.
  switch (group) {
    case KvErrorGroup_OpenForReading:
    case KvErrorGroup_OpenForWriting: rec->data.file_open.filename = copy(name); break;
    case KvErrorGroup_CloseForWriting:
    case KvErrorGroup_CloseForReading:
      rec->data.file_close.fd = fd;
      rec->data.file_close.filename = copy(name);
      break;
    case KvErrorGroup_OpenDir: rec->data.dir_open.dirname = copy(name); break;
    case KvErrorGroup_Rename:
      rec->data.file_rename.oldpath = copy(name);
      rec->data.file_rename.newpath = copy(name2);
      break;
    case KvErrorGroup_Dup: rec->data.dup.fd = fd; break;
    case KvErrorGroup_ReadSymlink: rec->data.readlink.path = copy(name); break;
    case KvErrorGroup_Mkdir: rec->data.create_dir.dirname = copy(name); break;
    case KvErrorGroup_Seek: rec->data.seek.fd = fd; break;
  }
  // Set before the check of the copies, because the release below finds the strings by state. If a
  // rename's oldpath was copied and newpath was not, a state from 46 to 63 gets oldpath freed;
  // with state 0 it would leak.
  rec->type = state;
  if (!copied) Kvmem_SetOutOfMemError(err);
}

}  // extern "C"
