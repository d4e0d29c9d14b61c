// What the controller needs of the recording side: session settings, the start of a
// recording at the proxy, the temporary recording and its saving copy, and the nested
// proxy's start. One header names the whole seam; BrantRecordingSeam.cpp fills it until
// the recording side lands (no recording starts; the copy is a plain directory copy).
#pragma once

#include "base/KvError.h"

namespace kestrel {

// Sends the session settings to the proxy (first idle or error entry).
void BrantRec_SendSessionSettings(KvError* err);
// The record-start timer fired: ask the proxy to record into the temporary directory.
void BrantRec_StartRecording(KvError* err);
// Deletes the temporary recording directory (nothing when it does not exist).
void BrantRec_DeleteTemporaryRecording(KvError* err);
// Copies the recording at `from` (the temporary one when null) to `to`.
void BrantRec_SaveCopy(const char* from, const char* to, KvError* err);
// Starts the nested proxy inside the dialog; false when it never answers.
bool BrantRec_StartNested(KvError* err);
// Deletes temporary recordings of GUIs that no longer run.
void BrantRec_HandleOldTempRecordings();

}  // namespace kestrel
