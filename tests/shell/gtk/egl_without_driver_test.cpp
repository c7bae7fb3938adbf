// The EGL vendor without a driver, through libglvnd as WebKit's web process reaches it: the test
// program's environment names only this vendor (see CMakeLists.txt).
#include <string_view>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

namespace {

bool has_extension(const char* list, std::string_view name) {
  std::string_view rest = list != nullptr ? list : "";
  while (!rest.empty()) {
    const auto end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// What WebKit does before it lets a web process draw on the processor: a surfaceless display,
// initialised; it asks for nothing more unless it means to draw with GL.
TEST(EglWithoutDriver, GivesASurfacelessDisplayWithNothingToDrawWith) {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  ASSERT_TRUE(has_extension(client, "EGL_EXT_platform_base")) << client;
  ASSERT_TRUE(has_extension(client, "EGL_MESA_platform_surfaceless")) << client;
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  ASSERT_NE(get_platform_display, nullptr);
  EGLDisplay display =
      get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  ASSERT_NE(display, EGL_NO_DISPLAY);

  EGLint major = 0, minor = 0;
  ASSERT_TRUE(eglInitialize(display, &major, &minor));
  EXPECT_EQ(major * 10 + minor, 15);
  EXPECT_STREQ(eglQueryString(display, EGL_EXTENSIONS), "");

  EGLint count = -1;
  EGLConfig config = nullptr;
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  ASSERT_TRUE(eglChooseConfig(display, wanted, &config, 1, &count));
  EXPECT_EQ(count, 0);
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EXPECT_EQ(eglCreateContext(display, nullptr, EGL_NO_CONTEXT, version), EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetError(), EGL_BAD_MATCH);
  EXPECT_EQ(eglCreatePbufferSurface(display, nullptr, nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
  EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);

  EXPECT_TRUE(eglTerminate(display));
  EXPECT_FALSE(eglChooseConfig(display, wanted, &config, 1, &count));
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
}

// A program that looks for a display to draw on (X11, or the default one) finds none, as on a
// machine without GL, rather than one that fails at its first context.
TEST(EglWithoutDriver, OffersNoDisplayToDrawOn) {
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  ASSERT_NE(get_platform_display, nullptr);
  EXPECT_EQ(get_platform_display(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr),
            EGL_NO_DISPLAY);
}

}  // namespace
