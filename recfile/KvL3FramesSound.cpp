/*
 * Converts bell, sound, text and protocol-data frames to and from the fields of a recording. A
 * writer opens a Writer for its frame type and appends the fields; the reader takes them back
 * through a Reader in the same order. Nothing in a body names its fields, so a change of order or
 * width on one side must be matched on the other. Readers run after the dispatch has determined
 * the frame type. Most give up with 0 at a missing number, but a lost text or time does not fail a
 * frame.
 */
#include "recfile/KvL3FramesSound.h"

#include "recfile/KvL3FramesIO.h"

using kvl3frames::Reader;
using kvl3frames::Writer;

namespace {

// Shared by the three frames whose whole body is one counted text; they differ in the type alone.
void WriteText(KvL3OutFile_struct* file, uint32_t type, const char* text, KvError* err) {
  Writer w(file, type, err);
  w.Counted(text);
}

// The text readers never fail a frame: a message cut short is simply lost.
int ReadText(KvL3InFile_struct* file, char** text, KvError* err) {
  Reader r(file, err);
  *text = nullptr;
  // Clearing again on failure makes the null result independent of what Counted left in *text.
  if (!r.Counted(text)) *text = nullptr;
  return 1;
}

}  // namespace

extern "C" {

void KvL3WriteBell(KvL3OutFile_struct* file, int32_t percent, KvError* err) {
  Writer w(file, KvL3FrameType_Bell, err);
  w.I32(percent);
}
void KvL3WriteSound_StartOfDataRelatedControlInfo(KvL3OutFile_struct* file, KvError* err) {
  // The frame has no fields, so the Writer's construction and destruction are all that produces
  // it. The variable looks unused but must stay.
  Writer w(file, KvL3FrameType_Sound_StartOfDataRelatedControlInfo, err);
}
void KvL3WriteSound_OggVorbisConfig(KvL3OutFile_struct* file, KvError* err) {
  Writer w(file, KvL3FrameType_Sound_OggVorbisConfig, err);
}
void KvL3WriteSound_Sync(KvL3OutFile_struct* file, uint64_t sample, int64_t seconds, int64_t microseconds,
                         KvError* err) {
  Writer w(file, KvL3FrameType_Sound_Sync, err);
  w.U64(sample);
  w.Time(seconds, microseconds);
}
void KvL3WriteSound_AfterLastSampleNum(KvL3OutFile_struct* file, uint64_t sample, KvError* err) {
  Writer w(file, KvL3FrameType_Sound_AfterLastSampleNum, err);
  w.U64(sample);
}
void KvL3WriteSound_SwitchDataFile_AtDecompressedSide(KvL3OutFile_struct* file, uint64_t sample_after_last,
                                                      const char* name, int64_t id_seconds,
                                                      int64_t id_microseconds, uint64_t first_sample,
                                                      int64_t start_seconds, int64_t start_microseconds,
                                                      KvError* err) {
  Writer w(file, KvL3FrameType_Sound_SwitchDataFile_AtDecompressedSide, err);
  w.U64(sample_after_last);
  w.Counted(name);
  w.Time(id_seconds, id_microseconds);
  w.Time(start_seconds, start_microseconds);
  w.U64(first_sample);
}
void KvL3WriteSound_Header(KvL3OutFile_struct* file, const char* name, int64_t id_seconds,
                           int64_t id_microseconds, int64_t start_seconds, int64_t start_microseconds,
                           int64_t control_id_seconds, int64_t control_id_microseconds,
                           uint64_t control_first_sample, uint64_t data_first_sample, KvError* err) {
  Writer w(file, KvL3FrameType_Sound_Header, err);
  w.Counted(name);
  w.Time(id_seconds, id_microseconds);
  w.Time(start_seconds, start_microseconds);
  w.Time(control_id_seconds, control_id_microseconds);
  w.U64(control_first_sample);
  w.U64(data_first_sample);
}
void KvL3WriteSound_RawDataConfig(KvL3OutFile_struct* file, int32_t sampling_rate, int32_t channels,
                                  int32_t bits_per_sample, int32_t bits_per_sample_with_padding,
                                  KvL3SoundDataSignedness signedness, KvL3SoundDataEndian byte_order,
                                  KvL3SoundDataScale scale, KvError* err) {
  // Signed big-endian samples of 24 bits in 32 give 0x1 | 0x2 | 0x4 = 0x7.
  uint8_t flags = 0;
  if (signedness & 1) flags |= KvL3SoundFlag_Signed;
  if (byte_order & 1) flags |= KvL3SoundFlag_BigEndian;
  // The widths are compared as the bytes that get stored, so the flag agrees with what a reader
  // finds: 24 and 32 differ and set it, while 264 and 8 both store 8 and leave it clear.
  if (static_cast<uint8_t>(bits_per_sample_with_padding) != static_cast<uint8_t>(bits_per_sample))
    flags |= KvL3SoundFlag_Padded;
  Writer w(file, KvL3FrameType_Sound_RawDataConfig, err);
  w.I32(sampling_rate);
  w.U8(static_cast<uint8_t>(channels));
  w.U8(static_cast<uint8_t>(bits_per_sample));
  w.U8(flags);
  w.U8(static_cast<uint8_t>(scale));
  // Written even when the flag is clear, so new bodies have one fixed layout. It must stay last,
  // because the reader may stop before it.
  w.U8(static_cast<uint8_t>(bits_per_sample_with_padding));
}
void KvL3WriteSound_CompressionMethod(KvL3OutFile_struct* file, const char* name, KvError* err) {
  WriteText(file, KvL3FrameType_Sound_CompressionMethod, name, err);
}
void KvL3WriteGenericErrorEvent(KvL3OutFile_struct* file, const char* text, KvError* err) {
  WriteText(file, KvL3FrameType_GenericErrorEvent, text, err);
}
void KvL3WriteDebugMessage(KvL3OutFile_struct* file, const char* text, KvError* err) {
  WriteText(file, KvL3FrameType_DebugMessage, text, err);
}
void KvL3WriteDataToClient(KvL3OutFile_struct* file, int32_t client_index, int32_t swapped, int32_t length,
                           const void* bytes, KvError* err) {
  Writer w(file, KvL3FrameType_DataToClient, err);
  w.I32(client_index);
  // Any nonzero value becomes 1, since the reader looks at the lowest bit alone: a plain 2 would
  // come back as 0.
  w.U32(swapped ? 1 : 0);
  w.I32(length);
  // A negative length is stored as given but brings no bytes; the test also keeps the cast from
  // turning -1 into an enormous count.
  if (length > 0) w.Bytes(bytes, static_cast<uint64_t>(length));
}
void KvL3WriteXRecordInterceptData(KvL3OutFile_struct* file, const XRecordInterceptData* data,
                                   uint64_t maximum_words, int64_t seconds, int64_t microseconds,
                                   KvError* err) {
  // n counts 4-byte words, as data_len does in RECORD. With data_len 100 and maximum_words 16, the
  // frame stores 100, then 16, then 16 x 4 = 64 bytes.
  uint64_t n = data->data_len;
  if (maximum_words < n) n = maximum_words;
  Writer w(file, KvL3FrameType_XRecordInterceptData, err);
  w.U32(static_cast<uint32_t>(data->id_base));
  w.U32(static_cast<uint32_t>(data->server_time));
  w.U32(static_cast<uint32_t>(data->client_seq));
  w.I32(static_cast<int32_t>(data->category));
  w.I32(static_cast<int32_t>(data->client_swapped));
  w.U32(static_cast<uint32_t>(data->data_len));
  w.U32(static_cast<uint32_t>(n));
  w.Time(seconds, microseconds);
  if (n > 0 && data->data) w.Bytes(data->data, n * 4);
}

int KvL3ReadBell(KvL3InFile_struct* file, int32_t* percent, KvError* err) {
  Reader r(file, err);
  return r.I32(percent) ? 1 : 0;
}
// These two frames have no body, so there is nothing to take from the file.
int KvL3ReadSound_StartOfDataRelatedControlInfo(KvL3InFile_struct*, KvError*) { return 1; }
int KvL3ReadSound_OggVorbisConfig(KvL3InFile_struct*, KvError*) { return 1; }
int KvL3ReadSound_Sync(KvL3InFile_struct* file, uint64_t* sample, struct timeval* time, KvError* err) {
  Reader r(file, err);
  if (!r.U64(sample)) return 0;
  // The result of Time is ignored: the sample number alone decides success, so 1 does not prove
  // that a time was stored.
  r.Time(time);
  return 1;
}
int KvL3ReadSound_AfterLastSampleNum(KvL3InFile_struct* file, uint64_t* sample, KvError* err) {
  Reader r(file, err);
  return r.U64(sample) ? 1 : 0;
}
int KvL3ReadSound_SwitchDataFile_AtDecompressedSide(KvL3InFile_struct* file, uint64_t* sample_after_last,
                                                    char** name, struct timeval* id, struct timeval* start,
                                                    uint64_t* first_sample, KvError* err) {
  Reader r(file, err);
  *name = nullptr;
  if (!r.U64(sample_after_last)) return 0;
  // A lost name does not end the read; the last field decides the result. *name may therefore be
  // allocated even when 0 is returned, and the caller must free it in that case too.
  if (!r.Counted(name)) *name = nullptr;
  r.Time(id);
  r.Time(start);
  return r.U64(first_sample) ? 1 : 0;
}
int KvL3ReadSound_Header(KvL3InFile_struct* file, uint32_t frame_type, char** name, struct timeval* id,
                         struct timeval* start, struct timeval* control_id, uint64_t* control_first_sample,
                         uint64_t* data_first_sample, KvError* err) {
  Reader r(file, err);
  *name = nullptr;
  if (!r.Counted(name)) *name = nullptr;
  r.Time(id);
  r.Time(start);
  r.Time(control_id);
  if (!r.U64(control_first_sample)) return 0;
  // The older frame type ends before this field, so it must not be read there.
  if (frame_type == KvL3FrameType_Sound_Header) return r.U64(data_first_sample) ? 1 : 0;
  *data_first_sample = 0;
  return 1;
}
int KvL3ReadSound_RawDataConfig(KvL3InFile_struct* file, int32_t* sampling_rate, int32_t* channels,
                                int32_t* bits_per_sample, int32_t* bits_per_sample_with_padding,
                                KvL3SoundDataSignedness* signedness, KvL3SoundDataEndian* byte_order,
                                int32_t* scale, KvError* err) {
  Reader r(file, err);
  uint8_t ch, bits, flags, sc, padded;
  // Outputs are stored as they arrive: after a 0, those before the missing field are already set
  // and the later ones untouched.
  if (!r.I32(sampling_rate)) return 0;
  if (!r.U8(&ch)) return 0;
  *channels = ch;
  if (!r.U8(&bits)) return 0;
  *bits_per_sample = bits;
  // Flags 0x5 with 24 bits mean signed, little-endian and padded: the padded width comes from the
  // last byte, or falls back to 24 if that byte is missing.
  if (!r.U8(&flags)) return 0;
  *signedness = static_cast<KvL3SoundDataSignedness>(flags & 1);
  *byte_order = static_cast<KvL3SoundDataEndian>((flags >> 1) & 1);
  if (!r.U8(&sc)) return 0;
  *scale = sc;
  // Without the padding flag the stored padded width only repeats the sample width: it
  // is left for the next dispatch to skip, so bodies that lack it read the same.
  if ((flags & KvL3SoundFlag_Padded) && r.U8(&padded))
    *bits_per_sample_with_padding = padded;
  else
    *bits_per_sample_with_padding = bits;
  return 1;
}
int KvL3ReadSound_CompressionMethod(KvL3InFile_struct* file, char** name, KvError* err) {
  return ReadText(file, name, err);
}
int KvL3ReadGenericErrorEvent(KvL3InFile_struct* file, char** text, KvError* err) {
  return ReadText(file, text, err);
}
int KvL3ReadDebugMessage(KvL3InFile_struct* file, char** text, KvError* err) {
  return ReadText(file, text, err);
}
// With no return value, *bytes is what tells success. Test it first: *length may be set although
// no bytes came, and on an early return *length and *swapped keep their old values.
void KvL3ReadDataToClient(KvL3InFile_struct* file, int32_t* client_index, int32_t* swapped, int32_t* length,
                          void** bytes, KvError* err) {
  Reader r(file, err);
  uint32_t sw;
  int32_t len;
  *bytes = nullptr;
  if (!r.I32(client_index)) return;
  if (!r.U32(&sw)) return;
  if (!r.I32(&len)) return;
  *length = len;
  // Must precede the cast below, which would turn -1 into 2^64 - 1. *length is already stored, so
  // the caller still sees the negative value.
  if (len < 0) return;
  char* buf = r.Block(static_cast<uint64_t>(len));
  if (!buf) return;
  *bytes = buf;
  *swapped = static_cast<int32_t>(sw & 1);
}
int KvL3ReadXRecordInterceptData(KvL3InFile_struct* file, XRecordInterceptData* data, uint32_t* stored_count,
                                 struct timeval* time, KvError* err) {
  Reader r(file, err);
  // The file holds 4-byte values, but several fields of XRecordInterceptData are unsigned long, so
  // each value passes through a temporary of the stored width.
  uint32_t v;
  int32_t s;
  // Cleared before the first read, so the caller may free it after any failure.
  data->data = nullptr;
  if (!r.U32(&v)) return 0;
  data->id_base = v;
  if (!r.U32(&v)) return 0;
  data->server_time = v;
  if (!r.U32(&v)) return 0;
  data->client_seq = v;
  if (!r.I32(&s)) return 0;
  data->category = s;
  if (!r.I32(&s)) return 0;
  data->client_swapped = s;
  if (!r.U32(&v)) return 0;
  // This is the intercepted length, which can exceed what was kept. Bound accesses to the buffer
  // by *stored_count: in the case of 100 words cut to 16, it has 64 bytes, not 400.
  data->data_len = v;
  if (!r.U32(stored_count)) return 0;
  r.Time(time);
  // Widened before multiplying: 0x40000000 words times 4 would wrap to 0 in 32 bits.
  char* buf = r.Block(static_cast<uint64_t>(*stored_count) * 4);
  if (!buf) return 0;
  // The buffer does not come from the RECORD library, so release it with free and not through
  // XRecordFreeData.
  data->data = reinterpret_cast<unsigned char*>(buf);
  return 1;
}

}  // extern "C"
