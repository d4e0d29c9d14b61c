// Bit-level reading and writing of SWF files: the basic types UB, SB and FB (bit
// fields, most significant bit first), the byte-aligned little-endian integers and
// 16.16 fixed-point values, and the RECT. Enough to rewrite a player's stage size.
//
// A handle is in bit mode while a bit field is being read or written; a byte-aligned
// operation leaves it (a read drops the unread bits of the current byte, a write flushes
// the pending byte with its unused low bits 0). Read and write failures set the stream's
// error flags (base/KvStream.h); the functions report them by returning -1.
#pragma once

#include <cstdint>

#include "base/KvStream.h"

namespace kestrel {

struct KSSwf_Rect {
  int32_t xMin, xMax, yMin, yMax;  // twips
};

struct KSSwf_InputFile;
struct KSSwf_OutputFile;

KSSwf_InputFile* KSSwf_InputFile_Open(KvUtils_ReadStream* stream, KvError* err);
KSSwf_OutputFile* KSSwf_OutputFile_Open(KvUtils_WriteStream* stream, KvError* err);
KvUtils_ReadStream* KSSwf_InputFile_GetLowlevelFile(KSSwf_InputFile* handle);
KvUtils_WriteStream* KSSwf_OutputFile_GetLowlevelFile(KSSwf_OutputFile* handle);
void KSSwf_InputFile_Close(KSSwf_InputFile* handle, int closeStream, KvError* err);
// Writes out a pending partial byte first.
void KSSwf_OutputFile_Close(KSSwf_OutputFile* handle, int closeStream, KvError* err);

// 0, or -1 when the stream ran out or failed. n from 0 to 32.
int KSSwf_Read_UB(KSSwf_InputFile* h, unsigned* out, int n, KvError* err);
int KSSwf_Read_SB(KSSwf_InputFile* h, int* out, int n, KvError* err);
int KSSwf_Read_FB(KSSwf_InputFile* h, double* out, int n, KvError* err);
int KSSwf_Write_UB(KSSwf_OutputFile* h, unsigned value, int n, KvError* err);
int KSSwf_Write_SB(KSSwf_OutputFile* h, int value, int n, KvError* err);
int KSSwf_Write_FB(KSSwf_OutputFile* h, int n, double value, KvError* err);

int KSSwf_Read_UI8(KSSwf_InputFile* h, uint8_t* out, KvError* err);
int KSSwf_Read_SI8(KSSwf_InputFile* h, int8_t* out, KvError* err);
int KSSwf_Read_UI16(KSSwf_InputFile* h, uint16_t* out, KvError* err);
int KSSwf_Read_SI16(KSSwf_InputFile* h, int16_t* out, KvError* err);
int KSSwf_Read_UI32(KSSwf_InputFile* h, uint32_t* out, KvError* err);
int KSSwf_Read_SI32(KSSwf_InputFile* h, int32_t* out, KvError* err);
int KSSwf_Read_FIXED(KSSwf_InputFile* h, double* out, KvError* err);
int KSSwf_Write_UI8(KSSwf_OutputFile* h, uint8_t value, KvError* err);
int KSSwf_Write_SI8(KSSwf_OutputFile* h, int8_t value, KvError* err);
int KSSwf_Write_UI16(KSSwf_OutputFile* h, uint16_t value, KvError* err);
int KSSwf_Write_SI16(KSSwf_OutputFile* h, int16_t value, KvError* err);
int KSSwf_Write_UI32(KSSwf_OutputFile* h, uint32_t value, KvError* err);
int KSSwf_Write_SI32(KSSwf_OutputFile* h, int32_t value, KvError* err);
int KSSwf_Write_FIXED(KSSwf_OutputFile* h, double value, KvError* err);

int KSSwf_RequiredNumberOfBits_For_UB(int value);
int KSSwf_RequiredNumberOfBits_For_SB(int value);
int KSSwf_RequiredNumberOfBits_For_FB(double value);

int KSSwf_ReadRectangle(KSSwf_InputFile* h, KSSwf_Rect* rect, KvError* err);
// Nbits is the largest SB width of the four values; the last partial byte stays pending.
int KSSwf_WriteRectangle(KSSwf_OutputFile* h, const KSSwf_Rect* rect, KvError* err);
// Bytes a RECT of n bits per value takes.
int KSSwf_RectangleBytes(int nbits);

// Copies an uncompressed SWF (signature FWS) with the frame size set to
// (0, widthTwips, 0, heightTwips), the FileLength corrected by the RECT's change.
// -1 when the template is no uncompressed SWF or cannot be read.
int KSSwf_SetResolution(KvUtils_ReadStream* templ, KvUtils_WriteStream* output, int widthTwips,
                        int heightTwips, KvError* err);

}  // namespace kestrel
