// Image writers: forked children that write PPM images into one pipe in the order they
// were created, and report a failed write (a reader that has gone) by their status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Play/KSExporter/KSExporter_ImageWriter.h"
#include "support/TestSupport.h"

using namespace kestrel;

namespace {

std::string ReadAll(int fd) {
  std::string s;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) s.append(buffer, static_cast<size_t>(n));
  return s;
}

}  // namespace

TEST(ImageWriter, ChainedWritersDeliverInCreationOrder) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  KvError err = nullptr;
  std::vector<Ptr<ImageWriter>> writers;
  KSExporter_PpmImage* image = KSExporter_CreateEmptyPpmImage(&err);
  // The same scratch image changes after each start: each child writes its own snapshot.
  for (int i = 1; i <= 6; i++) {
    KSExporter_ChangePpmImageParams(image, 100 * i, 7, 255, &err);
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 100 * i; x++) PPM_ASSIGN(image->pixels[y][x], i, i, i);
    Ptr<ImageWriter> previous = writers.empty() ? Ptr<ImageWriter>() : writers.back();
    Ptr<ImageWriter> w(new OrigSizeImageWriter(p[1], image, previous));
    if (previous) previous->SetNextWriter(w);
    w->Start(&err);
    writers.push_back(w);
  }
  close(p[1]);
  const std::string all = ReadAll(p[0]);
  close(p[0]);
  size_t at = 0;
  for (int i = 1; i <= 6; i++) {
    const std::string header = "P6\n" + std::to_string(100 * i) + " 7\n255\n";
    ASSERT_EQ(all.compare(at, header.size(), header), 0) << i;
    at += header.size();
    EXPECT_EQ(all[at], static_cast<char>(i));
    at += static_cast<size_t>(100 * i) * 7 * 3;
  }
  EXPECT_EQ(at, all.size());
  for (auto& w : writers) {
    w->WaitForFinish();
    EXPECT_TRUE(w->Succeeded());
  }
  KSExporter_DeletePpmImage(image);
}

TEST(ImageWriter, AWriterWhoseReaderHasGoneFails) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  KvError err = nullptr;
  KSExporter_PpmImage* image = KSExporter_CreatePpmImage(64, 64, 255, &err);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) PPM_ASSIGN(image->pixels[y][x], 1, 2, 3);
  Ptr<ImageWriter> w(new OrigSizeImageWriter(p[1], image, Ptr<ImageWriter>()));
  w->Start(&err);
  close(p[1]);
  w->WaitForFinish();
  EXPECT_FALSE(w->Succeeded());
  KSExporter_DeletePpmImage(image);
}
