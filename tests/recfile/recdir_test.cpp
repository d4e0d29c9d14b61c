// The kinds of file of a recording directory, as every writer and reader names them.
#include <gtest/gtest.h>

#include "recfile/KvRecDir.h"

namespace {

// A path is cut to its last component, a leading underscore before a known kind marks it as in
// progress, and what remains must begin with a kind's name and its dot. "raw_key.1" is therefore
// no key file, and a lone "_" is not in progress.
TEST(RecordingDirectoryKinds, NamesAreSortedByKindAndInProgressNamesAreTold) {
  struct Case {
    const char* name;
    KvRecDir_Kind kind;
    int inProgress;
  } cases[] = {
      {"key.0001700000.000001.scrib", KvRecDir_Key, 0},
      {"_key.0001700000.000001.scrib", KvRecDir_Key, 1},
      {"mot.0001700000.000001.scrib", KvRecDir_Mot, 0},
      {"/some/dir/_mot.0001700000.000001.scrib", KvRecDir_Mot, 1},
      {"raw_mot.0001700000.000001.scrib", KvRecDir_RawMot, 0},
      {"_raw_mot.0001700000.000001.scrib", KvRecDir_RawMot, 1},
      {"twp.0001700000.000001.scrib", KvRecDir_TimeWarp, 0},
      {"gly.0000000003.000002.scrib", KvRecDir_Glyph, 0},
      {"xkm.1.0.scrib", KvRecDir_Layout, 0},
      {"sdd.0001700000.000001.scrib", KvRecDir_SoundData, 0},
      {"sdc.0001700000.000001.scrib", KvRecDir_SoundControl, 0},
      {"img.3.4.scrib", KvRecDir_Image, 0},
      {"end.0001700009.000000.scrib", KvRecDir_End, 0},
      {"_cnt.0001700009.000000.scrib", KvRecDir_Cont, 1},
      // A kind's name counts only with its dot.
      {"motd", KvRecDir_Other, 0},
      {"raw_key.1", KvRecDir_Other, 0},
      {"_", KvRecDir_Other, 0},
      {"", KvRecDir_Other, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -1 is neither answer, so the call must set the flag for each name, even the empty one.
    int inProgress = -1;
    const KvRecDir_KindInfo* info = KvRecDir_KindOfName(c.name, &inProgress);
    EXPECT_EQ(info->kind, c.kind);
    EXPECT_EQ(inProgress, c.inProgress);
    // Pointers are compared: both lookups must give the same entry, not equal copies.
    EXPECT_EQ(KvRecDir_Info(c.kind), info);
  }
  // A null name counts as Other, and the second pointer may be null when the flag is not wanted.
  EXPECT_EQ(KvRecDir_KindOfName(nullptr, nullptr)->kind, KvRecDir_Other);
  EXPECT_STREQ(KvRecDir_Info(KvRecDir_RawMot)->name, "raw_mot");
  EXPECT_TRUE(KvRecDir_Info(KvRecDir_RawMot)->flags & KVRECDIR_PLAIN);
  EXPECT_EQ(KvRecDir_Info(KvRecDir_End)->max_bytes, size_t{KVRECDIR_END_MAX_BYTES});
}

}  // namespace
