/* Everything a frame writer needs: the layer-3 output file, the value writers and the
 * writers of every frame family. */
#ifndef KREL_RECFILE_KVL3WRITE_H
#define KREL_RECFILE_KVL3WRITE_H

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
