/*
 * Grabs screen areas with glReadPixels and hands them on as XImages. MakeScreen builds a GLX
 * context for a screen, CreateBuffer ties a buffer to that screen, and CopyScreenAreaToBuffer
 * fills the buffer's byte store and notes the size used. XorBufferToThisBuffer changes that raw
 * store, so it has to run before GetBufferContentsAsImage when a difference picture is wanted. The
 * image handed out borrows the buffer's memory.
 */
#include "Rec/caprec/KSCapRecOpenGL.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrel {

namespace {

[[noreturn]] void Quit(const char* message) {
  fprintf(stderr, "%s\nquitting.\n", message);
  exit(1);
}

}  // namespace

KSCapRecCaptureBufferManager_OpenGL::KSCapRecCaptureBufferManager_OpenGL(
    std::function<KSCapRecImageWriter*()> writer, Display* display)
    : KSCapRecCaptureBufferManager(std::move(writer), display) {
  int errorBase = 0, eventBase = 0;
  if (!glXQueryExtension(display, &errorBase, &eventBase))
    Quit("OpenGL capture selected but OpenGL is not provided on this display.");
}

KSCapRecCaptureBufferManager_OpenGL::Screen::Screen(KSCapRecCaptureBufferManager* manager, int number,
                                                    Window drawable)
    : KSCapRecCaptureBufferManager::Screen(manager, number, drawable), fDisplay(manager->GetDisplay()) {
  // GLX_RGBA is a flag without a value, the colour sizes are minimums, and leaving out
  // GLX_DOUBLEBUFFER restricts the choice to single-buffered visuals. None ends the list.
  int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 0, None};
  XVisualInfo* visual = glXChooseVisual(fDisplay, number, attributes);
  if (!visual) Quit("OpenGL capture: failure to choose GLX-visual");
  fContext = glXCreateContext(fDisplay, visual, nullptr, True);
  XFree(visual);
  if (!fContext) Quit("OpenGL capture: failure to create GLX-context");
}

KSCapRecCaptureBufferManager_OpenGL::Screen::~Screen() {
  if (fContext) glXDestroyContext(fDisplay, fContext);
}

KSCapRecCaptureBufferManager::Screen* KSCapRecCaptureBufferManager_OpenGL::MakeScreen(int number, Window drawable,
                                                                                      KvError* err) {
  auto* screen = new Screen(this, number, drawable);
  IndicateNewScreen(screen, err);
  return screen;
}

KSCapRecCaptureBuffer* KSCapRecCaptureBufferManager_OpenGL::CreateBuffer(PreallocationHandle* handle, int width,
                                                                         int height, int, KvError*) {
  return new KSCapRecCaptureBuffer_OpenGL(handle, width, height);
}

// The cast holds only for a handle whose screen came from this manager's MakeScreen. The size_t
// factors keep the product from being computed in int; 1920 x 1080 needs 8294400 bytes.
KSCapRecCaptureBuffer_OpenGL::KSCapRecCaptureBuffer_OpenGL(KSCapRecCaptureBufferManager::PreallocationHandle* handle,
                                                           int width, int height)
    : KSCapRecCaptureBuffer(handle),
      fWidth(width),
      fHeight(height),
      fPixels(size_t(width) * size_t(height) * 4),
      fScreen(static_cast<KSCapRecCaptureBufferManager_OpenGL::Screen*>(handle->fScreen)) {
  // XCreateImage reads only the masks and the class of the visual.
  memset(&fTrueColor, 0, sizeof fTrueColor);
  fTrueColor.c_class = TrueColor;
  // Read as a little-endian 32-bit number, the bytes B, G, R, A give 0xAARRGGBB, which these masks
  // pick apart.
  fTrueColor.red_mask = 0xff0000;
  fTrueColor.green_mask = 0x00ff00;
  fTrueColor.blue_mask = 0x0000ff;
  fTrueColor.bits_per_rgb = 8;
  fTrueColor.map_entries = 256;
}

KSCapRecCaptureBuffer_OpenGL::~KSCapRecCaptureBuffer_OpenGL() { DestroyLastComputedImageIfExists(); }

void KSCapRecCaptureBuffer_OpenGL::CopyScreenAreaToBuffer(XRectangle area, KvError*) {
  glXMakeCurrent(fDisplay, fScreen->fDrawable, fScreen->fContext);
  int w = std::min<int>(area.width, fWidth);
  int h = std::min<int>(area.height, fHeight);
  glReadBuffer(GL_FRONT);
  int screenHeight = DisplayHeight(fDisplay, fScreen->fNumber);
  // Four-byte pixels fit GL's default pack alignment, so rows lie packed at w * 4 bytes. GL counts
  // rows from the bottom: on a screen 1080 high, an area with y 100 and 200 rows starts at 780.
  glReadPixels(area.x, GLRowOrigin(screenHeight, area.y, h), w, h, GL_BGRA, GL_UNSIGNED_BYTE, fPixels.data());
  GLenum code = glGetError();
  if (code != GL_NO_ERROR) fprintf(stderr, "KSCapRecCaptureBuffer_OpenGL::CopyScreenAreaToBuffer: gl_err=%u\n", code);
  fUsedWidth = w;
  fUsedHeight = h;
}

void KSCapRecCaptureBuffer_OpenGL::XorBufferToThisBuffer(KSCapRecCaptureBuffer* other, KvError*) {
  auto* o = dynamic_cast<KSCapRecCaptureBuffer_OpenGL*>(other);
  if (!o || fPixels.empty() || o->fPixels.empty()) return;
  // Equal pixels turn to zero. Rows are packed by the width last grabbed, so pixels line up only
  // if both buffers hold areas of the same size.
  size_t n = std::min(fPixels.size(), o->fPixels.size());
  for (size_t i = 0; i < n; ++i) fPixels[i] ^= o->fPixels[i];
}

void KSCapRecCaptureBuffer_OpenGL::DestroyLastComputedImageIfExists() {
  if (!fLastImage) return;
  fLastImage->data = nullptr;  // the flipped store stays with the buffer
  XDestroyImage(fLastImage);
  fLastImage = nullptr;
}

XImage* KSCapRecCaptureBuffer_OpenGL::GetBufferContentsAsImage(KvError*) {
  DestroyLastComputedImageIfExists();
  if (fFlipped.empty()) fFlipped.resize(fPixels.size());
  const size_t row = size_t(fUsedWidth) * 4;
  for (int i = 0; i < fUsedHeight; ++i)
    memcpy(fFlipped.data() + size_t(fUsedHeight - 1 - i) * row, fPixels.data() + size_t(i) * row, row);
  // XCreateImage keeps the pointer and copies nothing, so the image is valid only until the next
  // read-back or the end of the buffer.
  fLastImage = XCreateImage(fDisplay, &fTrueColor, 24, ZPixmap, 0, reinterpret_cast<char*>(fFlipped.data()),
                            fUsedWidth, fUsedHeight, 32, int(row));
  return fLastImage;
}

}  // namespace kestrel
