// The recording files of the capture recorder: key, motion and time-warp files, the end
// marker, and the frames that describe the recorded areas as screens.
#include <fcntl.h>

#include <cstdio>

#include "Rec/caprec/KSCapRecRecorder.h"
#include "base/KvBuildInfo.h"
#include "base/KvFile.h"
#include "base/KvStream.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3Write.h"

namespace kestrel {

// Builds the files of a recording directory and names each by its kind and a zero-padded time, so
// 12 s and 345 µs give 0000000012.000345 and, within one kind, name order is time order. An output
// file is opened as an OutputFile, gets its header, then its frames, and is closed; write errors
// in between return to the recorder through a callback. A key file stands on its own: it declares
// the areas' windows and contexts anew, then stores their pixels and the hidden-cursor state. If a
// key frame cannot be captured or opened, the recorder is only asked to finish, and the caller
// learns of it from the false result.
std::string KSCapRecRecorder::FileName(KvRecDir_Kind kind, struct timeval id) const {
  char name[64];
  snprintf(name, sizeof name, "/%s.%010lu.%06lu.scrib", KvRecDir_Info(kind)->name, (unsigned long)id.tv_sec,
           (unsigned long)id.tv_usec);
  return fOutputDir + name;
}

void KSCapRecRecorder::WriteErrorCallback(KvL1OutFile_struct*, void* userData, KvErrorRec* error, KvError*) {
  auto* file = static_cast<OutputFile*>(userData);
  file->fRecorder->IndicateErrorOnWritingFile(file, error);
}

KSCapRecRecorder::OutputFile* KSCapRecRecorder::OpenOutputFile(const std::string& name, KvError* err) {
  KvError openErr = nullptr;
  KvUtils_WriteStream* stream = KvUtils_OpenWriteStream(name.c_str(), 1, 0, &openErr);
  KvL3OutFile_struct* l3 = stream ? KvL3OpenOutput(stream, 0, name.c_str(), &openErr) : nullptr;
  if (!l3) {
    // The stream can be open although the layer above it failed, so it has to be closed here.
    if (stream) KvUtils_CloseWriteStream(stream, 0, nullptr);
    IndicateErrorOnOpenFileForWriting(name, openErr);
    KvError_Release(&openErr);
    return nullptr;
  }
  // The write-error callback keeps this pointer, so the object lives on the heap and must stay
  // valid until CloseOutputFile has closed the file.
  auto* file = new OutputFile{this, l3, name};
  KvL1AddWriteErrorCallback(KvL3GetL1OutFile(l3), WriteErrorCallback, file, err);
  return file;
}

// Closing may still write and so report an error through the callback, which is why the OutputFile
// is deleted only afterwards. The caller's pointer is reset, so a second call does nothing.
void KSCapRecRecorder::CloseOutputFile(OutputFile*& file, KvError* err) {
  if (!file) return;
  KvL3CloseOutput(file->fFile, 0, err);
  delete file;
  file = nullptr;
}

void KSCapRecRecorder::WriteFileHeader(OutputFile* file, struct timeval h, KvError* err) {
  KvL3OutFile_struct* f = file->fFile;
  KvL3WriteMagicCookie(f, KvL3_ProductName, err);
  KvL3WriteFormatVersion(f, "1.0", err);
  KvL3WriteByteOrder(f, err);
  KvL3WriteTimeStamp(f, &h, err);
  KvL3WriteProductNameAndVersion(f, KvL3_ProductName, KvReleaseVersion, err);
  KvL3WriteEndOfHeader(f, err);
  // Compression starts after the end of the header, so a reader can identify the file before it
  // needs the decompressor.
  if (fCompress) KvL3TurnOnCompression(f, 0, fCompressMethod.c_str(), fCompressProgram.c_str(), err);
}

// All images are fetched before the file is opened, so a failed capture leaves no key file behind.
// The time k goes into the name, the header and the closing switch record.
bool KSCapRecRecorder::WriteKeyFrame(int index, struct timeval k, KvError* err) {
  std::vector<XImage*> images;
  for (Ptr<AreaData>& a : fAreas) {
    XImage* image = a->fBuffers[index] ? a->fBuffers[index]->GetBufferContentsAsImage(err) : nullptr;
    if (!image) {
      fprintf(stderr, "Capture Keyframe: X-problem  occurred\n");
      FinishRecording();
      return false;
    }
    images.push_back(image);
  }
  OutputFile* key = OpenOutputFile(FileName(KvRecDir_Key, k), err);
  if (!key) {
    FinishRecording();
    return false;
  }
  KvL3OutFile_struct* f = key->fFile;
  WriteFileHeader(key, k, err);

  // Width and height lie flat, so areas of 1920x1080 and 1280x1024 give 1920, 1080, 1280, 1024,
  // which the cast presents as two rows of two.
  std::vector<int32_t> sizes;
  for (Ptr<AreaData>& a : fAreas) {
    sizes.push_back(a->fArea->fArea.width);
    sizes.push_back(a->fArea->fArea.height);
  }
  KvL3WriteScreenDimensions(f, reinterpret_cast<const int32_t(*)[2]>(sizes.data()), int32_t(fAreas.size()), err);

  for (Ptr<AreaData>& a : fAreas) {
    const Visual* v = a->fAttributes.visual;
    KvL3_XVisualInfo info{};
    info.screen = a->fIndex;
    info.depth = a->fDepth;
    if (v) {
      info.c_class = v->c_class;
      info.red_mask = v->red_mask;
      info.green_mask = v->green_mask;
      info.blue_mask = v->blue_mask;
      info.colormap_size = v->map_entries;
      info.bits_per_rgb = v->bits_per_rgb;
    }
    // Every member but the visual ID.
    KvL3WriteGetVisual(f, a->fVisual, &info, 0x1FE, err);
    // Definitions precede their uses: the visual and root before the window, the window before its
    // colormap, the cursor before the attributes that name it.
    KvL3WriteRootWindow(f, a->fRoot, a->fIndex, err);
    KvL3_XSetWindowAttributes attributes{};
    attributes.background_pixel = 0;
    KvL3WriteCreateWindow(f, a->fWindow, 1, a->fIndex, a->fRoot, 0, 0, a->fArea->fArea.width,
                          a->fArea->fArea.height, 0, a->fDepth, InputOutput, a->fVisual, CWBackPixel, &attributes,
                          err);
    KvL3WriteCreateARGBCursor(f, a->fCursor, err);
    attributes.cursor = a->fCursor;
    if (a->fAttributes.colormap != None) {
      KvL3WriteCreateColormap(f, a->fColormap, a->fWindow, a->fVisual, 0, err);
      attributes.colormap = a->fColormap;
      KvL3WriteChangeWindowAttributes(f, a->fWindow, CWColormap | CWCursor, &attributes, err);
    } else {
      KvL3WriteChangeWindowAttributes(f, a->fWindow, CWCursor, &attributes, err);
    }
    KvL3WriteMapWindow(f, a->fWindow, err);
  }
  for (Ptr<AreaData>& a : fAreas) {
    KvL3_XGCValues values{};
    KvL3WriteCreateGC(f, a->fCopyGC, a->fWindow, 0, &values, err);
    // With GXxor, drawing a difference turns the old pixel into the new one: 0x0F and 0x3C differ
    // by 0x33, and 0x0F xor 0x33 is 0x3C again.
    values.function = GXxor;
    KvL3WriteCreateGC(f, a->fXorGC, a->fWindow, GCFunction, &values, err);
  }
  for (size_t i = 0; i < fAreas.size(); ++i) {
    Ptr<AreaData>& a = fAreas[i];
    // The first loop pushed one image per area or returned, so index i fits both lists.
    XImage* im = images[i];
    KvL3WriteCreateAndPutImage(f, a->fVisual, a->fWindow, a->fCopyGC, im->depth, im->format, im->xoffset,
                               im->data, im->width, im->height, im->bitmap_pad, im->bytes_per_line,
                               im->byte_order, im->bitmap_bit_order, 0, 0, err);
  }
  fRecordingState.WriteToKeyfile(f, err);
  KvL3WriteWillSwitchToFile(f, &k, err);
  KvL3WriteEndOfFile(f, err);
  CloseOutputFile(key, err);
  return true;
}

// Positions are written relative to the area's window: with an area starting at x = 1920, a
// pointer at 2000 becomes 80. Without a pending cursor image only the move is written.
void KSCapRecRecorder::WriteCursor(OutputFile* file, KvError* err) {
  if (!fCursorArea) return;
  const XRectangle& r = fCursorArea->fArea->fArea;
  if (!fCursorImage) {
    KvL3WriteMovePointer(file->fFile, fCursorArea->fWindow, fPointerX - r.x, fPointerY - r.y, err);
    return;
  }
  const XFixesCursorImage* c = fCursorImage;
  std::vector<uint32_t> argb(size_t(c->width) * size_t(c->height));
  // XFixes delivers each 32-bit pixel in an unsigned long, which is 8 bytes wide on 64-bit
  // systems, so the pixels are narrowed one by one and not copied as a block.
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint32_t(c->pixels[i]);
  KvL3WriteSetARGBCursorPosAndImage(file->fFile, fCursorArea->fCursor, fCursorArea->fWindow, c->x - r.x,
                                    c->y - r.y, c->width, c->height, c->xhot, c->yhot, argb.data(), err);
  FreeCursorImage();
}

// The marker is an empty file whose name alone carries the end time. O_EXCL makes an already
// existing name an error, which is reported through the notification and not through the caller's
// error.
void KSCapRecRecorder::WriteEndMarker(KvError*) {
  std::string name = FileName(KvRecDir_End, KvTimeRecorderNow());
  KvError openErr = nullptr;
  int fd = KvUtils_OpenWriteFile(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | KVUTILS_EXACT_NAME, 0666, &openErr);
  if (fd < 0) {
    IndicateErrorOnOpenFileForWriting(name, openErr);
    KvError_Release(&openErr);
    return;
  }
  KvUtils_CloseWriteFile(fd, KVUTILS_EXACT_NAME, &openErr);
  KvError_Release(&openErr);
}

void KSCapRecRecordingState::WriteToKeyfile(KvL3OutFile_struct* file, KvError* err) const {
  for (uint32_t window : fHidden) KvL3WriteXFixesHideCursor(file, window, err);
}

}  // namespace kestrel
