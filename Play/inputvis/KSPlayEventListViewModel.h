// The output side of the event list: a view model receives the rendered text piece by
// piece and hands back a handle for each piece, through which the list later deletes its
// oldest lines and scrolls to an entry. Two plain view models live here: one that shows
// nothing (used wherever no GUI is attached) and one that writes to a text stream
// (dumps and tests). The Motif one is in KSPlay_EventListViewModel_Motif.h.
//
// Thread rule: a list, its entries and its view model are used by one thread only.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "objects/KSObject.h"
#include "objects/KSWeakPtr.h"

namespace kestrel {
namespace play_eventlist {

class EvList_Object;

// How a key or button event came about. kHeldAtKeyRecStart marks a key that was already
// down when key recording was switched on; other values are illegal but rendered, not
// rejected, so that a damaged recording still shows something.
enum EPressOrRelease : int32_t { kPress = 0, kRelease = 1, kHeldAtKeyRecStart = 2 };

// Stands for one piece of text in a view model. It refers to the entry that wrote the
// piece only weakly: a view model that keeps handles never keeps entries alive.
class ViewModelEntryHandle : public KSObject {
 public:
  ViewModelEntryHandle() : KSObject(kWeakPtrsAllowed) {}
  ~ViewModelEntryHandle() override;

  // A null or dying entry stores null.
  virtual void SetModelObject(const Ptr<EvList_Object>& entry);
  // Null once the entry is gone.
  virtual Ptr<EvList_Object> GetModelObject() const;

 private:
  KSWeakPtr<EvList_Object> fModelObject;
};

using HandlePtr = Ptr<ViewModelEntryHandle>;

class ViewModel : public KSObject {
 public:
  ViewModel() : KSObject(kWeakPtrsNotAllowed) {}
  ~ViewModel() override;

  // Appends to the current (last) line; the text never holds a line feed. Returns a new
  // handle for exactly this piece.
  virtual HandlePtr Append(std::string text) = 0;
  virtual void ManageChildWidgets() {}
  virtual void AppendWithoutHandle(std::string text) = 0;
  virtual void AppendLineFeed() = 0;
  // Oldest first, one handle per entry leaving the history (null where the entry never
  // got one). Removes the text from the start up to the end of the furthest of these
  // pieces that this view model holds. Called after every addition, also with none.
  virtual void DeleteEntriesAtStart(const std::vector<HandlePtr>& handles) = 0;
  virtual void Clear() = 0;
  virtual void EnableVisualUpdates() = 0;
  virtual void DisableVisualUpdates() = 0;
  virtual HandlePtr GetTopVisibleEntry() const = 0;
  virtual void MakeEntryVisibleOnTop(HandlePtr handle) = 0;
  virtual bool IsEndVisible() const = 0;
  virtual void MakeEndVisible() = 0;
};

// Shows nothing; its handles stand for no text.
class DevNullViewmodel : public ViewModel {
 public:
  ~DevNullViewmodel() override;
  HandlePtr Append(std::string text) override;
  void AppendWithoutHandle(std::string text) override {}
  void AppendLineFeed() override {}
  void DeleteEntriesAtStart(const std::vector<HandlePtr>& handles) override {}
  void Clear() override {}
  void EnableVisualUpdates() override {}
  void DisableVisualUpdates() override {}
  HandlePtr GetTopVisibleEntry() const override { return HandlePtr(); }
  void MakeEntryVisibleOnTop(HandlePtr handle) override {}
  bool IsEndVisible() const override { return true; }
  void MakeEndVisible() override {}
};

// Writes every piece to a stream it does not own; while updates are disabled the text
// gathers in a buffer and goes out at once when they are enabled. A stream cannot
// scroll or take text back: its end always counts as visible, and deleting, clearing and
// scrolling do nothing.
class OStreamViewmodel : public ViewModel {
 public:
  explicit OStreamViewmodel(std::ostream* stream) : fStream(stream) {}
  ~OStreamViewmodel() override;

  HandlePtr Append(std::string text) override;
  // A failing flush sets the stream's bad state; it throws only where the stream's
  // exception mask asks for it.
  void AppendWithoutHandle(std::string text) override;
  void AppendLineFeed() override;
  void DeleteEntriesAtStart(const std::vector<HandlePtr>& handles) override {}
  void Clear() override {}
  void EnableVisualUpdates() override;
  void DisableVisualUpdates() override { fVisualUpdatesEnabled = false; }
  HandlePtr GetTopVisibleEntry() const override { return HandlePtr(); }
  void MakeEntryVisibleOnTop(HandlePtr handle) override {}
  bool IsEndVisible() const override { return true; }
  void MakeEndVisible() override {}

 private:
  std::ostream* fStream;
  std::ostringstream fBuffer;
  bool fVisualUpdatesEnabled = true;
};

}  // namespace play_eventlist
}  // namespace kestrel
