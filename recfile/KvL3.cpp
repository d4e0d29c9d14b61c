// Layer 3: file handles, frame dispatch, byte-order translation and value encodings.
#include "recfile/KvL3.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "base/KSDynString.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"
#include "recfile/KvL3Header.h"
#include "recfile/KvRecDir.h"

namespace {

// Turns typed layer 2 frames into values and back. Writers put host-order bytes into an open
// frame, while readers fetch bytes through the file's input source and rearrange them once a
// ByteOrder frame has shown that the stored order differs. Advancing to a next frame first hands
// frames to matching callbacks, the file's own before those in this process-wide list, and returns
// the first frame nobody handles. On the way the file notes the first damage of each kind, such as
// short fields, unread rests or a cut end, which can later be described as text.
KvL3CallbackNode* gGlobalCallbacks = nullptr;

// Buffers sized by lengths read from a file start at most this big and grow only as
// bytes really arrive.
constexpr size_t kInitialBuffer = 4096;
// Words copied per turn by KvL3CopyFrame, a heap buffer of 32768 bytes.
constexpr int kCopyWords = 8192;

// The fixed-size value writers go through here with their host representation. No translation
// happens on writing, since readers do it.
void WriteRaw(KvL2OutFile_struct* file, const void* p, int n, KvError* err) {
  KvL2WriteByteData(file, p, n, err);
}

// Byte i of a stored value goes to byte permutation[i] of the host value.
void Translate(uint8_t* value, int width, const uint8_t* permutation) {
  // A separate array is needed because writing into value in place would overwrite bytes not yet
  // moved. With permutation 3,2,1,0 the stored bytes 0A 0B 0C 0D become 0D 0C 0B 0A. Eight bytes
  // is the widest value translated.
  uint8_t host[8];
  for (int i = 0; i < width; ++i) host[permutation[i]] = value[i];
  memcpy(value, host, static_cast<size_t>(width));
}

// Reads one fixed-size value and puts its bytes into host order when translation for that width is
// on. *out stays untouched when the frame is too short; with a null out the value is consumed and
// dropped.
template <typename T>
int ReadTranslated(KvL3InFile_struct* file, T* out, KvError* err) {
  uint8_t b[sizeof(T)];
  if (!KvL3_ReadBytes(file, b, sizeof(T), err)) return 0;
  if (sizeof(T) == 2 && file->translate16) Translate(b, 2, file->permutation16);
  if (sizeof(T) == 4 && file->translate32) Translate(b, 4, file->permutation32);
  if (sizeof(T) == 8 && file->translate64) Translate(b, 8, file->permutation64);
  if (out) memcpy(out, b, sizeof(T));
  return 1;
}

// Reads `length` bytes into a new buffer of length + extra bytes (the extra bytes are
// zero). The buffer grows with the data, so a damaged length cannot make it huge.
// Null when fewer bytes came or memory ran out.
char* ReadGrowing(KvL3InFile_struct* file, size_t length, size_t extra, KvError* err) {
  // Capacity counts the extra bytes, so capacity - extra is the room for data. A length of 10000
  // with extra 1 goes from 4097 to 8193 to 10001 bytes as the data arrive.
  size_t capacity = (length < kInitialBuffer ? length : kInitialBuffer) + extra;
  char* buf = static_cast<char*>(malloc(capacity ? capacity : 1));
  if (!buf) {
    Kvmem_SetOutOfMemError(err);
    return nullptr;
  }
  size_t have = 0;
  while (have < length) {
    // Growing waits until the present room has really been filled. It doubles but stops at length,
    // so the buffer ends with exactly length + extra bytes.
    if (have == capacity - extra) {
      size_t grown = 2 * (capacity - extra);
      if (grown > length) grown = length;
      char* bigger = static_cast<char*>(realloc(buf, grown + extra));
      if (!bigger) {
        free(buf);
        Kvmem_SetOutOfMemError(err);
        return nullptr;
      }
      buf = bigger;
      capacity = grown + extra;
    }
    size_t want = capacity - extra - have;
    if (want > 0x40000000) want = 0x40000000;
    int got = 0;
    KvL3_Read(file, buf + have, static_cast<int>(want), &got, err);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
    // A partial read means that the frame has no more data, so another turn would gain nothing.
    if (static_cast<size_t>(got) < want) break;
  }
  if (have < length) {
    // The loop bypasses KvL3_ReadBytes, which would have noted the short field itself.
    KvL3NoteShortField(file);
    free(buf);
    return nullptr;
  }
  memset(buf + length, 0, extra);
  return buf;
}

// Derives the file type from the base name of the comment, which is therefore expected to be a
// path or file name. Names of other kinds, and a name that could not be extracted, give Other.
int FileTypeOf(const char* comment, KvError* err) {
  KvError local = nullptr;
  char* base = KvUtils_basename(comment, &local);
  KvError_Release(&local);  // only memory can fail: the file is then taken as of type Other
  int type = KvL3FileType_Other;
  if (base) {
    int inProgress = 0;
    switch (KvRecDir_KindOfName(base, &inProgress)->kind) {
      case KvRecDir_Key: type = KvL3FileType_Key; break;
      case KvRecDir_Mot: type = KvL3FileType_Motion; break;
      case KvRecDir_Glyph: type = KvL3FileType_Glyph; break;
      default: break;
    }
    // A name still marked as in progress counts as Other, whatever kind it otherwise matches.
    if (inProgress) type = KvL3FileType_Other;
    free(base);
  }
  return type;
}

// Builds the reader around an input source by copying its function pointers. The handle is null
// for sources that do not sit on layer 2. On failure null is returned and the handle still belongs
// to the caller.
KvL3InFile_struct* NewInFile(void* handle, const KvL3InputSource& source, const char* comment,
                             KvError* err) {
  auto* file = static_cast<KvL3InFile_struct*>(Kvmem_alloc(sizeof(KvL3InFile_struct), err));
  if (!file) return nullptr;
  memset(file, 0, sizeof *file);
  // KvL3GetL2InFile casts this handle back to a layer 2 file, so it has to be one or be null.
  file->sourceHandle = handle;
  file->L3InputSource_Read = source.L3InputSource_Read;
  file->L3InputSource_ReadUINT32Data = source.L3InputSource_ReadUINT32Data;
  file->L3InputSource_IndicateOpen = source.L3InputSource_IndicateOpen;
  file->L3InputSource_Close = source.L3InputSource_Close;
  file->L3InputSource_TurnOnDecompression = source.L3InputSource_TurnOnDecompression;
  file->L3InputSource_NextFrame = source.L3InputSource_NextFrame;
  file->sourceUserData = source.userData;
  KvL3SetFileDebugCommentOfInput(file, comment, err);
  // Registered at opening, so that a ByteOrder frame is handled during dispatch, before the values
  // of later frames are read.
  KvL3SetFileCallback(file, KvL3FrameType_ByteOrder, KvL3_ByteOrderCallback, nullptr, err);
  return file;
}

KvL3InputSource L2Source() {
  KvL3InputSource s;
  s.L3InputSource_Read = KvL3InputSourceL2_Read;
  s.L3InputSource_ReadUINT32Data = KvL3InputSourceL2_ReadUINT32Data;
  s.L3InputSource_IndicateOpen = KvL3InputSourceL2_IndicateOpen;
  s.L3InputSource_Close = KvL3InputSourceL2_Close;
  s.L3InputSource_TurnOnDecompression = KvL3InputSourceL2_TurnOnDecompression;
  s.L3InputSource_NextFrame = KvL3InputSourceL2_NextFrame;
  s.userData = nullptr;
  return s;
}

// Takes over l2: on success the new file owns it and closes it through its source, on failure it
// is closed here. A null l2 passes through, which lets callers nest the open call.
KvL3InFile_struct* OpenOnL2(KvL2InFile_struct* l2, const char* comment, KvError* err) {
  if (!l2) return nullptr;
  KvL3InFile_struct* file = NewInFile(l2, L2Source(), comment, err);
  if (!file) {
    KvError local = nullptr;
    KvL2CloseInput(l2, &local);
    // err tells why the file cannot be read; closing a file only read from adds nothing.
    KvError_Release(&local);
  }
  return file;
}

// The node is not linked yet; the caller puts it at the head of its list, so the newest
// registration is found first.
KvL3CallbackNode* NewNode(uint32_t type, KvL3FrameCallback callback, void* userData,
                          KvError* err) {
  auto* n = static_cast<KvL3CallbackNode*>(Kvmem_alloc(sizeof(KvL3CallbackNode), err));
  if (!n) return nullptr;
  n->type = type;
  n->callback = callback;
  n->userData = userData;
  n->next = nullptr;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- writing

KvL3OutFile_struct* KvL3OpenOutput(KvUtils_WriteStream* stream, int compressibleSlot,
                                   const char* name, KvError* err) {
  auto* file = static_cast<KvL3OutFile_struct*>(Kvmem_alloc(sizeof(KvL3OutFile_struct), err));
  if (!file) return nullptr;
  memset(file, 0, sizeof *file);
  // The name is copied, so the caller's string need not outlive the file. A failed copy fails the
  // whole opening, before layer 2 exists and would have to be closed.
  if (name) {
    file->debugName = Kvmem_strdup(name, err);
    if (!file->debugName) {
      free(file);
      return nullptr;
    }
  }
  // Opened last, so the failure path has memory to free but no open file to close.
  file->l2 = KvL2OpenOutput(stream, compressibleSlot, err);
  if (!file->l2) {
    free(file->debugName);
    free(file);
    return nullptr;
  }
  return file;
}

// Layer 2 closes the layers below it, and then the name and the struct go. The pointer is invalid
// afterwards, even when err reports a failure.
void KvL3CloseOutput(KvL3OutFile_struct* file, int flags, KvError* err) {
  if (!file) return;
  KvL2CloseOutput(file->l2, flags, err);
  free(file->debugName);
  free(file);
}

void KvL3CloseAndDeleteOutput(KvL3OutFile_struct* file, int flags, KvError* err) {
  if (!file) return;
  KvL2CloseAndDeleteOutput(file->l2, flags, err);
  free(file->debugName);
  free(file);
}

void KvL3Flush(KvL3OutFile_struct* file, KvError* err) {
  if (file) KvL2Flush(file->l2, err);
}

void KvL3SetSyncMode(KvL3OutFile_struct* file, int on, KvError* err) {
  if (file) KvL2SetSyncMode(file->l2, on, err);
}

KvL2OutFile_struct* KvL3GetL2OutFile(KvL3OutFile_struct* file) {
  return file ? file->l2 : nullptr;
}

KvL1OutFile_struct* KvL3GetL1OutFile(KvL3OutFile_struct* file) {
  return file ? KvL2GetL1OutFile(file->l2) : nullptr;
}

KvUtils_WriteStream* KvL3GetL0OutStream(KvL3OutFile_struct* file) {
  return KvL1GetL0OutStream(KvL3GetL1OutFile(file));
}

void KvL3SetL0OutStream(KvL3OutFile_struct* file, KvUtils_WriteStream* stream) {
  KvL1SetL0OutStream(KvL3GetL1OutFile(file), stream);
}

int KvL3OutFileHasFailed(KvL3OutFile_struct* file) {
  return KvL1OutFileHasFailed(KvL3GetL1OutFile(file));
}

void KvL3StartFrame(KvL3OutFile_struct* file, uint32_t type, KvError* err) {
  if (file) KvL2StartFrame(file->l2, type, err);
}

void KvL3EndFrame(KvL3OutFile_struct* file, KvError* err) {
  if (file) KvL2EndFrame(file->l2, err);
}

// Switches the slot to compressed output. What was written before is flushed uncompressed, then a
// StartOfCompressedData frame naming the method goes to the slot's descriptor, and then layer 1
// starts the command. Call it between frames, as it writes a frame of its own.
void KvL3TurnOnCompression(KvL3OutFile_struct* file, int slot, const char* method,
                           const char* command, KvError* err) {
  if (!file) return;
  KvL1OutFile_struct* l1 = KvL3GetL1OutFile(file);
  // Compression already on makes a second call do nothing, so the start frame is not written
  // twice.
  if (!l1 || l1->compressionOn) return;
  // Bytes already buffered belong to the real stream. They have to leave before the stream is
  // swapped below, or they would go to the single descriptor.
  KvL2Flush(file->l2, err);
  KvUtils_WriteStream* real = KvL1GetL0OutStream(l1);
  int fd = KvUtils_GetFiledescriptorOfWriteStream(real, slot);
  if (fd >= 0) {
    // The StartOfCompressedData frame goes to the compressed descriptor alone, right
    // before its compressed data; other descriptors of the stream never see it.
    KvUtils_WriteStream* single = KvUtils_OpenWriteStreamOnFileDescriptor(fd, err);
    // It goes where the slot's other bytes go (KvL1LeaveHeaderToFileWriter).
    if (single && real->sinks[slot]) KvUtils_SetWriteStreamSink(single, 0, real->sinks[slot], real->sink_data[slot]);
    if (single) {
      // Layer 1 writes to the temporary stream just for this one frame. The flush has to come
      // before the real stream is put back, or the frame would reach the other descriptors too.
      KvL1SetL0OutStream(l1, single);
      KvL3WriteStartOfCompressedData(file, method, err);
      KvL1Flush(l1, err);
      KvL1SetL0OutStream(l1, real);
      KvError local = nullptr;
      KvUtils_CloseWriteStream_WithoutFlushAndFDClose(single, &local);
      // It only frees the stream: its bytes went with the flush above (whose failure is
      // in err) and the descriptor stays the file's.
      KvError_Release(&local);
    }
  }
  // Layer 1 learns the method before the compressor is turned on.
  KvL1ExpectCompressionMethod(l1, method);
  KvL2TurnOnCompression(file->l2, slot, command, err);
}

// Copies what is left of the input's current frame into a new output frame of the given type. The
// words are not translated, so the payload keeps its stored byte order. Call it after the frame
// has begun and before reading from it, or the part already read is missing from the copy.
void KvL3CopyFrame(KvL3InFile_struct* input, KvL3OutFile_struct* output, uint32_t type,
                   KvError* err) {
  if (!input || !output) return;
  uint32_t* buf = static_cast<uint32_t*>(Kvmem_alloc(kCopyWords * sizeof(uint32_t), err));
  if (!buf) return;
  KvL2StartFrame(output->l2, type, err);
  for (;;) {
    int got = 0;
    // This way of reading does not set readInFrame, so a raw copy is not measured against the
    // fields of the frame.
    KvL3ReadUINT32Data(input, buf, kCopyWords, &got, err);
    if (got <= 0) break;
    KvL2WriteUINT32Data(output->l2, buf, got, err);
  }
  KvL2EndFrame(output->l2, err);
  free(buf);
}

// ---------------------------------------------------------------- reading

KvL3InFile_struct* KvL3OpenInput(KvUtils_ReadStream* stream, const char* comment, KvError* err) {
  // The stream may have found the file under its in-progress name: messages name the
  // file the user finds in the directory.
  char* named = stream ? KvUtils_NameOfOpenedFile(comment, KvUtils_GetFiledescriptorOfReadStream(stream)) : nullptr;
  // The comment serves as a fallback when no better name was found. The name is copied into the
  // file, so the temporary one can be freed right after.
  KvL3InFile_struct* file = OpenOnL2(KvL2OpenInput(stream, err), named ? named : comment, err);
  free(named);
  return file;
}

KvL3InFile_struct* KvL3OpenInputFromCache(KSDynString_struct* string, const char* comment,
                                          KvError* err) {
  return OpenOnL2(KvL2OpenInputFromCache(string, err), comment, err);
}

// For sources other than layer 2: the handle is null, so frame numbers read as 0 and no damage is
// noted. The source hears of the opening once the file is complete and may use it in that call.
KvL3InFile_struct* KvL3OpenInputFromInputSource(KvL3InputSource source, const char* comment,
                                                KvError* err) {
  KvL3InFile_struct* file = NewInFile(nullptr, source, comment, err);
  if (file && file->L3InputSource_IndicateOpen) {
    file->L3InputSource_IndicateOpen(file, file->sourceUserData, err);
  }
  return file;
}

// The source closes first, while the file and its fields are still valid for its Close function.
// The callback nodes are freed after it, but their userData stays with whoever registered them.
void KvL3CloseInput(KvL3InFile_struct* file, KvError* err) {
  if (!file) return;
  if (file->L3InputSource_Close) file->L3InputSource_Close(file, file->sourceUserData, err);
  for (KvL3CallbackNode* n = file->callbacks; n;) {
    KvL3CallbackNode* next = n->next;
    free(n);
    n = next;
  }
  free(file->debugComment);
  free(file);
}

namespace {

// The end of a file read through layer 2: how its data ended tells a whole file from a
// cut or unreadable one. Noted once, at the first end the dispatch reports.
void NoteEnd(KvL3InFile_struct* file) {
  KvL1InFile_struct* l1 = KvL3GetL1InFile(file);
  // One of these notes already present means that the end has been explained. Asking for another
  // frame after the end must not add a second explanation.
  if (!l1 || file->endsInsideFrame || file->sawReadError || file->sawDecodeFailure) return;
  const int frame = KvL3GetFrameNum(file);
  // What a decompressing thread found: a child's failure, told by its exit status, is
  // for the program that waits for it.
  if (const char* failure = KvL1GetDecompressionFailure(l1)) {
    if (!file->sawDecodeFailure) {
      file->sawDecodeFailure = 1;
      file->decodeFailedAfter = frame;
      snprintf(file->decodeFailure, sizeof file->decodeFailure, "%s", failure);
    }
  }
  switch (KvL1GetInputEnd(l1)) {
    case KvL1InputEnd_InsideFrame:
    case KvL1InputEnd_PartialWord:
      // Zero means "no damage" in this field, so data cut before the first counted frame are
      // reported as frame 1.
      file->endsInsideFrame = frame > 0 ? frame : 1;
      break;
    case KvL1InputEnd_ReadError:
      file->sawReadError = 1;
      file->readErrorAfter = frame;
      break;
    case KvL1InputEnd_Stopped:
      // Layer 2 gave up on a frame too short to hold its type.
      if (!file->shortFrame) file->shortFrame = frame;
      break;
    default:
      break;
  }
}

// A frame after the EndOfFile frame: the data of another file part, or the parts of a
// file compressed in parts put together in the wrong order.
void NoteFrame(KvL3InFile_struct* file, uint32_t type) {
  // Sources without a layer 2 handle have no frame numbers to report.
  if (!file->sourceHandle) return;
  // Tested before the flag is set below, so the EndOfFile frame does not count as following
  // itself. A second EndOfFile frame does count, and the first such frame number is kept.
  if (file->sawEndOfFile && !file->afterEndOfFile) file->afterEndOfFile = KvL3GetFrameNum(file);
  if (type == KvL3FrameType_EndOfFile) file->sawEndOfFile = 1;
}

// What a frame's reader left of it: layer 2 completes the last field with up to three
// zero bytes, and a few frames end in an optional field of one word that their reader
// may skip; more than that means that the frame's stored counts do not describe it.
// Called with the rest of the frame just skipped (more: a next frame began).
void NoteRest(KvL3InFile_struct* file, int frame, uint64_t leftOver, int more) {
  KvL1InFile_struct* l1 = KvL3GetL1InFile(file);
  // A frame from which no values were read was skipped on purpose, so its rest says nothing about
  // its fields.
  if (!l1 || !file->readInFrame || file->longFrame) return;
  // When the data ended badly, the rest of the last frame is no reliable measure; NoteEnd reports
  // that end instead.
  if (!more && KvL1GetInputEnd(l1) != KvL1InputEnd_Clean) return;
  // Unread bytes of a word already fetched plus the words layer 1 skipped. 2 bytes left over and 3
  // skipped words make 14, which is above 4 and gets noted; 3 bytes of padding alone are not.
  const uint64_t rest = leftOver + 4 * l1->skippedWords;
  if (rest <= 4) return;
  file->longFrame = frame;
  file->longFrameBytes = rest;
}

}  // namespace

// Moves on until a frame turns up that no callback takes, and returns 1 with its type; the caller
// then reads its fields. Returns 0 at the end of the data. Frames taken by callbacks are consumed
// inside the loop, though *type is overwritten for them as well.
int KvL3NextFrameWithFramePtr(KvL3InFile_struct* file, uint32_t* type, KSL3Frame** frame,
                              KvError* err) {
  if (!file || !file->L3InputSource_NextFrame) return 0;
  for (;;) {
    uint32_t t = 0;
    KvL2InFile_struct* l2 = KvL3GetL2InFile(file);
    // The frame number and the leftover count have to be saved now: KvL2NextFrame counts up the
    // one and clears the other, while NoteRest needs both for the frame being left.
    const int before = KvL3GetFrameNum(file);
    const uint64_t leftOver = l2 ? static_cast<uint64_t>(l2->leftOverCount) : 0;
    int more = file->L3InputSource_NextFrame(file, file->sourceUserData, &t, frame, err);
    // The type is stored in the writer's byte order like other 32-bit values. A ByteOrder frame
    // takes effect here from the next frame on.
    if (file->translate32) t = KvL3_TranslateUINT32(file, t);
    if (type) *type = t;
    NoteRest(file, before, leftOver, more);
    // Cleared before callbacks or the caller read, so that it tells about the new frame alone.
    file->readInFrame = 0;
    if (!more) {
      NoteEnd(file);
      return 0;
    }
    NoteFrame(file, t);
    // One callback at most gets the frame. The file's list is searched before the global one, so a
    // file callback hides a global one of the same type.
    KvL3CallbackNode* node = nullptr;
    for (KvL3CallbackNode* n = file->callbacks; n && !node; n = n->next) {
      if (n->type == t) node = n;
    }
    for (KvL3CallbackNode* n = gGlobalCallbacks; n && !node; n = n->next) {
      if (n->type == t) node = n;
    }
    if (!node) return 1;
    // The node is not touched after the call, because the callback may remove and free it.
    // Whatever it leaves unread is skipped when the loop moves on.
    node->callback(file, t, node->userData, err, node);
  }
}

int KvL3NextFrame(KvL3InFile_struct* file, uint32_t* type, KvError* err) {
  KSL3Frame* frame = nullptr;
  return KvL3NextFrameWithFramePtr(file, type, &frame, err);
}

// Delivers words exactly as stored. A caller that wants values has to translate them, for example
// with KvL3_TranslateUINT32.
void KvL3ReadUINT32Data(KvL3InFile_struct* file, uint32_t* words, int count, int* got,
                        KvError* err) {
  if (got) *got = 0;
  if (!file || !file->L3InputSource_ReadUINT32Data) return;
  file->L3InputSource_ReadUINT32Data(file, file->sourceUserData, words, count, got, err);
}

void KvL3TurnOnDecompression(KvL3InFile_struct* file, const char* command, KvError* err) {
  if (file && file->L3InputSource_TurnOnDecompression) {
    file->L3InputSource_TurnOnDecompression(file, file->sourceUserData, command, err);
  }
}

// The new callback goes to the head of the list and hides earlier ones for the same type until it
// is removed. The returned node belongs to the file and is freed with it, or by
// KvL3RemoveFileCallback.
KvL3CallbackNode* KvL3SetFileCallback(KvL3InFile_struct* file, uint32_t type,
                                      KvL3FrameCallback callback, void* userData, KvError* err) {
  if (!file || !callback) return nullptr;
  KvL3CallbackNode* n = NewNode(type, callback, userData, err);
  if (!n) return nullptr;
  n->next = file->callbacks;
  file->callbacks = n;
  return n;
}

// Removes the registrations that match in type, function and userData, duplicates included. Going
// through the link that points to a node lets the head be removed like the others.
void KvL3RemoveFileCallback(KvL3InFile_struct* file, uint32_t type, KvL3FrameCallback callback,
                            void* userData) {
  if (!file) return;
  for (KvL3CallbackNode** link = &file->callbacks; *link;) {
    KvL3CallbackNode* n = *link;
    if (n->type == type && n->callback == callback && n->userData == userData) {
      *link = n->next;
      free(n);
    } else {
      link = &n->next;
    }
  }
}

// Applies to files already open as well, since dispatch looks at the list anew for each frame.
// There is no lock around the list, so registering while another thread reads frames needs outside
// ordering.
KvL3CallbackNode* KvL3SetGlobalCallback(uint32_t type, KvL3FrameCallback callback,
                                        void* userData, KvError* err) {
  if (!callback) return nullptr;
  KvL3CallbackNode* n = NewNode(type, callback, userData, err);
  if (!n) return nullptr;
  n->next = gGlobalCallbacks;
  gGlobalCallbacks = n;
  return n;
}

// Replaces the name used in messages and derives the file type from it. A null comment clears the
// name but leaves the type as it was.
void KvL3SetFileDebugCommentOfInput(KvL3InFile_struct* file, const char* comment, KvError* err) {
  if (!file) return;
  free(file->debugComment);
  file->debugComment = nullptr;
  if (!comment) return;
  file->debugComment = Kvmem_strdup(comment, err);
  file->fileType = FileTypeOf(comment, err);
}

// Gives a printable text even without a file or name. The real comment belongs to the file and is
// valid until it is replaced or the file is closed.
const char* KvL3GetFileDebugCommentOfInput(const KvL3InFile_struct* file) {
  if (!file) return "<NULL-File>";
  return file->debugComment ? file->debugComment : "<File-without-debug-comment>";
}

int KvL3GetFileType(const KvL3InFile_struct* file) { return file ? file->fileType : 0; }

// Null for a null file and for a source without a handle. The layer 2 getters take null, so frame
// number and layer 1 lookups need no checks of their own.
KvL2InFile_struct* KvL3GetL2InFile(KvL3InFile_struct* file) {
  return file ? static_cast<KvL2InFile_struct*>(file->sourceHandle) : nullptr;
}

KvL1InFile_struct* KvL3GetL1InFile(KvL3InFile_struct* file) {
  return KvL2GetL1InFile(KvL3GetL2InFile(file));
}

int KvL3GetFrameNum(KvL3InFile_struct* file) { return KvL2GetFrameNum(KvL3GetL2InFile(file)); }

// Copies the notes into *damage, which may be null when just the yes or no is wanted. The
// decodeFailure text is not copied: it points into the file and is valid as long as the file is
// open. A null file counts as undamaged.
int KvL3GetInputDamage(const KvL3InFile_struct* file, KvL3InputDamage* damage) {
  KvL3InputDamage d = {};
  if (file) {
    d.endsInsideFrame = file->endsInsideFrame;
    d.sawReadError = file->sawReadError;
    d.readErrorAfter = file->readErrorAfter;
    // The frame the data end inside comes short by nature; the cut says it all.
    d.shortFrame = file->shortFrame != file->endsInsideFrame ? file->shortFrame : 0;
    d.longFrame = file->longFrame;
    d.longFrameBytes = file->longFrameBytes;
    d.afterEndOfFile = file->afterEndOfFile;
    d.unknownFrame = file->unknownFrame;
    d.unknownFrameType = file->unknownFrameType;
    d.sawDecodeFailure = file->sawDecodeFailure;
    d.decodeFailedAfter = file->decodeFailedAfter;
    d.decodeFailure = file->sawDecodeFailure ? file->decodeFailure : nullptr;
  }
  if (damage) *damage = d;
  return d.endsInsideFrame || d.sawReadError || d.shortFrame || d.longFrame || d.afterEndOfFile ||
         d.unknownFrame || d.sawDecodeFailure;
}

char* KvL3DescribeInputDamage(const KvL3InFile_struct* file, KvError* err) {
  return KvL3DescribeInputDamageExcept(file, nullptr, 0, err);
}

// Builds one line from the noted damage, leaving out findings at frames listed in told, apart from
// a decoding failure. The caller frees the result. Null means that there is nothing to tell or
// that memory ran out, in which case err tells the difference.
char* KvL3DescribeInputDamageExcept(const KvL3InFile_struct* file, const int32_t* told, int toldCount,
                                    KvError* err) {
  KvL3InputDamage d;
  if (!KvL3GetInputDamage(file, &d)) return nullptr;
  // Seven entries are enough because each kind of damage is noted once and adds at most one
  // finding.
  struct Finding {
    int frame;
    char text[256];
  } findings[7];
  int count = 0;
  auto add = [&](int frame, const char* format, unsigned long long bytes = 0) {
    if (told && std::find(told, told + toldCount, frame) != told + toldCount) return;
    findings[count].frame = frame;
    // Formats that name just the frame ignore the extra bytes argument, which printf permits.
    snprintf(findings[count].text, sizeof findings[count].text, format, frame, bytes);
    ++count;
  };
  if (d.unknownFrame) {
    // Done without add because the second value is a 32-bit type here, while add passes an
    // unsigned long long; the format has to match the argument.
    if (!(told && std::find(told, told + toldCount, d.unknownFrame) != told + toldCount)) {
      findings[count].frame = d.unknownFrame;
      // The format pads to ten characters with the 0x counted in, so type 0x2a appears as
      // 0x0000002a.
      snprintf(findings[count].text, sizeof findings[count].text, "frame #%d has type %0#10x, which no recording holds",
               d.unknownFrame, d.unknownFrameType);
      ++count;
    }
  }
  // Whatever a reader named at that frame, the damage of the compressed data is told: it
  // says why the data end there.
  if (d.sawDecodeFailure) {
    findings[count].frame = d.decodeFailedAfter;
    snprintf(findings[count].text, sizeof findings[count].text,
             "after frame #%d the compressed data are damaged: %s", d.decodeFailedAfter, d.decodeFailure);
    ++count;
  }
  if (d.shortFrame) add(d.shortFrame, "frame #%d ends before all its fields");
  if (d.longFrame) add(d.longFrame, "frame #%d holds %llu bytes more than its fields", d.longFrameBytes);
  if (d.afterEndOfFile) add(d.afterEndOfFile, "frame #%d and those after it follow the EndOfFile frame");
  if (d.endsInsideFrame) add(d.endsInsideFrame, "truncated: the data end inside frame #%d");
  if (d.sawReadError) add(d.readErrorAfter, "the data could not be read beyond frame #%d");
  // In the order of the file.
  std::stable_sort(findings, findings + count, [](const Finding& a, const Finding& b) { return a.frame < b.frame; });
  if (count == 0) return nullptr;
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "; " : "") + std::string(findings[i].text);
  return Kvmem_strdup(text.c_str(), err);
}

// Keeps the first short frame of the file. Later ones are often consequences of it and would hide
// where the trouble began.
void KvL3NoteShortField(KvL3InFile_struct* file) {
  if (!file || !file->sourceHandle || file->shortFrame) return;
  file->shortFrame = KvL3GetFrameNum(file);
}

// For readers that meet a type they do not know. The number and type of the first such frame are
// kept together, so they describe the same frame.
void KvL3NoteUnknownFrame(KvL3InFile_struct* file, uint32_t type) {
  if (!file || !file->sourceHandle || file->unknownFrame) return;
  file->unknownFrame = KvL3GetFrameNum(file);
  file->unknownFrameType = type;
}

void KvL3GenerateCache(KvL3InFile_struct* file, KSDynString_struct* string) {
  KvL2GenerateCache(KvL3GetL2InFile(file), string);
}

// ---------------------------------------------------------------- byte order

void L3_ComputeByteOrderTranslation(const uint8_t* reference, const uint8_t* stored, int n,
                                    uint8_t* permutation) {
  // permutation[i] becomes the position in stored of the byte reference[i]: 01 02 03 04 against 04
  // 03 02 01 gives 3,2,1,0. If a reference byte is missing, the whole table becomes the identity,
  // so no half-filled table remains.
  for (int i = 0; i < n; ++i) {
    int found = -1;
    for (int j = 0; j < n; ++j) {
      if (stored[j] == reference[i]) found = j;
    }
    if (found < 0) {
      for (int k = 0; k < n; ++k) permutation[k] = static_cast<uint8_t>(k);
      return;
    }
    permutation[i] = static_cast<uint8_t>(found);
  }
}

// For each stored byte position i, the position of the same byte in the host's
// representation; identity when some stored byte is no byte of the constant.
static uint8_t SetUpWidth(const uint8_t* host, const uint8_t* stored, int n, uint8_t* perm) {
  // Same order as the host: 0 turns translation off for this width, and the table is left
  // unwritten because it will not be consulted.
  if (memcmp(host, stored, static_cast<size_t>(n)) == 0) return 0;
  for (int i = 0; i < n; ++i) {
    int found = -1;
    for (int j = 0; j < n; ++j) {
      if (host[j] == stored[i]) found = j;
    }
    // The stored bytes are not an arrangement of the constant. The identity table replaces what
    // was filled in so far and leaves values unchanged, even though 1 is returned.
    if (found < 0) {
      for (int k = 0; k < n; ++k) perm[k] = static_cast<uint8_t>(k);
      return 1;
    }
    perm[i] = static_cast<uint8_t>(found);
  }
  return 1;
}

// Reads three constants whose bytes differ from one another, so the place of each stored byte
// shows how the writer ordered that width. On a little-endian host the 32-bit constant is 01 02 03
// 04; stored as 04 03 02 01 it gives the table 3,2,1,0.
void KvL3_ByteOrderCallback(KvL3InFile_struct* file, uint32_t type, void* userData, KvError* err,
                            KvL3CallbackNode* node) {
  const uint16_t c16 = 0x0201;
  const uint32_t c32 = 0x04030201u;
  const uint64_t c64 = 0x0807060504030201ull;
  uint8_t s16[2], pad[2], s32[4], s64[8];
  // Cleared first, so widths the frame is too short to describe stay untranslated. The constants
  // themselves are read as raw bytes, which no earlier setting can disturb.
  file->translate16 = file->translate32 = file->translate64 = 0;
  if (KvL3_ReadBytes(file, s16, 2, err)) {
    file->translate16 = SetUpWidth(reinterpret_cast<const uint8_t*>(&c16), s16, 2,
                                   file->permutation16);
    // The two padding bytes put the 32-bit constant at offset 4 and the 64-bit one at offset 8 of
    // the frame's data.
    if (KvL3_ReadBytes(file, pad, 2, err) && KvL3_ReadBytes(file, s32, 4, err)) {
      file->translate32 = SetUpWidth(reinterpret_cast<const uint8_t*>(&c32), s32, 4,
                                     file->permutation32);
      if (KvL3_ReadBytes(file, s64, 8, err)) {
        file->translate64 = SetUpWidth(reinterpret_cast<const uint8_t*>(&c64), s64, 8,
                                       file->permutation64);
      }
    }
  }
  // Only the first ByteOrder frame belongs to the file itself.
  for (KvL3CallbackNode** link = &file->callbacks; *link; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      // Freeing the node that is being called works because dispatch does not look at it after the
      // callback returns. A later ByteOrder frame goes to another callback or to the caller.
      free(node);
      break;
    }
  }
}

// For values obtained as raw words or bytes. The KvL3_ReadUINT16 family has translated already,
// and a second pass would undo a plain byte reversal.
uint16_t KvL3_TranslateUINT16(const KvL3InFile_struct* file, uint16_t value) {
  if (!file || !file->translate16) return value;
  Translate(reinterpret_cast<uint8_t*>(&value), 2, file->permutation16);
  return value;
}

uint32_t KvL3_TranslateUINT32(const KvL3InFile_struct* file, uint32_t value) {
  if (!file || !file->translate32) return value;
  Translate(reinterpret_cast<uint8_t*>(&value), 4, file->permutation32);
  return value;
}

uint64_t KvL3_TranslateUINT64(const KvL3InFile_struct* file, uint64_t value) {
  if (!file || !file->translate64) return value;
  Translate(reinterpret_cast<uint8_t*>(&value), 8, file->permutation64);
  return value;
}

// ---------------------------------------------------------------- layer-2 source

void KvL3InputSourceL2_Read(KvL3InFile_struct* file, void* userData, void* dst, int n, int* got,
                            KvError* err) {
  KvL2ReadByteData(KvL3GetL2InFile(file), dst, n, got, err);
}

void KvL3InputSourceL2_ReadUINT32Data(KvL3InFile_struct* file, void* userData, uint32_t* dst,
                                      int count, int* got, KvError* err) {
  KvL2ReadUINT32Data(KvL3GetL2InFile(file), dst, count, got, err);
}

// Nothing to do: the layer 2 file is already open when it is wrapped.
void KvL3InputSourceL2_IndicateOpen(KvL3InFile_struct* file, void* userData, KvError* err) {}

// The handle is cleared so that later lookups through it find null instead of the freed layer 2
// file.
void KvL3InputSourceL2_Close(KvL3InFile_struct* file, void* userData, KvError* err) {
  KvL2CloseInput(KvL3GetL2InFile(file), err);
  file->sourceHandle = nullptr;
}

void KvL3InputSourceL2_TurnOnDecompression(KvL3InFile_struct* file, void* userData,
                                           const char* command, KvError* err) {
  KvL2TurnOnDecompression(KvL3GetL2InFile(file), command, err);
}

// Layer 2 has no frame object to hand out, so *frame is set to null.
int KvL3InputSourceL2_NextFrame(KvL3InFile_struct* file, void* userData, uint32_t* type,
                                KSL3Frame** frame, KvError* err) {
  if (frame) *frame = nullptr;
  return KvL2NextFrame(KvL3GetL2InFile(file), type, err);
}

// ---------------------------------------------------------------- value writers

void KvL3_WriteBytes(KvL2OutFile_struct* file, const void* bytes, int n, KvError* err) {
  WriteRaw(file, bytes, n, err);
}
void KvL3_WriteUINT8(KvL2OutFile_struct* file, uint8_t v, KvError* err) { WriteRaw(file, &v, 1, err); }
void KvL3_WriteINT8(KvL2OutFile_struct* file, int8_t v, KvError* err) { WriteRaw(file, &v, 1, err); }
void KvL3_WriteUINT16(KvL2OutFile_struct* file, uint16_t v, KvError* err) { WriteRaw(file, &v, 2, err); }
void KvL3_WriteINT16(KvL2OutFile_struct* file, int16_t v, KvError* err) { WriteRaw(file, &v, 2, err); }
void KvL3_WriteUINT32(KvL2OutFile_struct* file, uint32_t v, KvError* err) { WriteRaw(file, &v, 4, err); }
void KvL3_WriteINT32(KvL2OutFile_struct* file, int32_t v, KvError* err) { WriteRaw(file, &v, 4, err); }
void KvL3_WriteUINT64(KvL2OutFile_struct* file, uint64_t v, KvError* err) { WriteRaw(file, &v, 8, err); }
void KvL3_WriteINT64(KvL2OutFile_struct* file, int64_t v, KvError* err) { WriteRaw(file, &v, 8, err); }
void KvL3_WriteID(KvL2OutFile_struct* file, uint32_t id, KvError* err) { WriteRaw(file, &id, 4, err); }

// Any nonzero value is stored as 1, in four bytes.
void KvL3_WriteBool32(KvL2OutFile_struct* file, int value, KvError* err) {
  KvL3_WriteUINT32(file, value ? 1u : 0u, err);
}

// Seconds and microseconds take 32 bits each, so the upper half of a 64-bit time is cut off. A
// null tv is written as two zeros, which keeps the layout of the frame.
void KvL3_WriteTimeval(KvL2OutFile_struct* file, const struct timeval* tv, KvError* err) {
  uint32_t sec = tv ? static_cast<uint32_t>(tv->tv_sec) : 0;
  uint32_t usec = tv ? static_cast<uint32_t>(tv->tv_usec) : 0;
  KvL3_WriteUINT32(file, sec, err);
  KvL3_WriteUINT32(file, usec, err);
}

// Writes the length, the bytes and zeros up to a multiple of four. "abcde" takes 4 + 5 + 3 = 12
// bytes. A null string is stored as length -1 with nothing after it, so readers can tell it from
// an empty one.
void KvL3_WriteCountedStringWithLength(KvL2OutFile_struct* file, const char* s, int32_t length,
                                       KvError* err) {
  if (!s || length < 0) {
    KvL3_WriteINT32(file, -1, err);
    return;
  }
  KvL3_WriteINT32(file, length, err);
  WriteRaw(file, s, length, err);
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  // The test keeps a length that is already a multiple of four from getting four needless zeros.
  if (length % 4) WriteRaw(file, zeros, 4 - length % 4, err);
}

void KvL3_WriteCountedString(KvL2OutFile_struct* file, const char* s, KvError* err) {
  KvL3_WriteCountedStringWithLength(file, s, s ? static_cast<int32_t>(strlen(s)) : -1, err);
}

// The form without padding has no mark for null: null and empty strings both become length 0.
// WriteRaw then writes nothing and does not touch s.
void KvL3_WriteUnpaddedCountedStringWithLength(KvL2OutFile_struct* file, const char* s,
                                               int32_t length, KvError* err) {
  if (!s || length < 0) length = 0;
  KvL3_WriteINT32(file, length, err);
  WriteRaw(file, s, length, err);
}

void KvL3_WriteUnpaddedCountedString(KvL2OutFile_struct* file, const char* s, KvError* err) {
  KvL3_WriteUnpaddedCountedStringWithLength(file, s, s ? static_cast<int32_t>(strlen(s)) : 0,
                                            err);
}

// The stored length includes the terminating zero, so "abc" is written as 4 and four bytes; null
// is written as an empty string of length 1.
void KvL3_WriteTerminatedString(KvL2OutFile_struct* file, const char* s, KvError* err) {
  if (!s) s = "";
  int32_t n = static_cast<int32_t>(strlen(s)) + 1;
  KvL3_WriteINT32(file, n, err);
  WriteRaw(file, s, n, err);
}

// Text and terminating zero without a length, so the reader has to know the size from elsewhere,
// as KvL3_ReadBareText does.
void KvL3_WriteBareText(KvL2OutFile_struct* file, const char* text, KvError* err) {
  if (!text) text = "";
  WriteRaw(file, text, static_cast<int>(strlen(text)) + 1, err);
}

// The length is unsigned and may exceed what the int parameter of WriteRaw can carry, hence the
// pieces of at most 0x40000000 bytes. A null pointer is stored as an empty block.
void KvL3_WriteByteBlock(KvL2OutFile_struct* file, const void* bytes, uint32_t n, KvError* err) {
  if (!bytes) n = 0;
  KvL3_WriteUINT32(file, n, err);
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    int now = n > 0x40000000u ? 0x40000000 : static_cast<int>(n);
    WriteRaw(file, p, now, err);
    p += now;
    n -= static_cast<uint32_t>(now);
  }
}

// The count comes first, then the values in host order. Their byte size can exceed an int even
// though the count does not, so they are written in pieces.
void KvL3_WriteInt32List(KvL2OutFile_struct* file, const int32_t* values, int32_t n,
                         KvError* err) {
  if (!values || n < 0) n = 0;
  KvL3_WriteINT32(file, n, err);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(values);
  size_t total = 4 * static_cast<size_t>(n);
  while (total > 0) {
    int now = total > 0x40000000u ? 0x40000000 : static_cast<int>(total);
    WriteRaw(file, p, now, err);
    p += now;
    total -= static_cast<size_t>(now);
  }
}

// Written field by field, 12 bytes in total, so the struct's own padding and the width of pixel do
// not get into the file. pixel is cut to 32 bits.
void KvL3_WriteXColor(KvL2OutFile_struct* file, const KvL3_XColor* c, KvError* err) {
  KvL3_WriteUINT32(file, static_cast<uint32_t>(c->pixel), err);
  KvL3_WriteUINT16(file, c->red, err);
  KvL3_WriteUINT16(file, c->green, err);
  KvL3_WriteUINT16(file, c->blue, err);
  KvL3_WriteUINT8(file, static_cast<uint8_t>(c->flags), err);
  KvL3_WriteUINT8(file, static_cast<uint8_t>(c->pad), err);
}

// Six 2-byte values, in the order KvL3_ReadXCharStruct reads them back; a change here needs the
// same change there.
void KvL3_WriteXCharStruct(KvL2OutFile_struct* file, const KvL3_XCharStruct* m, KvError* err) {
  KvL3_WriteINT16(file, m->lbearing, err);
  KvL3_WriteINT16(file, m->rbearing, err);
  KvL3_WriteINT16(file, m->width, err);
  KvL3_WriteINT16(file, m->ascent, err);
  KvL3_WriteINT16(file, m->descent, err);
  KvL3_WriteUINT16(file, m->attributes, err);
}

void KvL3_WritePoint(KvL2OutFile_struct* file, const KvL3_XPoint* p, KvError* err) {
  KvL3_WriteINT16(file, p->x, err);
  KvL3_WriteINT16(file, p->y, err);
}

// ---------------------------------------------------------------- value readers

void KvL3_Read(KvL3InFile_struct* file, void* dst, int n, int* got, KvError* err) {
  if (got) *got = 0;
  if (!file || !file->L3InputSource_Read || n < 1) return;
  // Marks that values of this frame were read, which lets NoteRest judge what remains of it at the
  // next step.
  file->readInFrame = 1;
  file->L3InputSource_Read(file, file->sourceUserData, dst, n, got, err);
}

// All or nothing for the caller: 1 when n bytes came, else 0 with the frame noted as short. The
// bytes that did come are already consumed and lie in dst.
int KvL3_ReadBytes(KvL3InFile_struct* file, void* dst, int n, KvError* err) {
  // Zero bytes always succeed, while a negative n fails without being noted as damage.
  if (n <= 0) return n == 0;
  int got = 0;
  KvL3_Read(file, dst, n, &got, err);
  if (got != n) KvL3NoteShortField(file);
  return got == n;
}

int KvL3_ReadUINT8(KvL3InFile_struct* file, uint8_t* out, KvError* err) {
  uint8_t v;
  if (!KvL3_ReadBytes(file, &v, 1, err)) return 0;
  if (out) *out = v;
  return 1;
}

int KvL3_ReadINT8(KvL3InFile_struct* file, int8_t* out, KvError* err) {
  int8_t v;
  if (!KvL3_ReadBytes(file, &v, 1, err)) return 0;
  if (out) *out = v;
  return 1;
}

int KvL3_ReadUINT16(KvL3InFile_struct* f, uint16_t* out, KvError* err) { return ReadTranslated(f, out, err); }
int KvL3_ReadINT16(KvL3InFile_struct* f, int16_t* out, KvError* err) { return ReadTranslated(f, out, err); }
int KvL3_ReadUINT32(KvL3InFile_struct* f, uint32_t* out, KvError* err) { return ReadTranslated(f, out, err); }
int KvL3_ReadINT32(KvL3InFile_struct* f, int32_t* out, KvError* err) { return ReadTranslated(f, out, err); }
int KvL3_ReadUINT64(KvL3InFile_struct* f, uint64_t* out, KvError* err) { return ReadTranslated(f, out, err); }
int KvL3_ReadINT64(KvL3InFile_struct* f, int64_t* out, KvError* err) { return ReadTranslated(f, out, err); }
int KvL3_ReadID(KvL3InFile_struct* f, uint32_t* out, KvError* err) { return ReadTranslated(f, out, err); }
int KvL3_ReadBool32(KvL3InFile_struct* f, uint32_t* out, KvError* err) { return ReadTranslated(f, out, err); }

// Rebuilds a time from two 32-bit halves. signExtend decides how the top bit counts: stored
// 0xffffffff becomes -1 with it and 4294967295 without it, given a 64-bit time_t. If the second
// half is missing, tv_sec has already been set.
int KvL3_ReadTimeval(KvL3InFile_struct* file, struct timeval* out, int signExtend, KvError* err) {
  uint32_t sec, usec;
  if (!KvL3_ReadUINT32(file, &sec, err)) return 0;
  if (out) out->tv_sec = signExtend ? static_cast<time_t>(static_cast<int32_t>(sec)) : static_cast<time_t>(sec);
  if (!KvL3_ReadUINT32(file, &usec, err)) return 0;
  if (out) {
    out->tv_usec = signExtend ? static_cast<suseconds_t>(static_cast<int32_t>(usec))
                              : static_cast<suseconds_t>(usec);
  }
  return 1;
}

// Common reader of counted strings. The text comes from malloc with one added zero byte, so it is
// terminated even though the file stores no terminator; the caller frees it.
static int ReadCounted(KvL3InFile_struct* file, char** out, int32_t* lengthOut, bool padded,
                       KvError* err) {
  *out = nullptr;
  int32_t length = 0;
  if (!KvL3_ReadINT32(file, &length, err)) return 0;
  if (lengthOut) *lengthOut = length;
  // -1 is how the padded form stores a null string: success with *out null. The unpadded form has
  // no such mark and fails on a negative length.
  if (length == -1 && padded) return 1;
  if (length < 0) return 0;
  char* text = ReadGrowing(file, static_cast<size_t>(length), 1, err);
  if (!text) return 0;
  *out = text;
  // The padding has to be consumed, or the next field would start inside it. For length 5 that is
  // 3 bytes. *out is already set here, so the caller owns the text even if the padding is missing
  // and 0 is returned.
  if (padded && length % 4) {
    uint8_t pad[4];
    return KvL3_ReadBytes(file, pad, 4 - length % 4, err);
  }
  return 1;
}

int KvL3_ReadCountedString(KvL3InFile_struct* file, char** out, KvError* err) {
  return ReadCounted(file, out, nullptr, true, err);
}

int KvL3_ReadCountedStringWithLength(KvL3InFile_struct* file, char** out, int32_t* length,
                                     KvError* err) {
  return ReadCounted(file, out, length, true, err);
}

int KvL3_ReadUnpaddedCountedString(KvL3InFile_struct* file, char** out, KvError* err) {
  return ReadCounted(file, out, nullptr, false, err);
}

int KvL3_ReadUnpaddedCountedStringWithLength(KvL3InFile_struct* file, char** out,
                                             int32_t* length, KvError* err) {
  return ReadCounted(file, out, length, false, err);
}

int KvL3_ReadTerminatedString(KvL3InFile_struct* file, char** out, KvError* err) {
  *out = nullptr;
  int32_t length = 0;
  if (!KvL3_ReadINT32(file, &length, err) || length < 0) return 0;
  // The stored length should include a terminating zero, but one more is added, so the text ends
  // within its buffer even when the stored bytes lack it. Length 0 gives an empty string.
  char* text = ReadGrowing(file, static_cast<size_t>(length), 1, err);
  if (!text) return 0;
  *out = text;
  return 1;
}

// Reads exactly size bytes into the caller's buffer. The last byte is overwritten with zero, which
// ends the text even if the stored one was not terminated. A short read returns 0 without noting
// damage, and the buffer may then be unterminated.
int KvL3_ReadBareText(KvL3InFile_struct* file, char* buffer, int size, KvError* err) {
  if (!buffer || size < 1) return 0;
  int got = 0;
  KvL3_Read(file, buffer, size, &got, err);
  if (got != size) return 0;
  buffer[size - 1] = '\0';
  return 1;
}

// An empty block succeeds with *out null and *n 0, so callers have to look at the return value
// rather than the pointer. Otherwise the caller frees the block.
int KvL3_ReadByteBlock(KvL3InFile_struct* file, void** out, uint32_t* n, KvError* err) {
  *out = nullptr;
  if (n) *n = 0;
  uint32_t length = 0;
  if (!KvL3_ReadUINT32(file, &length, err)) return 0;
  if (length == 0) return 1;
  char* data = ReadGrowing(file, length, 0, err);
  if (!data) return 0;
  *out = data;
  if (n) *n = length;
  return 1;
}

int KvL3_ReadInt32List(KvL3InFile_struct* file, int32_t** out, int32_t* n, KvError* err) {
  *out = nullptr;
  if (n) *n = 0;
  int32_t count = 0;
  if (!KvL3_ReadINT32(file, &count, err) || count < 0) return 0;
  if (count == 0) return 1;
  // The byte size is computed in size_t, as four times a large count would overflow an int32_t.
  // ReadGrowing keeps a damaged count from reserving it all at once.
  char* data = ReadGrowing(file, 4 * static_cast<size_t>(count), 0, err);
  if (!data) return 0;
  int32_t* values = reinterpret_cast<int32_t*>(data);
  // The block was read as raw bytes, so each value is put into host order here. Without
  // translation the buffer is already usable as it is.
  if (file->translate32) {
    for (int32_t i = 0; i < count; ++i) {
      uint32_t v;
      memcpy(&v, &values[i], 4);
      v = KvL3_TranslateUINT32(file, v);
      memcpy(&values[i], &v, 4);
    }
  }
  *out = values;
  if (n) *n = count;
  return 1;
}

// The fields are collected in locals first, so *out is left unchanged unless the whole structure
// arrived.
int KvL3_ReadXColor(KvL3InFile_struct* file, KvL3_XColor* out, KvError* err) {
  uint32_t pixel;
  uint16_t r, g, b;
  uint8_t flags, pad;
  if (!KvL3_ReadUINT32(file, &pixel, err) || !KvL3_ReadUINT16(file, &r, err) ||
      !KvL3_ReadUINT16(file, &g, err) || !KvL3_ReadUINT16(file, &b, err) ||
      !KvL3_ReadUINT8(file, &flags, err) || !KvL3_ReadUINT8(file, &pad, err)) {
    return 0;
  }
  out->pixel = pixel;
  out->red = r;
  out->green = g;
  out->blue = b;
  out->flags = static_cast<char>(flags);
  out->pad = static_cast<char>(pad);
  return 1;
}

// Reads in the order of KvL3_WriteXCharStruct. The || chain stops at the first missing field, and
// *out is filled only once the six values are there.
int KvL3_ReadXCharStruct(KvL3InFile_struct* file, KvL3_XCharStruct* out, KvError* err) {
  int16_t l, r, w, a, d;
  uint16_t attr;
  if (!KvL3_ReadINT16(file, &l, err) || !KvL3_ReadINT16(file, &r, err) ||
      !KvL3_ReadINT16(file, &w, err) || !KvL3_ReadINT16(file, &a, err) ||
      !KvL3_ReadINT16(file, &d, err) || !KvL3_ReadUINT16(file, &attr, err)) {
    return 0;
  }
  out->lbearing = l;
  out->rbearing = r;
  out->width = w;
  out->ascent = a;
  out->descent = d;
  out->attributes = attr;
  return 1;
}

// Both coordinates are read before either is stored, so a failed read leaves no half-changed
// point.
int KvL3_ReadPoint(KvL3InFile_struct* file, KvL3_XPoint* out, KvError* err) {
  int16_t x, y;
  if (!KvL3_ReadINT16(file, &x, err) || !KvL3_ReadINT16(file, &y, err)) return 0;
  out->x = x;
  out->y = y;
  return 1;
}
