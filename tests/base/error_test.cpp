/*
 * Pins down the error records: the state number an errno gets for each kind of operation, the
 * sentence made from a record, and who owns it. A KvError starts as a null pointer; setting it
 * from an errno attaches an allocated record, which KvError_Release frees before it nulls the
 * pointer. Out of memory is the exception, a shared static record marked by free_on_delete being
 * 0. Many states are compared with plain numbers, so renumbering them fails here.
 */
#include "base/KvError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The text is allocated for the caller, who frees it; a null result becomes an empty string and
// fails as a mismatch.
std::string Text(const KvErrorRec* rec) {
  char* s = KvErrorToString(rec);
  std::string out = s ? s : "";
  free(s);
  return out;
}

// One errno and one path give a different state and wording per group: 11, 24 and 38 for ENOENT.
TEST(ErrorRecord, StatesAndTextsForMissingFiles) {
  struct Row {
    KvErrorGroup group;
    unsigned state;
    const char* text;
  } rows[] = {
      {KvErrorGroup_OpenForReading, 11,
       "Error on opening file \"/no/such\" for reading because directory component does not exist "
       "( or is a dangling symlink )"},
      {KvErrorGroup_OpenForWriting, 24,
       "Error on opening file \"/no/such\" for writing because directory component does not exist "
       "( or is a dangling symlink )"},
      {KvErrorGroup_OpenDir, 38,
       "Error on opening directory \"/no/such\" because directory component does not exist ( or is "
       "a dangling symlink )"},
  };
  for (const Row& r : rows) {
    KvError err = nullptr;
    // After the path come a second path, as a rename needs, and a descriptor; null and -1 fill the
    // places that do not apply.
    KvError_SetFromErrno(r.group, ENOENT, "/no/such", nullptr, -1, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->type, r.state);
    EXPECT_EQ(err->free_on_delete, 1);
    EXPECT_EQ(Text(err), r.text);
    KvError_Release(&err);
    EXPECT_EQ(err, nullptr);
  }
}

// A file that cannot be closed after writing (a full disk shows there, through the
// writer that copies into it) names the file and the cause.
TEST(ErrorRecord, TextsForFilesThatCannotBeClosedAfterWriting) {
  // EPERM has no cause text for closing, so its sentence ends before the "because".
  struct Row {
    int errnum;
    const char* text;
  } rows[] = {
      {EIO, "Error on closing file \"/rec/mot.1\" after writing because of I/O error (is the disk full?)"},
      {EBADF, "Error on closing file \"/rec/mot.1\" after writing because it was not open"},
      {EEXIST, "Error on closing file \"/rec/mot.1\" after writing because its final name already exists"},
      {EPERM, "Error on closing file \"/rec/mot.1\" after writing"},
  };
  for (const Row& r : rows) {
    KvError err = nullptr;
    KvError_SetFromErrno(KvErrorGroup_CloseForWriting, r.errnum, "/rec/mot.1", nullptr, 7, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(Text(err), r.text);
    KvError_Release(&err);
  }
}

TEST(ErrorRecord, FixedTexts) {
  EXPECT_EQ(Text(nullptr), "<NULL> Error");
  // Lives on the stack and is never released; all zero, it means no error.
  KvErrorRec rec = {};
  EXPECT_EQ(Text(&rec), "No Error");
  rec.type = KvError_PrematureEndOfX11FrameReached;
  // A state can have a name in the enum and still no sentence; it then reads like the unknown
  // number 1234 below.
  EXPECT_EQ(Text(&rec), "Unspecified error number 98");
  rec.type = KvError_CantOpenFileForReading_ENOENT;
  // The zeroed record has no file name, and the text must cope with that.
  EXPECT_NE(Text(&rec).find("\"<unknown>\""), std::string::npos);
  rec.type = KvError_OutOfMemory;
  EXPECT_EQ(Text(&rec), "out of memory");
  rec.type = KvError_TesselOutOfMemory;
  EXPECT_EQ(Text(&rec), "recording proxy out of memory");
  rec.type = 1234;
  EXPECT_EQ(Text(&rec), "Unspecified error number 1234");
}

// ENOMEM leads to the common out-of-memory state whatever the group. E2BIG is no usual result of
// open, dup or readlink, so its rows show what a group gives for an errno outside its list: 13, 66
// and 76.
TEST(ErrorRecord, ErrnoTables) {
  EXPECT_EQ(KvError_StateFromErrno(KvErrorGroup_OpenForReading, ENOMEM), KvError_OutOfMemory);
  EXPECT_EQ(KvError_StateFromErrno(KvErrorGroup_OpenForWriting, ETXTBSY), 29u);
  EXPECT_EQ(KvError_StateFromErrno(KvErrorGroup_OpenForWriting, E2BIG), 13u);
  EXPECT_EQ(KvError_StateFromErrno(KvErrorGroup_CloseForWriting, EEXIST), 33u);
  EXPECT_EQ(KvError_StateFromErrno(KvErrorGroup_Rename, EXDEV), 63u);
  EXPECT_EQ(KvError_StateFromErrno(KvErrorGroup_Dup, E2BIG), 66u);
  EXPECT_EQ(KvError_StateFromErrno(KvErrorGroup_ReadSymlink, E2BIG), 76u);
  EXPECT_EQ(KvError_StateFromErrno(KvErrorGroup_Mkdir, EROFS), 88u);
  EXPECT_EQ(KvError_StateFromErrno(KvErrorGroup_Seek, ESPIPE), 93u);
}

// The record exists before memory runs out, so reporting the failure needs no allocation.
TEST(ErrorRecord, OutOfMemoryIsOneStaticRecord) {
  KvError err = nullptr;
  KvError_SetFromErrno(KvErrorGroup_Rename, ENOENT, "a", "b", -1, &err);
  ASSERT_EQ(err->type, 55u);
  // An impossible allocation replaces (and frees) the pending owned record.
  void* p = Kvmem_alloc(SIZE_MAX / 2, &err);
  EXPECT_EQ(p, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_OutOfMemory);
  EXPECT_EQ(err->free_on_delete, 0);
  // Kept past the release below, which is valid only because the record is static; an owned one
  // would be gone.
  KvErrorRec* first = err;
  KvError_Release(&err);  // frees nothing
  KvError other = nullptr;
  Kvmem_SetOutOfMemError(&other);
  EXPECT_EQ(other, first);
  KvError_New(&other);  // replaces the static record without freeing it
  EXPECT_EQ(other->type, KvError_NoError);
  EXPECT_EQ(other->free_on_delete, 1);
  KvError_Release(&other);
  // KvError_New must attach a fresh record, not reset the shared one in place, or this state would
  // have changed.
  EXPECT_EQ(first->type, KvError_OutOfMemory);
}

TEST(ErrorRecord, AllocZeroAndDeleteData) {
  KvError err = nullptr;
  void* p = Kvmem_alloc(0, &err);
  // malloc may return null for zero bytes; here null has to mean failure, so a zero-sized request
  // still gives a pointer to free.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(err, nullptr);
  free(p);
  KvError_SetFromErrno(KvErrorGroup_Seek, EBADF, nullptr, nullptr, 7, &err);
  EXPECT_EQ(err->type, 90u);
  EXPECT_EQ(err->data.seek.fd, 7);
  // Deletes only what the data owns: a seek record holds just a descriptor number, which stays,
  // and the record itself still needs its release.
  KvError_DeleteErrorData(err);
  EXPECT_EQ(err->data.seek.fd, 7);
  KvError_Release(&err);
  EXPECT_EQ(Safe_strlen(nullptr), 0u);
  EXPECT_STREQ(StringOrUnknown(nullptr), "<unknown>");
}

}  // namespace
