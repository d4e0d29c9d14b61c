// The buffered pipe: a writer runs ahead of a reader by the ring's size, and everything
// written before the close has reached the output when Close returns.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Play/KSExporter/KSBufferedPipe.h"
#include "support/TestSupport.h"

namespace {

using kestrel::KSBufferedPipe;
using kestrel::Ptr;

int Unread(int readEnd) {
  int n = -1;
  ioctl(readEnd, FIONREAD, &n);
  return n;
}

TEST(BufferedPipe, AFourByteRingHoldsFourBytes) {
  // The output is a pipe filled to the brim, so the child can only buffer: of ten
  // bytes offered it takes exactly four into its ring and leaves six in the input pipe.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[1], F_SETFL, O_NONBLOCK);
  std::string filler;
  for (char c = 'a';; c = c == 'z' ? 'a' : c + 1) {
    if (write(out[1], &c, 1) != 1) break;
    filler.push_back(c);
  }
  fcntl(out[1], F_SETFL, 0);
  pid_t child = fork();
  if (child == 0) {
    close(in[1]);
    close(out[0]);
    kestrel::KSBufferedPipe_BufferLoop(in[0], out[1], 4);
    _exit(0);
  }
  close(out[1]);
  ASSERT_EQ(write(in[1], "0123456789", 10), 10);
  for (int i = 0; i < 500 && Unread(in[0]) != 6; i++) usleep(10000);
  usleep(200000);  // and it takes no more
  EXPECT_EQ(Unread(in[0]), 6);
  close(in[0]);

  // Reading the output lets everything through, in order, and the child ends.
  close(in[1]);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  EXPECT_TRUE(got == filler + "0123456789") << got.size();
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

TEST(BufferedPipe, EverythingWrittenArrivesBeforeCloseReturns) {
  krel_test::TempDir tmp;
  const std::string path = tmp / "out.bin";
  std::string data;
  for (int i = 0; i < 300000; i++) data.push_back(char(i * 7 + i / 256));
  Ptr<KSBufferedPipe> p = new KSBufferedPipe();
  p->SetMaxBufSize(4096);  // far smaller than the data: the ring wraps many times
  KvError err = nullptr;
  const int fd = p->Open(path, O_CREAT | O_TRUNC, &err);
  ASSERT_GE(fd, 0);
  for (size_t off = 0; off < data.size();) {
    ssize_t n = write(fd, data.data() + off, std::min<size_t>(7777, data.size() - off));
    ASSERT_GT(n, 0);
    off += size_t(n);
  }
  p->Close(&err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(p->ChildPid(), 0);
  EXPECT_TRUE(krel_test::ReadFile(path) == data);
}

TEST(BufferedPipe, AFailedForkReturnsMinusOne) {
  auto saved = KSBufferedPipe::sFork;
  KSBufferedPipe::sFork = []() -> pid_t {
    errno = EAGAIN;
    return -1;
  };
  Ptr<KSBufferedPipe> p = new KSBufferedPipe();
  KvError err = nullptr;
  EXPECT_EQ(p->Open(1, &err), -1);
  EXPECT_EQ(p->ChildPid(), 0);
  KSBufferedPipe::sFork = saved;
}

}  // namespace
