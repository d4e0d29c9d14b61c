/* Everything a frame reader needs: the layer-3 input file, the frame dispatch, the value
 * readers and the readers of every frame family. */
#ifndef KREL_RECFILE_KVL3READ_H
#define KREL_RECFILE_KVL3READ_H

#include "recfile/KvL3.h"
#include "recfile/KvL3Header.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesSound.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesWindow.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3Segments.h"

#endif
