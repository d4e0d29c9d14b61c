// The reading side of a recording directory, file level: the header of one content
// file. A null pointer stands for "no valid header".
#pragma once

#include <stdint.h>

#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"
#include "recfile/KvL3.h"

namespace kestrel::layer4 {

class HeaderData : public KSObject {
 public:
  HeaderData();
  ~HeaderData() override;
  HeaderData(const HeaderData&) = delete;
  HeaderData& operator=(const HeaderData&) = delete;

  char* fMagicCookie = nullptr;    // owned; null until a MagicCookie frame was read
  char* fFormatVersion = nullptr;  // owned; null until a FormatVersion frame was read
  Time fTimeStamp;                 // the TimeStamp frame's, else the time of reading
  int32_t fSwitchedFromFile = 0;   // 1 when a SwitchedFromFile frame was read
  Time fSwitchedFromTime;          // its time, else null
};

// Reads frames from the current position up to EndOfHeader. The magic cookie must be
// "Kinevista" or "ScreenChronicle" exactly; any other text, or an input that ends
// before EndOfHeader, gives null. With err given, an error left by a frame reader ends
// the reading with null as well; without it the reading goes on.
Ptr<HeaderData> ReadHeader(KvL3InFile_struct* file, KvError* err);
// Opens path (in-progress name as fallback), reads its header and closes it.
Ptr<HeaderData> ReadHeaderOfFilename(const char* path, KvError* err);

}  // namespace kestrel::layer4
