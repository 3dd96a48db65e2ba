/*
 * Answers the pixel format, context and frame calls with 0, false or an empty frame. Nothing is
 * drawn or kept, and a frame hook is dropped without being called.
 */
#include "about/platform/gdi.hpp"

namespace ombrisk::gdi {
int ChoosePixelFormat(HDC, const PIXELFORMATDESCRIPTOR*) { return 0; }
bool SetPixelFormat(HDC, int, const PIXELFORMATDESCRIPTOR*) { return false; }
HGLRC wglCreateContext(HDC) { return 0; }
bool wglMakeCurrent(HDC, HGLRC) { return false; }
bool wglDeleteContext(HGLRC) { return false; }
bool SwapBuffers(HDC) { return false; }
void SetFrameHook(std::function<void(HDC, std::int64_t)>) {}
void KeepFrames(bool) {}
Frame LastFrame(HDC) { return {}; }
bool SaveLastFrame(HDC, const std::string&) { return false; }
}  // namespace ombrisk::gdi
