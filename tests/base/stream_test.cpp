/*
 * Runs the buffered write and read streams against real files, pipes and devices. Write tests put
 * bytes into a stream's buffer, then flush or close it and compare what reached each descriptor. A
 * named output is written under a name with a leading underscore and gets its final name on close,
 * unless an error is pending or the exact name was asked for. Failed writes and reads stay
 * recorded in the stream, while failed opens and seeks arrive in the fixture's err. TearDown
 * expects err to be null, so a test that provokes such an error has to release it.
 */
#include "base/KvStream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/KvFile.h"
#include "base/KvSyscall.h"
#include "support/TestSupport.h"

namespace {

using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;

// The factor 131 is odd, so the bytes run through all 256 values before they repeat: 7, 138, 13
// and so on. Lost, doubled or shifted data therefore shows, except for a shift by a multiple of
// 256.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

// Reads until end of file, so the write ends must have been closed before the call, or it blocks
// for ever.
std::string DrainPipe(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

// Gives the size on disk, without bytes still in a stream's buffer, and -1 if the file does not
// exist.
off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class StreamTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(err, nullptr); KvError_Release(&err); }
  TempDir dir;
  KvError err = nullptr;
};

TEST_F(StreamTest, FanOutToFileAndPipeSkippingEmptySlot) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Nobody reads the pipe until the stream is closed. The 100000 bytes would overfill a pipe of
  // the usual 64 KiB and block the writer, hence the larger capacity.
  fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "out").c_str(), 0, 0, &err);
  ASSERT_NE(s, nullptr);
  // Filling slot 2 leaves slot 1 empty with -1, and the count becomes 3, the highest used slot
  // plus one. Writing has to pass over the gap.
  KvUtils_SetFiledescriptorOfWriteStream(s, 2, p[1]);
  int count = 0;
  const int32_t* fds = KvUtils_GetFiledescriptorsOfWriteStream(s, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(fds[1], -1);
  EXPECT_EQ(KvUtils_GetFiledescriptorOfWriteStream(s, 3), -1);
  // While open, the file lives under its in-progress name.
  char* opened = KvUtils_GetOpenedFilenameOfWriteStream(s, 0, &err);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(std::string(opened), dir / "_out");
  free(opened);
  EXPECT_EQ(KvUtils_GetOpenedFilenameOfWriteStream(s, 1, &err), nullptr);

  std::string data = Pattern(100000);
  size_t written = 0;
  // Mixed small and large appends, across many buffer boundaries.
  for (size_t step = 1; written < data.size(); step = step * 3 % 40000 + 1) {
    // The steps grow as 1, 4, 13, 40, 121 up to 29524 and then start over at 8573, so appends both
    // smaller and larger than the buffer occur. The last one is cut to what is left.
    size_t n = std::min(step, data.size() - written);
    ASSERT_EQ(KvUtils_fwrite(data.data() + written, 1, n, s, &err), n);
    written += n;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "_out"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  // Flushes, closes both descriptors and renames "_out" to "out". DrainPipe below depends on it:
  // it sees the end of the pipe because p[1] is closed here.
  KvUtils_CloseWriteStream(s, 0, &err);
  EXPECT_EQ(DrainPipe(p[0]), data);
  close(p[0]);
  EXPECT_EQ(ReadFile(dir / "out"), data);
  EXPECT_FALSE(std::filesystem::exists(dir / "_out"));
}

TEST_F(StreamTest, BufferIsWrittenOnlyWhenItOverflows) {
  // With the exact name the file is "f" from the start, so its size can be followed while the
  // stream is open.
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "f").c_str(), 0, KVUTILS_EXACT_NAME, &err);
  ASSERT_NE(s, nullptr);
  // One byte more than the buffer holds. Exactly 16384 bytes fill it without any write; byte 16385
  // forces those out and stays behind in the buffer until the flush.
  std::string data = Pattern(16385);
  ASSERT_EQ(KvUtils_fwrite(data.data(), 1, 16384, s, &err), 16384u);
  EXPECT_EQ(FileSize(dir / "f"), 0);
  // putc returns the byte as a non-negative number, so the expected value goes through unsigned
  // char too; a plain char of 0x80 or more could turn negative.
  ASSERT_EQ(KvUtils_putc(static_cast<unsigned char>(data[16384]), s, &err),
            static_cast<unsigned char>(data[16384]));
  EXPECT_EQ(FileSize(dir / "f"), 16384);
  EXPECT_EQ(KvUtils_FlushWriteStream(s, &err), 0);
  EXPECT_EQ(FileSize(dir / "f"), 16385);
  KvUtils_CloseWriteStream(s, 0, &err);
  EXPECT_EQ(ReadFile(dir / "f"), data);
}

TEST_F(StreamTest, FailedWriteIsStickyAndStopsLaterDescriptors) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int bad = open("/dev/null", O_RDONLY);  // writes fail with EBADF
  KvUtils_WriteStream* s = KvUtils_OpenWriteStreamWithoutFDs(&err);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KvUtils_AddFileDescriptorToWriteStream(s, bad), 0);
  // The pipe comes after the failing descriptor, so an empty pipe at the end shows that the flush
  // stopped at the first failure.
  EXPECT_EQ(KvUtils_AddFileDescriptorToWriteStream(s, p[1]), 1);
  KvUtils_fputs("hello", s, &err);
  // fputs only filled the buffer, so no error is known yet. It appears with the flush, and after
  // that fwrite, putc and fputs refuse further data.
  EXPECT_EQ(KvUtils_WriteStreamHasError(s), 0);
  EXPECT_EQ(KvUtils_FlushWriteStream(s, &err), -1);
  EXPECT_EQ(KvUtils_WriteStreamHasError(s), 1);
  EXPECT_EQ(KvUtils_fwrite("abcd", 2, 2, s, &err), 0u);
  EXPECT_EQ(KvUtils_putc('x', s, &err), -1);
  EXPECT_EQ(KvUtils_fputs("more", s, &err), -1);
  // Leaves the descriptors open, so the test closes them itself. p[1] has to be closed before
  // DrainPipe can see the end.
  KvUtils_CloseWriteStream_WithoutFlushAndFDClose(s, &err);
  close(p[1]);
  EXPECT_EQ(DrainPipe(p[0]), "");  // the second descriptor got nothing
  close(p[0]);
  close(bad);
}

// Why a write failed stays with the stream, for the message that tells the user: a full
// disk is said to be one.
TEST_F(StreamTest, AFailedWriteKeepsItsErrno) {
  struct Case {
    // Writing to /dev/full fails with ENOSPC, which stands for a full disk without needing one.
    const char* target;
    int flags;
    int expected;
  } cases[] = {{"/dev/full", O_WRONLY, ENOSPC}, {"/dev/null", O_RDONLY, EBADF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    int fd = open(c.target, c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    KvUtils_WriteStream* s = KvUtils_OpenWriteStreamWithoutFDs(&err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(KvUtils_AddFileDescriptorToWriteStream(s, fd), 0);
    KvUtils_fputs("hello", s, &err);
    EXPECT_EQ(KvUtils_GetWriteStreamErrno(s), 0) << "nothing failed yet";
    EXPECT_EQ(KvUtils_FlushWriteStream(s, &err), -1);
    EXPECT_EQ(KvUtils_GetWriteStreamErrno(s), c.expected);
    KvUtils_CloseWriteStream_WithoutFlushAndFDClose(s, &err);
    close(fd);
    if (err) KvError_Release(&err);
  }
}

TEST_F(StreamTest, SixteenSlotsAtMost) {
  KvUtils_WriteStream* s = KvUtils_OpenWriteStreamWithoutFDs(&err);
  // A slot added with -1 is empty but still counts, so the sixteen slots can be used up without
  // opening anything.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(KvUtils_AddFileDescriptorToWriteStream(s, -1), i);
  EXPECT_EQ(KvUtils_AddFileDescriptorToWriteStream(s, -1), -1);
  EXPECT_EQ(KvUtils_AddFileToWriteStream(s, (dir / "x").c_str(), 0, 0, &err), -1);
  // The stream is refused before the file is opened, so no empty in-progress file is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "_x"));
  EXPECT_EQ(KvUtils_AddFileToWriteStream(nullptr, (dir / "x").c_str(), 0, 0, &err), -1);
  KvUtils_SetFiledescriptorOfWriteStream(s, 16, 5);  // ignored
  KvUtils_SetFiledescriptorOfWriteStream(s, -1, 5);  // ignored
  int count = 0;
  KvUtils_GetFiledescriptorsOfWriteStream(s, &count);
  EXPECT_EQ(count, 16);
  KvUtils_CloseWriteStream(s, 0, &err);  // empty slots are skipped
}

TEST_F(StreamTest, PendingErrorKeepsInProgressNames) {
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "a").c_str(), 0, 0, &err);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KvUtils_AddFileToWriteStream(s, (dir / "b").c_str(), 0, 0, &err), 1);
  KvUtils_fprintf(s, &err, "%s-%d", "frame", 42);
  KvError pending = nullptr;
  // Stands for an error from some other step of the caller, which hands it to the close below.
  KvError_SetFromErrno(KvErrorGroup_OpenForWriting, ENOSPC, "elsewhere", nullptr, -1, &pending);
  // The buffer is still written out, but both files keep their underscore names, so unfinished
  // output does not appear under the final name. The error passed in is left as it is.
  KvUtils_CloseWriteStream(s, 0, &pending);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->type, KvError_CantOpenFileForWriting_ENOSPC);  // the caller's error stays
  KvError_Release(&pending);
  EXPECT_EQ(ReadFile(dir / "_a"), "frame-42");
  EXPECT_EQ(ReadFile(dir / "_b"), "frame-42");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

TEST_F(StreamTest, OpenFailuresReportAndLeaveNothing) {
  KvUtils_WriteStream* w = KvUtils_OpenWriteStream((dir / "missing/f").c_str(), 0, 0, &err);
  EXPECT_EQ(w, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForWriting_ENOENT);
  KvError_Release(&err);
  WriteFile(dir / "taken", "keep me");
  // With 1 as the second argument an existing file is not replaced: the open fails with EEXIST and
  // the content stays untouched.
  w = KvUtils_OpenWriteStream((dir / "taken").c_str(), 1, 0, &err);
  EXPECT_EQ(w, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForWriting_EEXIST);
  KvError_Release(&err);
  EXPECT_EQ(ReadFile(dir / "taken"), "keep me");
  KvUtils_ReadStream* r = KvUtils_OpenReadStream((dir / "nothing").c_str(), &err);
  EXPECT_EQ(r, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForReading_ENOENT);
  EXPECT_EQ(std::string(err->data.file_open.filename), dir / "nothing");
  KvError_Release(&err);
  // A negative descriptor gives a null stream without setting err, as the check in TearDown
  // confirms.
  EXPECT_EQ(KvUtils_OpenReadStreamOnFileDescriptor(-1, &err), nullptr);
}

TEST_F(StreamTest, ReadToEndOfFile) {
  WriteFile(dir / "empty", "");
  KvUtils_ReadStream* r = KvUtils_OpenReadStream((dir / "empty").c_str(), &err);
  ASSERT_NE(r, nullptr);
  char buf[16];
  // End of file is noticed by a read that comes up short, and asking again keeps returning 0 or,
  // from getc, -1.
  EXPECT_EQ(KvUtils_fread_bytesize(buf, 1, r, &err), 0u);
  EXPECT_EQ(KvUtils_ReadStreamHasEOF(r), 1);
  EXPECT_EQ(KvUtils_fread_bytesize(buf, 1, r, &err), 0u);
  EXPECT_EQ(KvUtils_getc(r, &err), -1);
  KvUtils_CloseReadStream(r, &err);

  // 0xFF must read as a byte, not as end of file.
  WriteFile(dir / "f", std::string("\x41\xff\x00", 3) + "0123456789abcd");
  r = KvUtils_OpenReadStream((dir / "f").c_str(), &err);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(KvUtils_getc(r, &err), 0x41);
  EXPECT_EQ(KvUtils_getc(r, &err), 0xff);
  EXPECT_EQ(KvUtils_getc(r, &err), 0);
  // Returns items, not bytes: two items of 5 bytes. Of the 14 characters 4 are then left, so the
  // next request for 10 gets 4 and sets the end-of-file mark, not the error mark.
  EXPECT_EQ(KvUtils_fread(buf, 5, 2, r, &err), 2u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(KvUtils_ReadStreamHasEOF(r), 0);
  EXPECT_EQ(KvUtils_fread_bytesize(buf, 10, r, &err), 4u);  // 4 remain
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(KvUtils_ReadStreamHasEOF(r), 1);
  EXPECT_EQ(KvUtils_ReadStreamHasError(r), 0);
  EXPECT_EQ(KvUtils_fread_bytesize(buf, 1, r, &err), 0u);
  KvUtils_CloseReadStream(r, &err);
}

TEST_F(StreamTest, ReadFailureSetsStickyError) {
  int fd = open((dir.path()).c_str(), O_RDONLY);  // reading a directory fails
  KvUtils_ReadStream* r = KvUtils_OpenReadStreamOnFileDescriptor(fd, &err);
  char c;
  EXPECT_EQ(KvUtils_fread_bytesize(&c, 1, r, &err), 0u);
  EXPECT_EQ(KvUtils_ReadStreamHasError(r), 1);
  EXPECT_EQ(KvUtils_ReadStreamHasEOF(r), 0);
  // After the failure another attempt to fill the buffer reports -1 as well. As with writes, err
  // stays null and the stream itself holds the error.
  EXPECT_EQ(KvUtils_FillBufferOfReadStream(r, &err), -1);
  KvUtils_CloseReadStream(r, &err);
}

TEST_F(StreamTest, LargeReadsAcrossRefillsAndInProgressFallback) {
  // After the first 4 bytes 69997 remain, that is 23 full reads of 3000 and one of 997. That short
  // read ends the loop.
  std::string data = Pattern(70001);
  WriteFile(dir / "_big", data);  // only the in-progress form exists
  KvUtils_ReadStream* r = KvUtils_OpenReadStream((dir / "big").c_str(), &err);
  ASSERT_NE(r, nullptr);
  std::string got;
  char buf[3000];
  uint32_t word;
  ASSERT_EQ(KvUtils_fread(&word, 4, 1, r, &err), 1u);
  got.append(reinterpret_cast<char*>(&word), 4);
  for (;;) {
    size_t n = KvUtils_fread_bytesize(buf, sizeof buf, r, &err);
    got.append(buf, n);
    if (n < sizeof buf) break;
  }
  EXPECT_EQ(got, data);
  KvUtils_CloseReadStream(r, &err);
}

TEST_F(StreamTest, UngetAndSeek) {
  std::string data = Pattern(50000);
  WriteFile(dir / "f", data);
  KvUtils_ReadStream* r = KvUtils_OpenReadStream((dir / "f").c_str(), &err);
  ASSERT_NE(r, nullptr);
  char buf[10];
  ASSERT_EQ(KvUtils_fread_bytesize(buf, 10, r, &err), 10u);
  // The stream had read ahead of the 10 bytes it handed out. This drops the unread rest of the
  // buffer and moves the descriptor back to offset 10, so another user of it continues at the
  // right byte.
  ASSERT_EQ(KvUtils_UngetReadbuffer(r, &err), 0);
  // The descriptor now stands at the first unread byte, as a child would see it.
  int fd = KvUtils_GetFiledescriptorOfReadStream(r);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
  EXPECT_EQ(KvUtils_getc(r, &err), static_cast<unsigned char>(data[10]));

  EXPECT_EQ(KvUtils_fseek(r, 40000, SEEK_SET, &err), 40000);
  EXPECT_EQ(KvUtils_getc(r, &err), static_cast<unsigned char>(data[40000]));
  // The negative target makes the seek fail with EINVAL, and the error also carries the descriptor
  // concerned.
  EXPECT_EQ(KvUtils_fseek(r, -5, SEEK_SET, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_SeekFailed_EINVAL);
  EXPECT_EQ(err->data.seek.fd, fd);
  KvError_Release(&err);
  KvUtils_CloseReadStream(r, &err);

  // On a pipe the bytes cannot go back: they stay in the stream and the failure is told.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "abcdef", 6), 6);
  close(p[1]);
  r = KvUtils_OpenReadStreamOnFileDescriptor(p[0], &err);
  EXPECT_EQ(KvUtils_getc(r, &err), 'a');
  // A pipe cannot seek (ESPIPE). The buffer must survive the failure, or "bcdef" would be lost;
  // the 'b' read below shows that it does.
  EXPECT_EQ(KvUtils_UngetReadbuffer(r, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_SeekFailed_ESPIPE);
  KvError_Release(&err);
  EXPECT_EQ(KvUtils_getc(r, &err), 'b');
  KvUtils_CloseReadStream(r, &err);
}

TEST_F(StreamTest, PrintfFormsAndCopy) {
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "t").c_str(), 0, 0, &err);
  ASSERT_NE(s, nullptr);
  std::string longText(3000, 'q');
  // Returns the number of characters written, 3000 and the two brackets. The text is long enough
  // to show that fprintf is not tied to a short line buffer.
  EXPECT_EQ(KvUtils_fprintf(s, &err, "<%s>", longText.c_str()), 3002);
  EXPECT_EQ(KvUtils_fprintf(s, &err, "%05d|", 42), 6);
  KvUtils_CloseWriteStream(s, 0, &err);
  EXPECT_EQ(ReadFile(dir / "t"), "<" + longText + ">00042|");

  std::string data = Pattern(200000);
  WriteFile(dir / "src", data);
  KvUtils_ReadStream* in = KvUtils_OpenReadStream((dir / "src").c_str(), &err);
  KvUtils_WriteStream* out = KvUtils_OpenWriteStream((dir / "dst").c_str(), 0, 0, &err);
  // Copies until the input ends. The data still has to be flushed by closing the output, so "dst"
  // is compared after that.
  KvUtils_CopyStream(in, out, &err);
  EXPECT_EQ(KvUtils_ReadStreamHasEOF(in), 1);
  KvUtils_CloseReadStream(in, &err);
  KvUtils_CloseWriteStream(out, 0, &err);
  EXPECT_EQ(ReadFile(dir / "dst"), data);
}

// Gives the tests a way to call the va_list form, which needs a function with variable arguments
// around it.
void VWrite(KvUtils_WriteStream* s, KvError* err, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KvUtils_vfprintf(s, err, format, args);
  va_end(args);
}

TEST_F(StreamTest, VfprintfCutsVeryLongOutput) {
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "v").c_str(), 0, 0, &err);
  std::string huge(300000, 'v');
  VWrite(s, &err, "%s", huge.c_str());
  VWrite(s, &err, "[%d]", 7);
  KvUtils_CloseWriteStream(s, 0, &err);
  // One call writes at most 262143 characters, 256 KiB less one, and drops the rest. This is not
  // an error for the stream: the next call's "[7]" follows directly.
  EXPECT_EQ(ReadFile(dir / "v"), std::string(262143, 'v') + "[7]");
}

TEST_F(StreamTest, CloseWithoutFlushDropsBufferedBytes) {
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "w").c_str(), 0, 0, &err);
  KvUtils_fputs("lost", s, &err);
  // Drops the buffer but still closes the file and gives it its final name, so an empty "w"
  // remains.
  KvUtils_CloseWriteStream_WithoutFlush(s, 0, &err);
  EXPECT_EQ(ReadFile(dir / "w"), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "_w"));
}

TEST_F(StreamTest, FixedSlotsAndCopyIntoAFailedStream) {
  KvUtils_WriteStream* s = KvUtils_OpenWriteStreamWithoutFDs(&err);
  // 9 and 11 are just numbers to store, not descriptors this test opened. The stream must
  // therefore be closed without flushing or closing them.
  KvUtils_AddFileDescriptorToWriteStream(s, 9);
  // Skipping ahead to slot 3 fills slots 1 and 2 with -1, and the count becomes 4.
  KvUtils_SetFiledescriptorOfWriteStream(s, 3, 11);
  int count = 0;
  const int32_t* fds = KvUtils_GetFiledescriptorsOfWriteStream(s, &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(fds[0], 9);
  EXPECT_EQ(fds[1], -1);
  EXPECT_EQ(fds[2], -1);
  EXPECT_EQ(fds[3], 11);
  KvUtils_SetFiledescriptorOfWriteStream(s, 0, 12);  // below the count: overwritten
  EXPECT_EQ(KvUtils_GetFiledescriptorOfWriteStream(s, 0), 12);
  EXPECT_EQ(KvUtils_GetFiledescriptorOfWriteStream(s, 4), -1);
  KvUtils_CloseWriteStream_WithoutFlushAndFDClose(s, &err);

  // Once the output has failed, the input is still read to its end, so that a
  // producer writing into a pipe is never left blocked.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t producer = fork();
  if (producer == 0) {
    close(p[0]);
    std::string chunk(100000, 'p');
    // 500000 bytes are far more than a pipe holds, so the producer can finish only if the parent
    // keeps reading after its output has failed.
    for (int i = 0; i < 5; ++i)
      if (write(p[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) _exit(1);
    _exit(0);
  }
  // Without this the parent would itself hold a write end, and CopyStream would not reach the end
  // of the input.
  close(p[1]);
  int bad = open("/dev/null", O_RDONLY);
  KvUtils_ReadStream* in = KvUtils_OpenReadStreamOnFileDescriptor(p[0], &err);
  KvUtils_WriteStream* out = KvUtils_OpenWriteStreamOnFileDescriptor(bad, &err);
  KvUtils_CopyStream(in, out, &err);
  EXPECT_EQ(KvUtils_WriteStreamHasError(out), 1);
  EXPECT_EQ(KvUtils_ReadStreamHasEOF(in), 1);
  int status = 0;
  waitpid(producer, &status, 0);
  // Status 0 means that each of the five writes went through completely. A producer cut off by a
  // closed pipe would have ended through SIGPIPE or with status 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  KvUtils_CloseReadStream(in, &err);
  KvUtils_CloseWriteStream_WithoutFlushAndFDClose(out, &err);
  close(bad);
}

// A recording file swapped for a device, a FIFO or a directory would feed a
// reader endless bytes or block it for ever: such names are refused at once, naming
// the file, and a symbolic link to a regular file still reads.
TEST_F(StreamTest, ReadStreamsTakeRegularFilesOnly) {
  WriteFile(dir / "real", "data");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(symlink("/dev/urandom", (dir / "random").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0700), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dir / "sock";
  // sun_path is a short fixed array, so a long temporary directory could overflow it in the strcpy
  // below.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, sockPath.c_str());
  // Binding is what creates the socket file that is opened further down.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  KvUtils_ReadStream* r = KvUtils_OpenReadStream((dir / "link").c_str(), &err);
  ASSERT_NE(r, nullptr);
  char buf[8];
  EXPECT_EQ(KvUtils_fread_bytesize(buf, 4, r, &err), 4u);
  EXPECT_EQ(std::string(buf, 4), "data");
  KvUtils_CloseReadStream(r, &err);

  for (const char* name : {"zero", "random", "fifo", "subdir"}) {
    SCOPED_TRACE(name);
    std::string path = dir / name;
    EXPECT_EQ(KvUtils_OpenReadStream(path.c_str(), &err), nullptr);
    ASSERT_NE(err, nullptr);
    // The links to devices are judged by their target, just as "link" above was accepted because
    // it leads to a regular file.
    EXPECT_EQ(err->type, KvError_CantOpenFileForReading_NotRegular);
    char* text = KvErrorToString(err);
    EXPECT_EQ(std::string(text),
              "Error on opening file \"" + path + "\" for reading because it is not a regular file");
    free(text);
    KvError_Release(&err);
  }
  // A socket cannot be opened at all (ENXIO); it fails as an ordinary open does.
  EXPECT_EQ(KvUtils_OpenReadStream(sockPath.c_str(), &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForReading);
  KvError_Release(&err);
  close(sock);

  // The descriptor-level open refuses the same way, and without the flag a device
  // still opens (sound devices are opened through it).
  EXPECT_EQ(KvUtils_OpenReadFile((dir / "fifo").c_str(), O_RDONLY | KVUTILS_REGULAR_ONLY, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForReading_NotRegular);
  KvError_Release(&err);
  int fd = KvUtils_OpenReadFile("/dev/zero", O_RDONLY | KVUTILS_EXACT_NAME, &err);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  // A regular file opened with the flag reads blocking as usual.
  fd = KvUtils_OpenReadFile((dir / "real").c_str(), O_RDONLY | KVUTILS_REGULAR_ONLY, &err);
  ASSERT_GE(fd, 0);
  // Whatever the open does to avoid waiting on a FIFO, the descriptor it returns must not have
  // O_NONBLOCK set.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);

  // The stdio variant applies the same rule and returns a null FILE with the error set; on success
  // the caller closes the FILE.
  FILE* f = KvUtils_OpenRegularFileForStdio((dir / "zero").c_str(), &err);
  EXPECT_EQ(f, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForReading_NotRegular);
  KvError_Release(&err);
  f = KvUtils_OpenRegularFileForStdio((dir / "real").c_str(), &err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fgetc(f), 'd');
  fclose(f);
}

}  // namespace
