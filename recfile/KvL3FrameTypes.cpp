// Every frame type a recorder of this product writes: a type outside them means a
// damaged or foreign file, for the readers that copy frames without reading them. A new
// frame type belongs here too: the re-compressor's test copies a file of every frame
// the writers write and fails on a type missing here.
#include "recfile/KvL3.h"

#include <algorithm>
#include <array>

#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesIO.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesSound.h"
#include "recfile/KvL3FramesWindow.h"
#include "recfile/KvL3Segments.h"

namespace {

// The lambda runs during compilation and its result is held as a read-only constant. The list can
// thus be written in order of names and still be stored in order of numbers, with no start-up code
// and no lock: a lookup made while other globals are still being initialised already finds the
// full table. Everything in the lambda has to stay usable in a constant expression, or the build
// stops here.
constexpr auto kRecordingFrameTypes = [] {
  // The size is written by hand and has to grow by one with each name added. One name too many for
  // the size does not compile. One too few does compile: the unfilled element becomes 0, moves to
  // the front in the sort, and type 0 would then count as a valid frame type. A name listed twice
  // would not disturb the lookup, but it would use up a slot.
  std::array<uint32_t, 124> types = {
      KvL3FrameType_Bell,
      KvL3FrameType_ButtonPressed,
      KvL3FrameType_ButtonReleased,
      KvL3FrameType_ByteOrder,
      KvL3FrameType_ChangeGC,
      KvL3FrameType_ChangeScreenDimension,
      KvL3FrameType_ChangeWindowAttributes,
      KvL3FrameType_ClearArea,
      KvL3FrameType_ConfigureWindow,
      KvL3FrameType_ContDir,
      KvL3FrameType_CopyArea,
      KvL3FrameType_CopyGC,
      KvL3FrameType_CopyPlane,
      KvL3FrameType_CreateARGBCursor,
      KvL3FrameType_CreateAndPutImage,
      KvL3FrameType_CreateAndPutImage_KsImgCompress,
      KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset,
      KvL3FrameType_CreateAndPutImage_WithoutOrders,
      KvL3FrameType_CreateBitmapFromData,
      KvL3FrameType_CreateColormap,
      KvL3FrameType_CreateGC,
      KvL3FrameType_CreatePixmap,
      KvL3FrameType_CreatePixmapCursor,
      KvL3FrameType_CreatePixmapFromBitmapData,
      KvL3FrameType_CreateSegmentsList_Absolute,
      KvL3FrameType_CreateSegmentsList_Diffized,
      KvL3FrameType_CreateWindow,
      KvL3FrameType_DataToClient,
      KvL3FrameType_DebugMessage,
      KvL3FrameType_DefaultColormap,
      KvL3FrameType_DefaultRootWindow,
      KvL3FrameType_DefaultVisual,
      KvL3FrameType_DefineCursor,
      KvL3FrameType_DeleteAllObjects,
      KvL3FrameType_DeleteVisual,
      KvL3FrameType_DestroyWindow,
      KvL3FrameType_DrawArcs,
      KvL3FrameType_DrawImageString,
      KvL3FrameType_DrawImageString16,
      KvL3FrameType_DrawLines,
      KvL3FrameType_DrawPoints,
      KvL3FrameType_DrawRectangles,
      KvL3FrameType_DrawSegments,
      KvL3FrameType_DrawSegmentsFromList,
      KvL3FrameType_DrawString,
      KvL3FrameType_DrawString16,
      KvL3FrameType_EndOfFile,
      KvL3FrameType_EndOfHeader,
      KvL3FrameType_FillArcs,
      KvL3FrameType_FillPolygon,
      KvL3FrameType_FillRectangles,
      KvL3FrameType_Flush,
      KvL3FrameType_FormatVersion,
      KvL3FrameType_FreeAllSegmentsLists,
      KvL3FrameType_FreeColormap,
      KvL3FrameType_FreeCursor,
      KvL3FrameType_FreeFont,
      KvL3FrameType_FreeGC,
      KvL3FrameType_FreePixmap,
      KvL3FrameType_FreeSegmentsList,
      KvL3FrameType_GeneralFontData,
      KvL3FrameType_GenericErrorEvent,
      KvL3FrameType_GetVisual,
      KvL3FrameType_GetVisualInfoItem,
      KvL3FrameType_Glyph,
      KvL3FrameType_GlyphFileIds,
      KvL3FrameType_IncludePixmapFile,
      KvL3FrameType_InitTimeSync,
      KvL3FrameType_KeyPress,
      KvL3FrameType_KeyPressWithoutKeycode,
      KvL3FrameType_KeyRecMode_Disabled,
      KvL3FrameType_KeyRecMode_Enabled,
      KvL3FrameType_KeyRecMode_EnabledWithoutKeycode,
      KvL3FrameType_KeyRelease,
      KvL3FrameType_KeyReleaseWithoutKeycode,
      KvL3FrameType_KeyboardIndicatorOff,
      KvL3FrameType_KeyboardIndicatorOn,
      KvL3FrameType_KeyboardLayout,
      KvL3FrameType_KeysymGroup,
      KvL3FrameType_LoadQueryFont,
      KvL3FrameType_MagicCookie,
      KvL3FrameType_MapRaised,
      KvL3FrameType_MapWindow,
      KvL3FrameType_MovePointer,
      KvL3FrameType_PixmapFileIds,
      KvL3FrameType_ProductNameAndVersion,
      KvL3FrameType_RecolorCursor,
      KvL3FrameType_ReparentWindow,
      KvL3FrameType_ResizeWindow,
      KvL3FrameType_RestackWindows,
      KvL3FrameType_RootWindow,
      KvL3FrameType_ScreenDimensions,
      KvL3FrameType_SelectScreens,
      KvL3FrameType_SetARGBCursorPosAndImage,
      KvL3FrameType_SetClipMask,
      KvL3FrameType_SetClipRectangles,
      KvL3FrameType_SetDashes,
      KvL3FrameType_SetWMColormapWindows,
      KvL3FrameType_SetWindowColormap,
      KvL3FrameType_ShapeCombineMask,
      KvL3FrameType_ShapeCombineRegion,
      KvL3FrameType_Sound_AfterLastSampleNum,
      KvL3FrameType_Sound_CompressionMethod,
      KvL3FrameType_Sound_Header,
      KvL3FrameType_Sound_HeaderWithoutDataFirstSample,
      KvL3FrameType_Sound_OggVorbisConfig,
      KvL3FrameType_Sound_RawDataConfig,
      KvL3FrameType_Sound_StartOfDataRelatedControlInfo,
      KvL3FrameType_Sound_SwitchDataFile_AtDecompressedSide,
      KvL3FrameType_Sound_Sync,
      KvL3FrameType_StartGraphic,
      KvL3FrameType_StartOfCompressedData,
      KvL3FrameType_StoreColors,
      KvL3FrameType_SwitchedFromFile,
      KvL3FrameType_Sync,
      KvL3FrameType_Synchronize,
      KvL3FrameType_TimeStamp,
      KvL3FrameType_TimeSync,
      KvL3FrameType_Timewarp,
      KvL3FrameType_UnmapWindow,
      KvL3FrameType_WillSwitchToFile,
      KvL3FrameType_XFixesHideCursor,
      KvL3FrameType_XFixesShowCursor,
      KvL3FrameType_XRecordInterceptData,
  };
  // The lookup is a binary search and needs ascending numbers, while the names above are in
  // alphabetical order. ContDir (0x11014) stands before DeleteAllObjects (0x11009), which stands
  // before Flush (0x11005); the sort turns these three round. Without it the search could step
  // past a listed type and report it as foreign. It also lets a new name go in at its alphabetical
  // place, whatever its number.
  std::sort(types.begin(), types.end());
  // Returned by value, so the constant is initialised from the sorted array and the local one ends
  // with the lambda.
  return types;
}();

}  // namespace

// Judges the type number alone; the length and the content of the frame are not looked at. A
// comparison with the lowest and highest number would not do, because the numbering has gaps: the
// control types, for one, go from 0x11009 straight to 0x11010.
int KvL3IsRecordingFrameType(uint32_t type) {
  // Halving 124 entries takes about seven steps, cheap enough to ask for every frame copied. The
  // bool becomes exactly 1 or 0 for callers that expect an int.
  return std::binary_search(kRecordingFrameTypes.begin(), kRecordingFrameTypes.end(), type) ? 1 : 0;
}
