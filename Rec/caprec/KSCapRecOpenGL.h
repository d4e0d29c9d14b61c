// Capture mode 3: grabs through OpenGL, reading the front buffer of the screen's
// frame-buffer window with glReadPixels. Rows arrive bottom-up as BGRA bytes and are
// flipped into a top-down 24-bit TrueColor XImage when the contents are asked for.
//
// A display without GLX, a visual or a context that cannot be had end the program
// (status 1) with a message: the mode was chosen explicitly and cannot fall back later.
#pragma once

#include <GL/glx.h>

#include <vector>

#include "Rec/caprec/KSCapRecCaptureBuffer.h"

namespace kestrel {

class KSCapRecCaptureBufferManager_OpenGL : public KSCapRecCaptureBufferManager {
 public:
  struct Screen : KSCapRecCaptureBufferManager::Screen {
    Screen(KSCapRecCaptureBufferManager* manager, int number, Window drawable);
    ~Screen() override;
    Display* fDisplay;
    GLXContext fContext = nullptr;
  };
  KSCapRecCaptureBufferManager_OpenGL(std::function<KSCapRecImageWriter*()> writer, Display* display);
  KSCapRecCaptureBufferManager::Screen* MakeScreen(int number, Window drawable, KvError* err) override;
  KSCapRecCaptureBuffer* CreateBuffer(PreallocationHandle* handle, int width, int height, int depth,
                                      KvError* err) override;
};

class KSCapRecCaptureBuffer_OpenGL : public KSCapRecCaptureBuffer {
 public:
  KSCapRecCaptureBuffer_OpenGL(KSCapRecCaptureBufferManager::PreallocationHandle* handle, int width, int height);
  ~KSCapRecCaptureBuffer_OpenGL() override;
  // An area larger than the buffer is cut to its top-left part.
  void CopyScreenAreaToBuffer(XRectangle area, KvError* err) override;
  // Byte-wise XOR of the two pixel stores (other must be an OpenGL buffer).
  void XorBufferToThisBuffer(KSCapRecCaptureBuffer* other, KvError* err) override;
  // A new descriptor over the one flipped store at every call.
  XImage* GetBufferContentsAsImage(KvError* err) override;
  void DestroyLastComputedImageIfExists();
  // The bottom-row origin glReadPixels gets for an area on a screen of that height.
  static int GLRowOrigin(int screenHeight, int areaY, int rows) { return screenHeight - (areaY + rows); }

 private:
  int fWidth, fHeight;
  int fUsedWidth = 0, fUsedHeight = 0;
  std::vector<unsigned char> fPixels;   // bottom-up BGRA
  std::vector<unsigned char> fFlipped;  // top-down, made at the first read-back
  XImage* fLastImage = nullptr;
  Visual fTrueColor;
  KSCapRecCaptureBufferManager_OpenGL::Screen* fScreen;
};

}  // namespace kestrel
