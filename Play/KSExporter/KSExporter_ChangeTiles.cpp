/*
 * Splits each new in-memory frame into tiles, marks those that differ from the frame before, and
 * passes both images and the tile list to an encoder. Two layers of function pointers connect the
 * parts: the outer hooks lead into the functions here, which forward to the
 * cfg_ChangedTilesEncoder_ hooks that the FLV install sets. Each frame runs through
 * KSExporter_ChangeTiles_NewFrame, which builds the list, calls the encoder and frees the list
 * again.
 */
#include "Play/KSExporter/KSExporter_ChangeTiles.h"

#include <string.h>

#include <algorithm>

#include "Play/KSExporter/KSExporter_InternalCapture.h"
#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_FLVEncoder.h"

namespace kestrel {

bool (*cfg_ChangedTilesEncoder_Init)(Time, Time, KvError*) = nullptr;
void (*cfg_ChangedTilesEncoder_Frame)(unsigned long long, unsigned long long, Time,
                                      KSExporter_PpmImage*, KSExporter_PpmImage*,
                                      KSExporter_Tiles*, KvError*) = nullptr;
void (*cfg_ChangedTilesEncoder_Finish)(KvError*) = nullptr;

namespace {

// Tiles of 64 x 64: a changed tile costs its whole area, but each tile also costs its
// own zlib stream (header, checksum, a fresh window with nothing to refer back to), and
// on screens of text and flat colour that overhead outweighs what small tiles leave out:
// a desktop's export takes less than half the bytes it takes in tiles of 16 x 16.
// ffmpeg's Screen Video encoder uses the same size.
int gTileWidth = 64;
int gTileHeight = 64;

// Tile y counts upwards from the last pixel row, hence the reversed row index: with 1080 rows, a
// tile at y = 64 of height 64 covers rows 1015 down to 952. Both images must have the same size
// and pixels.
bool TileChanged(const KSExporter_PpmImage* a, const KSExporter_PpmImage* b,
                 const KSExporter_Tile& t) {
  for (int r = a->rows - 1 - t.y; r >= a->rows - t.y - t.height; r--) {
    const pixel* ra = a->pixels[r] + t.x;
    const pixel* rb = b->pixels[r] + t.x;
    if (memcmp(ra, rb, sizeof(pixel) * static_cast<size_t>(t.width)) != 0) return true;
  }
  return false;
}

// A null list means the changed parts are unknown, so the tile has to be compared; an empty list
// means nothing changed and rules out every tile.
bool MayDiffer(const KSExporter_Tile& t, int rows, const std::vector<KSExporter_Rect>* onlyIn) {
  if (!onlyIn) return true;
  // The rectangles count rows from the top of the pixel array, so the tile's bottom-up y is turned
  // round: 1080 - 64 - 64 = 952.
  const KSExporter_Rect box = {t.x, rows - t.y - t.height, t.width, t.height};
  for (const KSExporter_Rect& r : *onlyIn)
    if (KSExporter_RectsOverlap(r, box)) return true;
  return false;
}

}  // namespace

// Sets the outer hooks only. Until an encoder's own hooks are set as well, initialisation returns
// false.
void KSExporter_Encoder_ChangeTiles_Install(KvError* err) {
  cfg_NewPpmMemNotification = KSExporter_ChangeTiles_NewFrame;
  cfg_InitEncoder = KSExporter_ChangeTiles_InitEncoder;
  cfg_FinishEncoder = KSExporter_ChangeTiles_FinishEncoder;
}

void KSExporter_Encoder_ChangeTiles_FLV_Install(KvError* err) {
  KSExporter_Encoder_ChangeTiles_Install(err);
  cfg_ChangedTilesEncoder_Init = KSExporter_FLVEncoder_Init;
  cfg_ChangedTilesEncoder_Finish = KSExporter_FLVEncoder_Finish;
  cfg_ChangedTilesEncoder_Frame = KSExporter_FLVEncoder_Frame;
}

// Sizes Screen Video cannot carry are kept here and refused by the FLV writer's start.
void KSExporter_Encoder_ChangeTiles_SetTileWidth(unsigned long width, KvError* err) {
  // Limited before the cast, as a large unsigned long would not fit in an int.
  gTileWidth = width > 4096 ? 4096 : static_cast<int>(width);
}
void KSExporter_Encoder_ChangeTiles_SetTileHeight(unsigned long height, KvError* err) {
  gTileHeight = height > 4096 ? 4096 : static_cast<int>(height);
}
int KSExporter_Encoder_ChangeTiles_GetTileWidth(void) { return gTileWidth; }
int KSExporter_Encoder_ChangeTiles_GetTileHeight(void) { return gTileHeight; }

bool KSExporter_ChangeTiles_InitEncoder(Time start, Time end, KvError* err) {
  return cfg_ChangedTilesEncoder_Init ? cfg_ChangedTilesEncoder_Init(start, end, err) : false;
}

void KSExporter_ChangeTiles_FinishEncoder(KvError* err) {
  if (cfg_ChangedTilesEncoder_Finish) cfg_ChangedTilesEncoder_Finish(err);
}

// Allocates the tile array, which the caller releases with KSExporter_FreeTiles. Both tile sizes
// must be above zero because they are divisors.
void KSExporter_BuildTiles(const KSExporter_PpmImage* current, const KSExporter_PpmImage* previous,
                           int tileWidth, int tileHeight, KSExporter_Tiles* tiles,
                           const std::vector<KSExporter_Rect>* onlyIn) {
  const int rows = current->rows, cols = current->cols;
  tiles->tileWidth = tileWidth;
  tiles->tileHeight = tileHeight;
  // Rounded up so that a partial tile counts: 1080 rows in tiles of 64 give 1143 / 64 = 17 rows of
  // tiles, and 1920 columns give 30.
  tiles->tileRows = (rows + tileHeight - 1) / tileHeight;
  tiles->tileColumns = (cols + tileWidth - 1) / tileWidth;
  tiles->tileCount = tiles->tileRows * tiles->tileColumns;
  tiles->tiles = new KSExporter_Tile[tiles->tileCount > 0 ? tiles->tileCount : 1];
  tiles->anyChanged = 0;
  // Without a comparable previous image, as when the size changed or there are no pixels yet,
  // every tile is marked changed.
  const bool sameSize = previous && previous->rows == rows && previous->cols == cols &&
                        previous->pixels && current->pixels;
  int i = 0;
  for (int ty = 0; ty < tiles->tileRows; ty++) {
    for (int tx = 0; tx < tiles->tileColumns; tx++, i++) {
      KSExporter_Tile& t = tiles->tiles[i];
      t.x = tx * tileWidth;
      t.y = ty * tileHeight;
      // Tiles at the far edges are cut to the image: the last of 17 tile rows starts at 1024 and
      // is 1080 - 1024 = 56 high.
      t.width = std::min(tileWidth, cols - t.x);
      t.height = std::min(tileHeight, rows - t.y);
      // The order matters: the size test keeps TileChanged from reading a missing or smaller
      // image, and the cheap rectangle test spares most pixel comparisons when little has changed.
      t.changed = !sameSize || (MayDiffer(t, rows, onlyIn) && TileChanged(current, previous, t));
      if (t.changed) tiles->anyChanged = 1;
    }
  }
}

void KSExporter_FreeTiles(KSExporter_Tiles* tiles) {
  delete[] tiles->tiles;
  // Cleared so that freeing the same list again does nothing.
  tiles->tiles = nullptr;
}

void KSExporter_ChangeTiles_NewFrame(unsigned long long frameNumber,
                                     unsigned long long soundSampleNumber, Time recTime,
                                     KvError* err) {
  KSExporter_PpmImage* current = &ppmImages[ppmCurrentImageIdx];
  KSExporter_PpmImage* previous = &ppmImages[ppmPrevImageIdx];
  KSExporter_Tiles tiles;
  std::vector<KSExporter_Rect> changed;
  // When this returns false the list is not used, and null makes BuildTiles compare all tiles.
  const bool known = KSExporter_InternalCapture_ChangedParts(current, previous, &changed);
  KSExporter_BuildTiles(current, previous, gTileWidth, gTileHeight, &tiles,
                        known ? &changed : nullptr);
  if (cfg_ChangedTilesEncoder_Frame)
    cfg_ChangedTilesEncoder_Frame(frameNumber, soundSampleNumber, recTime, current, previous,
                                  &tiles, err);
  KSExporter_FreeTiles(&tiles);
}

}  // namespace kestrel
