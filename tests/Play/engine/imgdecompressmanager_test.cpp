// The image decompression manager on a recording directory of 100 real image files
// (img.0.0 to img.99.0, each filled with its own number), 8 threads and 24 images
// ahead: what each request queues, cancels and returns, and that Stop ends the work.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <unistd.h>

#include "Play/data/KSL4MetaInfo.h"
#include "Play/data/PlayDataTestUtil.h"
#include "Play/engine/KSPlay_ImgDecompressManager.h"
#include "base/KvSyscall.h"
#include "support/TestSupport.h"
#include "xshared/KSImgCompress.h"

namespace {

using kestrel::KSPlay_ImgDecompressManager;
using kestrel::KSPlay_ImgDecompressResult;
using kestrel::Ptr;
namespace layer4 = kestrel::layer4;

constexpr int kImages = 100;

// A whole key file, so that the directory reads as a recording.
void WriteKeyFile(const std::string& dir) {
  playdata_test::WriteContentFile(dir + "/key.0000000001.000000.scrib", playdata_test::HeaderSpec(), nullptr);
}

// One recording directory for the whole program: a key file and the image files.
class Recording : public ::testing::Environment {
 public:
  void SetUp() override {
    KvError err = nullptr;
    KSUtils_Init(&err);
    fDir = new krel_test::TempDir;
    WriteKeyFile(fDir->path());
    for (int n = 0; n < kImages; ++n) WriteImage(*fDir / ("img." + std::to_string(n) + ".0.scrib"), n, 64);
    // A second number of the same image: listed, never decoded as such.
    krel_test::WriteFile(*fDir / "img.7.1.scrib", "");
    ASSERT_EQ(err, nullptr);
  }
  void TearDown() override { delete fDir; }

  static void WriteImage(const std::string& path, int colour, int size) {
    XImage* image = KSImgCompress_CreateImageWithoutDisplay(24, size, size, LSBFirst);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) XPutPixel(image, x, y, (x % 7 ? colour : x * y) & 0xFFFFFF);
    XPutPixel(image, 0, 0, colour);
    KvError err = nullptr;
    KSImgCompress_CompressToFile(image, 0, size - 1, 0, size - 1, path.c_str(), 0, 0, nullptr, nullptr,
                                 nullptr, nullptr, &err);
    EXPECT_EQ(err, nullptr);
    KvError_Release(&err);
    XDestroyImage(image);
  }

  static krel_test::TempDir* fDir;
};
krel_test::TempDir* Recording::fDir = nullptr;
::testing::Environment* const gRecording = ::testing::AddGlobalTestEnvironment(new Recording);

class ImgDecompressManager : public ::testing::Test {
 protected:
  void SetUp() override {
    layer4::MetaInfo::ClearCaches();
    KvError err = nullptr;
    fMeta = layer4::MetaInfo::Create(Dir(), kestrel::Time(), false, 0, &err);
    ASSERT_TRUE(fMeta);
    ASSERT_EQ(fMeta->fImageFileIds.size(), kImages + 1u);
    fManager = new KSPlay_ImgDecompressManager;
    fManager->SetMetaInfoOfVideo(fMeta);
    fManager->SetThreadCount(8);
    fManager->SetMaxPrecomputedImagesCount(24);
  }
  void TearDown() override {
    if (fManager) fManager->Stop();
  }

  static std::string Dir() { return Recording::fDir->path(); }

  // The entry index of image n (image 7 has two entries, 7.0 and 7.1).
  static size_t Entry(int n) { return static_cast<size_t>(n <= 7 ? n : n + 1); }

  // The images whose entries hold a job.
  std::vector<int> Queued() const {
    std::vector<int> numbers;
    for (size_t i = 0; i < fManager->GetImageCount(); ++i)
      if (auto job = fManager->GetJobOfEntry(i)) numbers.push_back(job->GetImageNumber());
    return numbers;
  }

  // Requests image n and checks it came decoded (pixel (0, 0) is its number).
  Ptr<KSPlay_ImgDecompressResult> Request(unsigned n, const std::string& dir = Dir()) {
    Ptr<KSPlay_ImgDecompressResult> r = fManager->DecompressImageToXImage(nullptr, nullptr, dir.c_str(), n);
    EXPECT_TRUE(r);
    if (r && r->GetResultIsOK()) {
      EXPECT_EQ(XGetPixel(r->GetResultImage(), 0, 0), n);
    }
    return r;
  }

  static std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  }

  Ptr<layer4::MetaInfo> fMeta;
  Ptr<KSPlay_ImgDecompressManager> fManager;
};

TEST_F(ImgDecompressManager, RequestsInOrderKeepTheLookAheadFull) {
  Ptr<KSPlay_ImgDecompressResult> first = Request(10);
  ASSERT_TRUE(first->GetResultIsOK());
  // 10 to 33 (image 7's second entry lies before): 24 jobs, the first one done.
  std::vector<int> expected = Range(10, 33);
  EXPECT_EQ(Queued(), expected);
  EXPECT_TRUE(fManager->GetJobOfEntry(Entry(10))->IsFinished());
  auto job11 = fManager->GetJobOfEntry(Entry(11));

  ASSERT_TRUE(Request(11)->GetResultIsOK());
  EXPECT_EQ(Queued(), Range(10, 35));
  EXPECT_EQ(fManager->GetJobOfEntry(Entry(11)), job11);  // served by the job queued ahead
  EXPECT_FALSE(job11->IsCancelled());

  // The image leaves with its caller: the job neither holds nor destroys it.
  XImage* image = first->GetResultImage();
  first->GiveAwayOwnershipOfResultImage();
  EXPECT_FALSE(first->GetResultIsOK());
  EXPECT_EQ(first->GetResultImage(), nullptr);
  XDestroyImage(image);
}

TEST_F(ImgDecompressManager, AForwardJumpCancelsWhatItPasses) {
  Request(10);
  std::vector<Ptr<kestrel::KSPlay_ImgDecompressJob>> passed;
  for (int n = 11; n <= 14; ++n) passed.push_back(fManager->GetJobOfEntry(Entry(n)));
  auto job15 = fManager->GetJobOfEntry(Entry(15));
  ASSERT_TRUE(Request(15)->GetResultIsOK());
  for (auto& job : passed) EXPECT_TRUE(job->IsCancelled()) << job->GetImageNumber();
  EXPECT_FALSE(job15->IsCancelled());
  EXPECT_EQ(fManager->GetJobOfEntry(Entry(15)), job15);
  EXPECT_EQ(Queued(), Range(10, 39));  // 24 in work after 15
  ASSERT_TRUE(Request(16)->GetResultIsOK());
  EXPECT_EQ(Queued(), Range(10, 40));
}

TEST_F(ImgDecompressManager, ABackwardJumpSearchesAgain) {
  Request(10);
  auto job10 = fManager->GetJobOfEntry(Entry(10));
  auto job20 = fManager->GetJobOfEntry(Entry(20));
  ASSERT_TRUE(Request(5)->GetResultIsOK());
  EXPECT_TRUE(job20->IsCancelled());  // passed by the walk that found no 5 ahead
  EXPECT_NE(fManager->GetJobOfEntry(Entry(10)), job10);  // 5 to 28 queued anew
  std::vector<int> expected = Range(5, 7);
  expected.push_back(7);  // img.7.1 gets a job of its own, which decodes img.7.0
  for (int n = 8; n <= 33; ++n) expected.push_back(n);
  EXPECT_EQ(Queued(), expected);
  ASSERT_TRUE(Request(6)->GetResultIsOK());
  ASSERT_TRUE(Request(7)->GetResultIsOK());
  ASSERT_TRUE(Request(8)->GetResultIsOK());
}

TEST_F(ImgDecompressManager, UnknownImagesAndOtherDirectoriesDecodeOnTheSpot) {
  Ptr<KSPlay_ImgDecompressResult> unknown = Request(500);
  EXPECT_FALSE(unknown->GetResultIsOK());
  EXPECT_EQ(unknown->GetResultImage(), nullptr);
  unknown->Indicate_ResultNotNeededAnymore();
  EXPECT_TRUE(Queued().empty());

  krel_test::TempDir other;
  Recording::WriteImage(other / "img.3.0.scrib", 3, 16);
  Ptr<KSPlay_ImgDecompressResult> r = Request(3, other.path());
  EXPECT_TRUE(r->GetResultIsOK());
  EXPECT_EQ(r->GetResultImage()->width, 16);
  r->Indicate_ResultNotNeededAnymore();
  EXPECT_EQ(r->GetResultImage(), nullptr);
  EXPECT_TRUE(Queued().empty());

  // A listed image whose file is gone: its job fails, the request decodes once more.
  krel_test::TempDir gone;
  WriteKeyFile(gone.path());
  krel_test::WriteFile(gone / "img.1.0.scrib", "broken");
  KvError err = nullptr;
  fManager->SetMetaInfoOfVideo(layer4::MetaInfo::Create(gone.path(), kestrel::Time(), false, 0, &err));
  Ptr<KSPlay_ImgDecompressResult> failed = Request(1, gone.path());
  EXPECT_FALSE(failed->GetResultIsOK());
  EXPECT_EQ(Queued(), std::vector<int>{1});
}

TEST_F(ImgDecompressManager, StopReturnsOnceTheRunningJobsEnd) {
  // Big images so that most of the look-ahead is still queued when Stop comes.
  krel_test::TempDir big;
  WriteKeyFile(big.path());
  for (int n = 0; n < 30; ++n) Recording::WriteImage(big / ("img." + std::to_string(n) + ".0.scrib"), n, 200);
  KvError err = nullptr;
  fManager = new KSPlay_ImgDecompressManager;
  fManager->SetMetaInfoOfVideo(layer4::MetaInfo::Create(big.path(), kestrel::Time(), false, 0, &err));
  fManager->SetThreadCount(2);
  fManager->SetMaxPrecomputedImagesCount(24);
  ASSERT_TRUE(Request(0, big.path())->GetResultIsOK());
  fManager->Stop();
  // Nothing runs any more: jobs are either done or were dropped before they started.
  std::vector<bool> done;
  for (size_t i = 0; i < fManager->GetImageCount(); ++i)
    if (auto job = fManager->GetJobOfEntry(i)) done.push_back(job->IsFinished());
  EXPECT_EQ(done.size(), 24u);
  usleep(100000);
  std::vector<bool> later;
  for (size_t i = 0; i < fManager->GetImageCount(); ++i)
    if (auto job = fManager->GetJobOfEntry(i)) later.push_back(job->IsFinished());
  EXPECT_EQ(done, later);
  // A stopped manager still answers, on the calling thread.
  EXPECT_TRUE(Request(25, big.path())->GetResultIsOK());
}

}  // namespace
