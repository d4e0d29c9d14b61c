// The recording seam until the recording side lands: no session settings to send, no
// recording starts (the proxy is never asked, so the controller stays in its starting
// state until Stop), the temporary directory is the configured one, and saving is a
// plain directory copy.
#include "Play/MotifUI/BrantRecordingSeam.h"

#include "Play/MotifUI/Brant.h"
#include "base/KvFile.h"

namespace kestrel {

namespace {
// This process's own directory below rec.tmpDir, never the parent itself.
const char* TemporaryDirectory() { return brant_tmp_rec_dir.c_str(); }
}  // namespace

void BrantRec_SendSessionSettings(KvError*) {}
void BrantRec_StartRecording(KvError*) {}
void BrantRec_HandleOldTempRecordings() {}
bool BrantRec_StartNested(KvError*) { return false; }

void BrantRec_DeleteTemporaryRecording(KvError* err) {
  const char* dir = TemporaryDirectory();
  if (*dir && KvUtils_IsDirectory(dir)) KvUtils_RmDirWithContents(dir, err);
}

void BrantRec_SaveCopy(const char* from, const char* to, KvError* err) {
  KvUtils_CopyDir(from ? from : TemporaryDirectory(), to, 1, 1, 0, 0, 1, err);
}

}  // namespace kestrel
