// The changed-tiles stage of the internal encoders: after each captured screen of the
// in-memory capture it compares the new image with the previous one tile by tile and
// hands both, with the list of tiles, to the installed tile encoder (the FLV writer).
#pragma once

#include <vector>

#include "Play/KSExporter/KSExporter_PpmImage.h"
#include "Play/KSExporter/KSExporter_XImageGrab.h"
#include "base/KvError.h"
#include "objects/KSTime.h"

namespace kestrel {

// One tile; y is the tile's bottom edge counted in rows from the bottom of the image.
struct KSExporter_Tile {
  int x, y, width, height, changed;
};

// Tiles ordered bottom row first, left to right, so partial tiles lie at the top and
// the right, as Screen Video lays them out.
struct KSExporter_Tiles {
  int tileRows, tileColumns, tileCount;
  int tileWidth, tileHeight;
  KSExporter_Tile* tiles;
  int anyChanged;
};

// The tile encoder behind the stage (the FLV writer; null: none).
extern bool (*cfg_ChangedTilesEncoder_Init)(Time start, Time end, KvError* err);
extern void (*cfg_ChangedTilesEncoder_Frame)(unsigned long long frameNumber,
                                             unsigned long long soundSampleNumber, Time recTime,
                                             KSExporter_PpmImage* current,
                                             KSExporter_PpmImage* previous,
                                             KSExporter_Tiles* tiles, KvError* err);
extern void (*cfg_ChangedTilesEncoder_Finish)(KvError* err);

void KSExporter_Encoder_ChangeTiles_Install(KvError* err);
void KSExporter_Encoder_ChangeTiles_FLV_Install(KvError* err);
void KSExporter_Encoder_ChangeTiles_SetTileWidth(unsigned long width, KvError* err);
void KSExporter_Encoder_ChangeTiles_SetTileHeight(unsigned long height, KvError* err);
int KSExporter_Encoder_ChangeTiles_GetTileWidth(void);
int KSExporter_Encoder_ChangeTiles_GetTileHeight(void);

bool KSExporter_ChangeTiles_InitEncoder(Time start, Time end, KvError* err);
void KSExporter_ChangeTiles_FinishEncoder(KvError* err);
void KSExporter_ChangeTiles_NewFrame(unsigned long long frameNumber,
                                     unsigned long long soundSampleNumber, Time recTime,
                                     KvError* err);

// The tile list of a cols x rows image (tiles array new[]; free with the function below),
// with each tile's changed flag from comparing current with previous. An image of
// another size than previous has every tile changed. With `onlyIn`, the capture vouches
// that the images are equal outside those rectangles: other tiles are not compared.
void KSExporter_BuildTiles(const KSExporter_PpmImage* current, const KSExporter_PpmImage* previous,
                           int tileWidth, int tileHeight, KSExporter_Tiles* tiles,
                           const std::vector<KSExporter_Rect>* onlyIn = nullptr);
void KSExporter_FreeTiles(KSExporter_Tiles* tiles);

}  // namespace kestrel
