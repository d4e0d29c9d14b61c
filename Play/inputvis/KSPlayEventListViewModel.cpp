/*
 * Passes event list text either nowhere or to a stream. The stream version writes and flushes at
 * once while updates are enabled; otherwise text waits in fBuffer until EnableVisualUpdates writes
 * it out.
 */
#include "Play/inputvis/KSPlayEventListViewModel.h"

#include "Play/inputvis/KSPlayEventListEntries.h"

namespace kestrel {
namespace play_eventlist {

ViewModelEntryHandle::~ViewModelEntryHandle() = default;

void ViewModelEntryHandle::SetModelObject(const Ptr<EvList_Object>& entry) {
  if (entry)
    fModelObject = entry;
  else
    fModelObject.SetToNull();
}

// The returned pointer is counted, so the entry stays alive as long as the caller holds it.
Ptr<EvList_Object> ViewModelEntryHandle::GetModelObject() const { return fModelObject.Promote(); }

ViewModel::~ViewModel() = default;

DevNullViewmodel::~DevNullViewmodel() = default;

HandlePtr DevNullViewmodel::Append(std::string text) { return HandlePtr(new ViewModelEntryHandle); }

OStreamViewmodel::~OStreamViewmodel() = default;

HandlePtr OStreamViewmodel::Append(std::string text) {
  AppendWithoutHandle(std::move(text));
  return HandlePtr(new ViewModelEntryHandle);
}

void OStreamViewmodel::AppendWithoutHandle(std::string text) {
  if (!fVisualUpdatesEnabled) {
    fBuffer << text;
    return;
  }
  *fStream << text;
  fStream->flush();
}

void OStreamViewmodel::AppendLineFeed() { AppendWithoutHandle("\n"); }

void OStreamViewmodel::EnableVisualUpdates() {
  *fStream << fBuffer.str();
  fStream->flush();
  // Reading the buffer does not empty it; without this the next enabling would write the same text
  // again.
  fBuffer.str(std::string());
  fVisualUpdatesEnabled = true;
}

}  // namespace play_eventlist
}  // namespace kestrel
