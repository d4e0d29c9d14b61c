// What the controller needs of the recording side: session settings, the start of a
// recording at the proxy, the temporary recording and its saving copy, the nested
// proxy's start and the recording level. One header names the whole seam; the proxy
// work is in BrantRecording.cpp, the nested proxy in BrantNestedProxy.cpp and the
// recordings that earlier GUIs left behind in BrantOldTempRecordings.cpp.
//
// Threads: the GUI's main thread only.
#pragma once

#include <string>
#include <vector>

#include "base/KvError.h"

namespace kestrel {

// Sends the session settings to the proxy (first idle or error entry). Without
// recording, or without a proxy connection, nothing is sent.
void BrantRec_SendSessionSettings(KvError* err);
// The record-start timer fired: clears the replay's input pictures, deletes the
// previous temporary recording, creates the directory and asks the proxy to record
// into it. A failed deletion is in *err and nothing is asked. A directory that cannot
// be made, or cannot take a byte, is not handed to the proxy: false, and *problem
// names the directory and the cause.
bool BrantRec_StartRecording(std::string* problem, KvError* err);
// Why no recording can be written into `dir` as things are: "\"<dir>\": <cause>" (a
// missing parent, a read-only mount, no space left, no permission), or empty when
// nothing is seen to be wrong. `madeErrno` is mkdir's errno for `dir`, 0 when none.
std::string BrantRec_PlaceProblem(const std::string& dir, int madeErrno);
// BrantRec_PlaceProblem of the temporary recording directory.
std::string BrantRec_TemporaryDirectoryProblem();
// Deletes this process's temporary recording directory (see BrantRec_DeleteRecordingDir).
void BrantRec_DeleteTemporaryRecording(KvError* err);
// Deletes a temporary recording directory: its plain entries and then the directory.
// A missing path is no failure. Symbolic links are never followed, and only a real
// directory owned by this user is touched: anything else (a link, a file, a stranger's
// directory) leaves the path alone and fills *err (an open-directory state), so the
// caller reports it as a failed deletion. Entries that are directories stay.
void BrantRec_DeleteRecordingDir(const char* dir, KvError* err);
// True when the temporary recording directory can be opened and holds an entry. False
// without an error when it is missing or empty; false with *err (an open-directory
// state) when it cannot be listed, which leaves open whether a recording is there.
bool BrantRec_HaveTemporaryRecording(KvError* err);
// Copies the temporary recording to `to`, which must not exist yet (its parent must).
// A failed copy removes the target it made (its plain files and the directory).
void BrantRec_SaveTemporaryRecording(const char* to, KvError* err);
// Copies a loaded recording, a directory (parents of `to` created) or a single file,
// to `to` without overwriting anything; a failed copy removes the target it made.
void BrantRec_SaveLoadedRecording(const char* from, const char* to, KvError* err);
// Starts the nested proxy inside the dialog (and the X proxy, host access and session
// that go with it); false when the proxy never answers.
bool BrantRec_StartNested(KvError* err);
// Ends what the nested start left running for the user's display: the session
// starter's process group, and every process of this user whose environment names that
// display (the agents a desktop session starts leave its process group at once). Does
// nothing when no nested proxy was started.
void BrantRec_EndNestedSession();
// The temporary recordings of GUIs that no longer run, the newest first: this user's
// real directories only (links and strangers' directories are left out). Directories
// that hold nothing are removed; nothing else is.
std::vector<std::string> BrantRec_FindOldTempRecordings();
// The level of a sound-channel event in decibels from its third and fourth values;
// -200 when either is zero (silence, or an event without a scale).
float BrantRec_LevelDecibels(double third, double fourth);

}  // namespace kestrel
