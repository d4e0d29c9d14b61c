// Layer 2: typed byte frames packed into the 32-bit words of layer 1.
#include "recfile/KvL2.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Unaligned sources and destinations go through this many words at a time, so that a
// huge request never needs a buffer of its own size.
constexpr int kChunkWords = 1024;

// Layer 1 works on uint32_t pointers, so a byte pointer can be handed to it directly when its two
// lowest address bits are zero. An address ending in hex 6 leaves 2 after the mask and takes the
// way through a chunk buffer instead.
bool Aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

}  // namespace

// ---------------------------------------------------------------- output

KvL2OutFile_struct* KvL2OpenOutput(KvUtils_WriteStream* stream, int compressibleSlot,
                                   KvError* err) {
  auto* file = static_cast<KvL2OutFile_struct*>(Kvmem_alloc(sizeof(KvL2OutFile_struct), err));
  if (!file) return nullptr;
  // Zeroing sets pendingCount to 0, so the first byte write finds no half-filled word to complete.
  memset(file, 0, sizeof *file);
  file->l1 = KvL1OpenOutput(stream, compressibleSlot, err);
  if (!file->l1) {
    free(file);
    return nullptr;
  }
  return file;
}

// Bytes still pending from a frame that was not ended are dropped, so they cannot shift the new
// frame. With nothing pending, the type can go to layer 1 directly as the frame's first word.
void KvL2StartFrame(KvL2OutFile_struct* file, uint32_t type, KvError* err) {
  if (!file) return;
  file->pendingCount = 0;
  KvL1StartFrame(file->l1, err);
  KvL1WriteData(file->l1, &type, 1, err);
}

// Bytes are gathered into whole words, and the 0 to 3 left over wait in pending for the next call
// or for KvL2EndFrame. With 1 byte pending and n = 10, three bytes complete the first word, four
// go out as a second one and three stay pending. A null file or n below 1 writes nothing.
void KvL2WriteByteData(KvL2OutFile_struct* file, const void* bytes, int n, KvError* err) {
  if (!file || n < 1) return;
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  size_t rest = static_cast<size_t>(n);
  if (file->pendingCount > 0) {
    while (file->pendingCount < 4 && rest > 0) {
      file->pending[file->pendingCount++] = *src++;
      --rest;
    }
    // The input ran out before the word was full, so nothing may go to layer 1 yet.
    if (file->pendingCount < 4) return;
    uint32_t w;
    memcpy(&w, file->pending, 4);
    KvL1WriteData(file->l1, &w, 1, err);
    file->pendingCount = 0;
  }
  size_t words = rest / 4;
  if (words > 0) {
    if (Aligned(src)) {
      // Whole aligned runs go to layer 1 without a copy.
      while (words > 0) {
        int now = words > 0x40000000 ? 0x40000000 : static_cast<int>(words);
        KvL1WriteData(file->l1, reinterpret_cast<const uint32_t*>(src), now, err);
        src += 4 * static_cast<size_t>(now);
        words -= static_cast<size_t>(now);
        rest -= 4 * static_cast<size_t>(now);
      }
    } else {
      // Copying at most 4096 bytes a turn into a word array gives layer 1 aligned words whatever
      // the address of src.
      uint32_t chunk[kChunkWords];
      while (words > 0) {
        int now = words > kChunkWords ? kChunkWords : static_cast<int>(words);
        memcpy(chunk, src, 4 * static_cast<size_t>(now));
        KvL1WriteData(file->l1, chunk, now, err);
        src += 4 * static_cast<size_t>(now);
        words -= static_cast<size_t>(now);
        rest -= 4 * static_cast<size_t>(now);
      }
    }
  }
  // Both branches took 4 bytes off rest for each word written, so 0 to 3 bytes remain here. They
  // fit into pending, which is empty at this point.
  memcpy(file->pending, src, rest);
  file->pendingCount = static_cast<int32_t>(rest);
}

// Whole words can go to layer 1 directly while no partial word is pending; otherwise they have to
// follow the pending bytes and are written as bytes.
void KvL2WriteUINT32Data(KvL2OutFile_struct* file, const uint32_t* words, int count,
                         KvError* err) {
  if (!file || count < 1) return;
  if (file->pendingCount == 0) {
    KvL1WriteData(file->l1, words, count, err);
  } else {
    // Keeping the order of bytes matters more than alignment here.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(words);
    // The byte total is kept in a size_t because four times a large count does not fit an int. The
    // pieces are then cut to at most 0x40000000 bytes for KvL2WriteByteData.
    size_t total = 4 * static_cast<size_t>(count);
    while (total > 0) {
      int now = total > 0x40000000 ? 0x40000000 : static_cast<int>(total);
      KvL2WriteByteData(file, p, now, err);
      p += now;
      total -= static_cast<size_t>(now);
    }
  }
}

// A partial last word is filled up with zero bytes before layer 1 ends the frame: 3 pending bytes
// become a word with 1 zero byte. The padding is not recorded, so a reader has to know from the
// frame's own fields where its data end.
void KvL2EndFrame(KvL2OutFile_struct* file, KvError* err) {
  if (!file) return;
  if (file->pendingCount > 0) {
    memset(file->pending + file->pendingCount, 0, 4 - static_cast<size_t>(file->pendingCount));
    uint32_t w;
    memcpy(&w, file->pending, 4);
    KvL1WriteData(file->l1, &w, 1, err);
  }
  file->pendingCount = 0;
  KvL1EndFrame(file->l1, err);
}

void KvL2Flush(KvL2OutFile_struct* file, KvError* err) {
  if (file) KvL1Flush(file->l1, err);
}

void KvL2SetSyncMode(KvL2OutFile_struct* file, int on, KvError* err) {
  if (file) KvL1SetSyncMode(file->l1, on, err);
}

void KvL2TurnOnCompression(KvL2OutFile_struct* file, int slot, const char* command,
                           KvError* err) {
  if (file) KvL1TurnOnCompression(file->l1, slot, command, err);
}

KvL1OutFile_struct* KvL2GetL1OutFile(KvL2OutFile_struct* file) {
  return file ? file->l1 : nullptr;
}

// The layer 1 file is owned and goes first, then the struct. Pending bytes are not written here,
// so an open frame needs KvL2EndFrame before this call.
void KvL2CloseOutput(KvL2OutFile_struct* file, int flags, KvError* err) {
  if (!file) return;
  KvL1CloseOutput(file->l1, flags, err);
  free(file);
}

void KvL2CloseAndDeleteOutput(KvL2OutFile_struct* file, int flags, KvError* err) {
  if (!file) return;
  KvL1CloseAndDeleteOutput(file->l1, flags, err);
  free(file);
}

// ---------------------------------------------------------------- input

static KvL2InFile_struct* WrapInput(KvL1InFile_struct* l1, KvError* err) {
  if (!l1) return nullptr;
  auto* file = static_cast<KvL2InFile_struct*>(Kvmem_alloc(sizeof(KvL2InFile_struct), err));
  if (!file) {
    // l1 was handed over for good, so it is closed here when no wrapper can own it. The separate
    // error keeps the allocation failure in err.
    KvError local = nullptr;
    KvL1CloseInput(l1, &local);
    // The caller hears of the failed allocation in err; closing a file only read from
    // can add nothing it could act on.
    if (local) KvError_Release(&local);
    return nullptr;
  }
  memset(file, 0, sizeof *file);
  file->l1 = l1;
  return file;
}

KvL2InFile_struct* KvL2OpenInput(KvUtils_ReadStream* stream, KvError* err) {
  return WrapInput(KvL1OpenInput(stream, err), err);
}

KvL2InFile_struct* KvL2OpenInputFromCache(KSDynString_struct* string, KvError* err) {
  return WrapInput(KvL1OpenInputFromCache(string, err), err);
}

// Leftover bytes belong to the frame being left and are discarded before layer 1 moves on;
// otherwise they would be read as the start of the next type.
int KvL2NextFrame(KvL2InFile_struct* file, uint32_t* type, KvError* err) {
  if (!file) return 0;
  file->leftOverCount = 0;
  if (!KvL1NextFrame(file->l1, err)) return 0;
  uint32_t t = 0;
  int got = 0;
  KvL2ReadByteData(file, &t, 4, &got, err);
  ++file->framesRead;
  if (got != 4) {
    // A frame without a whole type ends the reading for good, in the same error state
    // as the end of the data, so that callers see where it stopped.
    if (file->l1) file->l1->atEnd = 1;
    return 0;
  }
  if (type) *type = t;
  return 1;
}

// Delivers up to n bytes in three steps: leftovers of the last word, then whole words, then part
// of one more word whose unread end becomes the new leftover. *got falls below n when the frame
// ends early.
void KvL2ReadByteData(KvL2InFile_struct* file, void* bytes, int n, int* got, KvError* err) {
  if (got) *got = 0;
  if (!file || n < 1) return;
  uint8_t* dst = static_cast<uint8_t*>(bytes);
  size_t want = static_cast<size_t>(n);
  size_t delivered = 0;
  if (file->leftOverCount > 0) {
    size_t take = static_cast<size_t>(file->leftOverCount) < want
                      ? static_cast<size_t>(file->leftOverCount)
                      : want;
    memcpy(dst, file->leftOver, take);
    // Source and destination overlap within the four bytes, hence memmove: with 3 left over and 1
    // taken, the last two move to the front.
    memmove(file->leftOver, file->leftOver + take, static_cast<size_t>(file->leftOverCount) - take);
    file->leftOverCount -= static_cast<int32_t>(take);
    delivered = take;
  }
  size_t r = want - delivered;
  if (r > 0 && !Aligned(dst + delivered)) {
    // Whole words through a bounded buffer; the tail of the last word is kept.
    uint32_t chunk[kChunkWords];
    while (r > 0) {
      // Rounded up, since layer 1 delivers whole words. For r = 5 two words are asked for: 5 of
      // their 8 bytes are delivered and 3 go to leftOver.
      size_t wordsWanted = (r + 3) / 4;
      int ask = wordsWanted > kChunkWords ? kChunkWords : static_cast<int>(wordsWanted);
      int words = 0;
      KvL1ReadData(file->l1, chunk, ask, &words, err);
      size_t bytesRead = 4 * static_cast<size_t>(words);
      size_t take = bytesRead > r ? r : bytesRead;
      memcpy(dst + delivered, chunk, take);
      delivered += take;
      if (bytesRead > r) {
        file->leftOverCount = static_cast<int32_t>(bytesRead - r);
        memcpy(file->leftOver, reinterpret_cast<uint8_t*>(chunk) + r, bytesRead - r);
      }
      r -= take;
      // Fewer words than asked for is taken as the end of the frame's data.
      if (words < ask) break;
    }
  } else if (r > 0) {
    // The destination is aligned, so whole words are read straight into it. For r = 10 that is two
    // words, and the remaining 2 bytes come from a third word read into w.
    size_t whole = r / 4;
    size_t wordsRead = 0;
    bool shortRead = false;
    while (wordsRead < whole) {
      size_t left = whole - wordsRead;
      int ask = left > 0x40000000 ? 0x40000000 : static_cast<int>(left);
      int words = 0;
      KvL1ReadData(file->l1, reinterpret_cast<uint32_t*>(dst + delivered) + wordsRead, ask,
                   &words, err);
      wordsRead += static_cast<size_t>(words);
      if (words < ask) {
        shortRead = true;
        break;
      }
    }
    delivered += 4 * wordsRead;
    size_t tail = r % 4;
    // After a short read there is no further word to ask for, so the tail is left undelivered.
    if (!shortRead && tail > 0) {
      uint32_t w;
      int words = 0;
      KvL1ReadData(file->l1, &w, 1, &words, err);
      if (words == 1) {
        memcpy(dst + delivered, &w, tail);
        delivered += tail;
        file->leftOverCount = static_cast<int32_t>(4 - tail);
        memcpy(file->leftOver, reinterpret_cast<uint8_t*>(&w) + tail, 4 - tail);
      }
    }
  }
  if (got) *got = static_cast<int>(delivered);
}

// With no leftovers the words come from layer 1 directly. Otherwise they start in the middle of a
// stored word and are put together by KvL2ReadByteData.
void KvL2ReadUINT32Data(KvL2InFile_struct* file, uint32_t* words, int count, int* got,
                        KvError* err) {
  if (got) *got = 0;
  if (!file || count < 1) return;
  if (file->leftOverCount == 0) {
    KvL1ReadData(file->l1, words, count, got, err);
    return;
  }
  int bytes = 0;
  // The largest count whose byte size still fits an int: 4 * 0x1fffffff is 0x7ffffffc. A larger
  // request gets fewer words than asked for.
  int n = count > 0x1fffffff ? 0x1fffffff : count;
  KvL2ReadByteData(file, words, 4 * n, &bytes, err);
  if (got) *got = bytes / 4;
}

int KvL2GetFrameNum(const KvL2InFile_struct* file) { return file ? file->framesRead : 0; }

KvL1InFile_struct* KvL2GetL1InFile(KvL2InFile_struct* file) { return file ? file->l1 : nullptr; }

void KvL2GenerateCache(KvL2InFile_struct* file, KSDynString_struct* string) {
  if (file) KvL1GenerateCache(file->l1, string);
}

void KvL2TurnOnDecompression(KvL2InFile_struct* file, const char* command, KvError* err) {
  if (file) KvL1TurnOnDecompression(file->l1, command, err);
}

void KvL2CloseInput(KvL2InFile_struct* file, KvError* err) {
  if (!file) return;
  KvL1CloseInput(file->l1, err);
  free(file);
}
