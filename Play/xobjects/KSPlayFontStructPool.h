// Fonts rebuilt from the glyphs a recording carries. The player never opens the fonts
// the recorded applications used: a recording holds, per font, its metrics (an
// XFontStruct under a pooled font id) and the bitmap of every glyph that was drawn,
// inline or in glyph files "gly.<id>.<n>.scrib" next to the motion files. A pool
// rebuilds such fonts on one X display; a pooled font stores its glyph bitmaps in
// depth-1 atlas pixmaps (shelves of 8 x 8 cells of its largest glyph, one pixmap per
// screen), from which prepared strings are rendered (KSPlayPreparedString.h).
//
// A recorded XFontStruct sizes the row table, the rows and the atlases, so a font whose
// byte ranges leave 0..255 or run backwards, or whose cell is not 1..4095 pixels wide
// and high, is refused like an implausible id: a damaged file must not make the player
// allocate without bound or ask the server for pixmaps it cannot make.
//
// A pooled font frees its atlas pixmaps when it goes, in the process that made them:
// the playback display stays open across loads, so fonts rebuilt on every load must
// not pile up on the server.
//
// Threads: a pool and its fonts belong to one thread (the playback display's pool to
// the player's thread, the feeder's pool to the feeder thread). A font may still die on
// another thread (its last prepared string is released on the player's thread); it then
// leaves its atlas pixmaps to its pool, which frees them on its own thread.
// Refused ids and glyphs of unknown fonts are reported through the UI's DisplayMessage
// slot (kind 1) and the frame is skipped.
#pragma once

#include <X11/Xlib.h>
#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/KvError.h"
#include "objects/KSDirectory.h"
#include "objects/KSObject.h"
#include "objects/KSSpinlock.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

namespace kestrel {

class KSPlayFontStruct_Pool;
class KSPlayPreparedString;

// One atlas: a depth-1 pixmap per screen of the display, all of one size, and the same
// bits on the client (rows of `stride` bytes, pixel x in bit x % 8 of byte x / 8), from
// which prepared strings are put together without a request per glyph.
struct KSPlayGlyphAtlas {
  Pixmap* pixmaps;  // ScreenCount entries
  int count;
  KSPlayGlyphAtlas* next;  // the next older atlas
  uint8_t* bits;
  int stride;
};

// One glyph position of a font; atlas null: no glyph stored.
struct KSPlayGlyph {
  XCharStruct metrics;
  KSPlayGlyphAtlas* atlas;
  int16_t x, y, width, height;
};

class KSPlayFontStruct_Pooled : public KSObject {
 public:
  explicit KSPlayFontStruct_Pooled(const Ptr<KSPlayFontStruct_Pool>& pool);
  ~KSPlayFontStruct_Pooled() override;

  // Stores a glyph (depth-1 image) in the atlases. Silently nothing for a position
  // outside the byte ranges or a glyph larger than an atlas.
  void AddGlyph(uint8_t byte1, uint8_t byte2, const XCharStruct* metrics, XImage* image,
                KvError* err);

  // Renders a text into a new prepared string on a real screen of the pool's display
  // (below 256); empty when the font has no pool. Defined in KSPlayPreparedString.cpp.
  Ptr<KSPlayPreparedString> MakePreparedString(const char* text, int length, int screen,
                                               KvError* err);
  Ptr<KSPlayPreparedString> MakePreparedString16(const XChar2b* text, int length, int screen,
                                                 KvError* err);

  uint32_t GetId() const { return fId; }
  const char* GetName() const { return fName; }
  const XFontStruct& GetFontStruct() const { return fFont; }
  // The glyph of a position; null outside the ranges or when its row is not there yet.
  const KSPlayGlyph* GetGlyph(unsigned byte1, unsigned byte2) const;
  const Ptr<KSPlayFontStruct_Pool>& GetPool() const { return fPool; }
  bool IsLoadedForCurrentDir() const { return fLoadedForCurrentDir; }

 private:
  friend class KSPlayFontStruct_Pool;
  // Rendering shared by the two make operations: text16 is used when sixteen is set.
  Ptr<KSPlayPreparedString> MakePreparedStringInternal(const char* text8, const XChar2b* text16,
                                                       bool sixteen, int length, int screen,
                                                       KvError* err);
  // Makes an atlas on every screen and makes it the current one; false when out of memory.
  bool NewAtlas(KvError* err);

  uint32_t fId = 0;
  char* fName = nullptr;
  XFontStruct fFont = {};
  KSPlayGlyph** fRows = nullptr;
  int fRowCount = 0;
  int fColumnCount = 0;
  int fCellWidth = 0;
  int fShelfHeight = 0;
  int fAtlasWidth = 0;
  int fAtlasHeight = 0;
  KSPlayGlyphAtlas* fAtlases = nullptr;
  KSPlayGlyphAtlas* fCurrentAtlas = nullptr;
  int fPackX = 0;
  int fPackY = 0;
  uint8_t fLoadedForCurrentDir = 0;
  Ptr<KSPlayFontStruct_Pooled> fNext;
  Ptr<KSPlayFontStruct_Pool> fPool;
  int fCreatorPid;
};

class KSPlayFontStruct_Pool : public KSObject {
 public:
  KSPlayFontStruct_Pool();
  ~KSPlayFontStruct_Pool() override;

  // Forgets the text GCs (made again on next use); the calling process becomes the
  // creator.
  void Init(KvError* err);
  // Binds the pool to a display (closed by the pool when owns) with new GC and pixmap
  // pools; the calling thread becomes the pool's thread.
  void SetDisplay(Display* display, bool owns);
  Display* GetDisplay() const { return fDisplay; }
  const Ptr<GCPool>& GetGCPool() const { return fGCPool; }
  const Ptr<PixmapPool>& GetPixmapPool() const { return fPixmapPool; }
  // The GC that prepared strings are put with on a screen (0..255), made on the depth-1
  // drawable on first use.
  GC GetTextGC(int screen, unsigned long drawable);

  std::string GetCurrentDir() const { return fCurrentDir; }
  // Also clears the per-directory marks.
  void SetCurrentDir(const std::string& directory);
  void ClearAlreadyLoadedForCurrentDirFlag_ForAll(KvError* err);

  Ptr<KSPlayFontStruct_Pooled> GetFontStructPooledOfL3Id(uint32_t id) const;
  bool IsFontStruct_Pooled(uint32_t id, KvError* err) const;
  bool VerifyIsFontStruct_Pooled(uint32_t id, KvError* err) const;
  bool IsFreeL3ID(uint32_t id, KvError* err) const;
  bool VerifyIsFreeL3ID(uint32_t id, KvError* err) const;
  // Byte ranges inside 0..255 and not backwards, cell width and shelf height 1..4095.
  static bool IsPlausibleFontStruct(const XFontStruct* font);

  // A new font under id, empty when the id or the font's geometry is refused.
  Ptr<KSPlayFontStruct_Pooled> NewFontStructPooled(uint32_t id, const char* name,
                                                   const XFontStruct* font, KvError* err);
  void AddGlyph(uint32_t id, uint8_t byte1, uint8_t byte2, const XCharStruct* metrics,
                XImage* image, KvError* err);
  // Reads the glyph files of id in directory (through the glyph-file cache).
  Ptr<KSPlayFontStruct_Pooled> LoadFontStructPooled(uint32_t id, const char* directory,
                                                    KvError* err);
  Ptr<KSPlayFontStruct_Pooled> LoadOrGetFontStructPooled(uint32_t id, const char* directory,
                                                         KvError* err);
  static void GetFontstructPooledIdsOfDir(const Ptr<Directory>& directory,
                                          std::vector<unsigned>& ids, KvError* err);
  void LoadAllFontStructPooledOfDir(const Ptr<Directory>& directory, KvError* err);
  void DeleteAllFontStructs_Pooled(KvError* err);

  // Takes the atlas pixmaps of a font that died on another thread; freed by
  // FreeLeftPixmaps on the pool's thread.
  void LeavePixmaps(const std::vector<Pixmap>& pixmaps);
  // Frees what LeavePixmaps collected (pool's thread, creating process).
  void FreeLeftPixmaps();
  bool IsOwnThread() const { return pthread_equal(fThread, pthread_self()); }
  int GetCreatorPid() const { return fCreatorPid; }

 private:
  bool IsPlausibleId(uint32_t id) const;
  // VerifyIsFreeL3ID that also refuses an implausible font geometry (font not null).
  bool VerifyIsFreeL3IDForFont(uint32_t id, const XFontStruct* font, KvError* err) const;
  // Whether the id names a font of that name read from an earlier directory only.
  bool HeldFromAnEarlierDir(uint32_t id, const char* name) const;

  std::string fCurrentDir;
  Display* fDisplay = nullptr;
  bool fOwnsDisplay = false;
  Ptr<GCPool> fGCPool;
  Ptr<PixmapPool> fPixmapPool;
  Ptr<KSPlayFontStruct_Pooled>* fTable = nullptr;
  int fTableSize = 0;
  int fFontCount = 0;
  Display* fTextGCDisplay = nullptr;
  GC fTextGCs[256] = {};
  Ptr<KSPlayFontStruct_Pooled> fFonts;
  std::vector<unsigned> fIdsLookedFor;
  int fCreatorPid;
  pthread_t fThread;
  KSNonRecursiveSpinlock fLeftLock;
  std::vector<Pixmap> fLeftPixmaps;  // guarded by fLeftLock
};

}  // namespace kestrel
