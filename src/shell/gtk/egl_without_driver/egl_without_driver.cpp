// An EGL vendor for libglvnd with a display and nothing to draw with: no configs, no contexts, no
// surfaces. The web processes draw on the processor, but WebKit opens an EGL display in each of
// them all the same and ends the process when there is none; this one answers it without loading
// a GL driver (a software one maps some fifty megabytes: Mesa, LLVM and what they link). It
// offers only the surfaceless platform, so a program that looks for a display to draw on is told
// there is none, as on a machine without GL.
#include <atomic>
#include <cstdint>
#include <cstring>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>

namespace {

// Only its address matters: the one display handle this vendor gives out.
char the_display;
// One flag for the process, atomic because threads may initialize, terminate and check the display
// at the same time. It is not a count: a single terminate undoes any number of initialize calls.
std::atomic<bool> initialized{false};
// EGL keeps its error per thread, so a failure on one thread must not show up in get_error on
// another.
thread_local EGLint last_error = EGL_SUCCESS;

// Compared by address in every check; the byte behind it is never read or written.
EGLDisplay our_display() { return static_cast<EGLDisplay>(&the_display); }

// Records the error and hands back the failure value, so a caller can do both in one return
// statement. T follows from that value: a bool, a null handle or EGL_FALSE.
template <typename T>
T fail(EGLint error, T result) {
  last_error = error;
  return result;
}

// The display every call but the display's own questions is made on: false (with the error
// recorded) when it is not ours or not initialized.
bool usable(EGLDisplay display) {
  // The handle is judged before the flag, so a foreign display yields EGL_BAD_DISPLAY even while
  // ours is not initialized.
  if (display != our_display()) return fail(EGL_BAD_DISPLAY, false);
  if (!initialized.load()) return fail(EGL_NOT_INITIALIZED, false);
  return true;
}

// Attributes are ignored. Every accepted request gets the same handle, so repeated calls yield
// equal displays.
EGLDisplay get_platform_display(EGLenum platform, void* native_display, const EGLAttrib*) {
  // Both conditions must hold: another platform, or a surfaceless request that names a native
  // display, is turned down. The refusal leaves last_error alone.
  if (platform != EGL_PLATFORM_SURFACELESS_MESA || native_display != EGL_DEFAULT_DISPLAY)
    return EGL_NO_DISPLAY;
  return our_display();
}

// Tells libglvnd that this vendor answers for OpenGL ES and for no other client API.
EGLBoolean supports_api(EGLenum api) { return api == EGL_OPENGL_ES_API; }

// A null result means there is nothing to report under that name; it is not recorded as an error.
const char* vendor_string(int name) {
  return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? "EGL_MESA_platform_surfaceless"
                                                         : nullptr;
}

// Reading also resets, so each failure is reported once: after EGL_BAD_CONFIG, a second call on
// the same thread returns EGL_SUCCESS unless something failed in between.
EGLint get_error() {
  const EGLint error = last_error;
  last_error = EGL_SUCCESS;
  return error;
}

EGLBoolean initialize(EGLDisplay display, EGLint* major, EGLint* minor) {
  if (display != our_display()) return fail(EGL_BAD_DISPLAY, EGL_FALSE);
  initialized.store(true);
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 5;
  return EGL_TRUE;
}

// Succeeds even when the display was not initialized. Afterwards usable() fails with
// EGL_NOT_INITIALIZED until initialize() runs again.
EGLBoolean terminate(EGLDisplay display) {
  if (display != our_display()) return fail(EGL_BAD_DISPLAY, EGL_FALSE);
  initialized.store(false);
  return EGL_TRUE;
}

// The query without a display is answered first, because usable() would reject EGL_NO_DISPLAY. The
// results are string literals, so the caller must not free them.
const char* query_string(EGLDisplay display, EGLint name) {
  // The client extensions beyond the platform (which libglvnd takes from vendor_string).
  if (display == EGL_NO_DISPLAY && name == EGL_EXTENSIONS) return "EGL_EXT_platform_base";
  if (!usable(display)) return nullptr;
  switch (name) {
    case EGL_VENDOR:
      return "none";
    // Keep this in step with the major 1 and minor 5 that initialize() reports.
    case EGL_VERSION:
      return "1.5";
    case EGL_EXTENSIONS:
      return "";
    case EGL_CLIENT_APIS:
      return "";
    default:
      return fail(EGL_BAD_PARAMETER, nullptr);
  }
}

// Having no configs is a success with a count of 0, not a failure, so callers must look at the
// count. The config array is left untouched.
EGLBoolean get_configs(EGLDisplay display, EGLConfig*, EGLint, EGLint* count) {
  if (!usable(display)) return EGL_FALSE;
  if (count == nullptr) return fail(EGL_BAD_PARAMETER, EGL_FALSE);
  *count = 0;
  return EGL_TRUE;
}

// The wanted attributes are not read, since no list could match anything: the answer is again
// success with a count of 0.
EGLBoolean choose_config(EGLDisplay display, const EGLint*, EGLConfig* configs, EGLint size,
                         EGLint* count) {
  return get_configs(display, configs, size, count);
}

// The pattern of most calls below: if usable() fails it has already recorded why, so the second
// branch returns the bare failure value and keeps that error. Otherwise the config is bad, because
// none was ever given out.
EGLBoolean get_config_attrib(EGLDisplay display, EGLConfig, EGLint, EGLint*) {
  return usable(display) ? fail(EGL_BAD_CONFIG, EGL_FALSE) : EGL_FALSE;
}

// Every request fails, whatever the config, shared context or attributes, so no context handle
// ever leaves this vendor.
EGLContext create_context(EGLDisplay display, EGLConfig, EGLContext, const EGLint*) {
  return usable(display) ? fail(EGL_BAD_MATCH, EGL_NO_CONTEXT) : EGL_NO_CONTEXT;
}

EGLBoolean destroy_context(EGLDisplay display, EGLContext) {
  return usable(display) ? fail(EGL_BAD_CONTEXT, EGL_FALSE) : EGL_FALSE;
}

EGLBoolean query_context(EGLDisplay display, EGLContext, EGLint, EGLint*) {
  return usable(display) ? fail(EGL_BAD_CONTEXT, EGL_FALSE) : EGL_FALSE;
}

// With no contexts or surfaces in existence, any argument other than the three null handles names
// something unknown. A context passed with two EGL_NO_SURFACE values, for example, ends in
// EGL_BAD_CONTEXT.
EGLBoolean make_current(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
  if (!usable(display)) return EGL_FALSE;
  // Releasing the current context is all there is to do.
  if (draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE && context == EGL_NO_CONTEXT)
    return EGL_TRUE;
  return fail(EGL_BAD_CONTEXT, EGL_FALSE);
}

// The other surface creators forward here, so all of them fail alike. They can pass null for
// config and attributes because neither is read, and the native window or pixmap is never touched.
EGLSurface create_pbuffer_surface(EGLDisplay display, EGLConfig, const EGLint*) {
  return usable(display) ? fail(EGL_BAD_CONFIG, EGL_NO_SURFACE) : EGL_NO_SURFACE;
}

EGLSurface create_pixmap_surface(EGLDisplay display, EGLConfig, EGLNativePixmapType,
                                 const EGLint*) {
  return create_pbuffer_surface(display, nullptr, nullptr);
}

EGLSurface create_window_surface(EGLDisplay display, EGLConfig, EGLNativeWindowType,
                                 const EGLint*) {
  return create_pbuffer_surface(display, nullptr, nullptr);
}

// Stands in the table for both the window and the pixmap variant, whose signatures agree.
EGLSurface create_platform_surface(EGLDisplay display, EGLConfig, void*, const EGLAttrib*) {
  return create_pbuffer_surface(display, nullptr, nullptr);
}

EGLSurface create_pbuffer_from_client_buffer(EGLDisplay display, EGLenum, EGLClientBuffer,
                                             EGLConfig, const EGLint*) {
  return create_pbuffer_surface(display, nullptr, nullptr);
}

// Common answer for calls on an existing surface: no surface was ever created, so each handle is
// bad.
EGLBoolean surface_call(EGLDisplay display) {
  return usable(display) ? fail(EGL_BAD_SURFACE, EGL_FALSE) : EGL_FALSE;
}
EGLBoolean destroy_surface(EGLDisplay display, EGLSurface) { return surface_call(display); }
EGLBoolean query_surface(EGLDisplay display, EGLSurface, EGLint, EGLint*) {
  return surface_call(display);
}
EGLBoolean surface_attrib(EGLDisplay display, EGLSurface, EGLint, EGLint) {
  return surface_call(display);
}
EGLBoolean swap_buffers(EGLDisplay display, EGLSurface) { return surface_call(display); }
EGLBoolean copy_buffers(EGLDisplay display, EGLSurface, EGLNativePixmapType) {
  return surface_call(display);
}
// Serves both binding and releasing a texture image, which take the same arguments.
EGLBoolean tex_image(EGLDisplay display, EGLSurface, EGLint) { return surface_call(display); }

// The interval belongs to the current context's surface, and no context can be current here.
EGLBoolean swap_interval(EGLDisplay display, EGLint) {
  return usable(display) ? fail(EGL_BAD_CONTEXT, EGL_FALSE) : EGL_FALSE;
}

// Nothing is ever current, so there is nothing to wait for or release.
EGLBoolean nothing_to_wait_for() { return EGL_TRUE; }
// Separate from nothing_to_wait_for() because it takes an argument, and the table needs the exact
// signature.
EGLBoolean wait_native(EGLint) { return EGL_TRUE; }

// Takes no display, so there is no usable() check; query_api() agrees with it by reporting that no
// API is bound.
EGLBoolean bind_api(EGLenum) { return fail(EGL_BAD_PARAMETER, EGL_FALSE); }
EGLenum query_api() { return EGL_NONE; }

EGLSync create_sync(EGLDisplay display, EGLenum, const EGLAttrib*) {
  return usable(display) ? fail(EGL_BAD_MATCH, EGL_NO_SYNC) : EGL_NO_SYNC;
}
// No sync object exists, so any handle is a bad parameter. get_sync_attrib, wait_sync and
// destroy_image borrow this check and its error; nothing is destroyed.
EGLBoolean destroy_sync(EGLDisplay display, EGLSync) {
  return usable(display) ? fail(EGL_BAD_PARAMETER, EGL_FALSE) : EGL_FALSE;
}
EGLint client_wait_sync(EGLDisplay display, EGLSync, EGLint, EGLTime) {
  return usable(display) ? fail(EGL_BAD_PARAMETER, EGL_FALSE) : EGL_FALSE;
}
EGLBoolean get_sync_attrib(EGLDisplay display, EGLSync, EGLint, EGLAttrib*) {
  return destroy_sync(display, EGL_NO_SYNC);
}
EGLBoolean wait_sync(EGLDisplay display, EGLSync, EGLint) {
  return destroy_sync(display, EGL_NO_SYNC);
}
EGLImage create_image(EGLDisplay display, EGLContext, EGLenum, EGLClientBuffer, const EGLAttrib*) {
  return usable(display) ? fail(EGL_BAD_PARAMETER, EGL_NO_IMAGE) : EGL_NO_IMAGE;
}
EGLBoolean destroy_image(EGLDisplay display, EGLImage) {
  return destroy_sync(display, EGL_NO_SYNC);
}

// The pointer loses its type here and the caller casts it back by name, so each function must
// match the signature EGL gives that name.
struct Entry {
  const char* name;
  void* function;
};

template <typename F>
Entry entry(const char* name, F* function) {
  return {name, reinterpret_cast<void*>(function)};
}

// The table is built on the first call, which C++ makes thread-safe for a local static. Finding
// the display is not in it, because libglvnd reaches that through its own hook, set in __egl_Main.
void* proc_address(const char* name) {
  static const Entry kEntries[] = {
      entry("eglGetError", get_error),
      entry("eglInitialize", initialize),
      entry("eglTerminate", terminate),
      entry("eglQueryString", query_string),
      entry("eglGetConfigs", get_configs),
      entry("eglChooseConfig", choose_config),
      entry("eglGetConfigAttrib", get_config_attrib),
      entry("eglCreateContext", create_context),
      entry("eglDestroyContext", destroy_context),
      entry("eglQueryContext", query_context),
      entry("eglMakeCurrent", make_current),
      entry("eglCreatePbufferSurface", create_pbuffer_surface),
      entry("eglCreatePixmapSurface", create_pixmap_surface),
      entry("eglCreateWindowSurface", create_window_surface),
      entry("eglCreatePlatformWindowSurface", create_platform_surface),
      entry("eglCreatePlatformPixmapSurface", create_platform_surface),
      entry("eglCreatePbufferFromClientBuffer", create_pbuffer_from_client_buffer),
      entry("eglDestroySurface", destroy_surface),
      entry("eglQuerySurface", query_surface),
      entry("eglSurfaceAttrib", surface_attrib),
      entry("eglSwapBuffers", swap_buffers),
      entry("eglCopyBuffers", copy_buffers),
      entry("eglBindTexImage", tex_image),
      entry("eglReleaseTexImage", tex_image),
      entry("eglSwapInterval", swap_interval),
      entry("eglWaitGL", nothing_to_wait_for),
      entry("eglWaitClient", nothing_to_wait_for),
      entry("eglReleaseThread", nothing_to_wait_for),
      entry("eglWaitNative", wait_native),
      entry("eglBindAPI", bind_api),
      entry("eglQueryAPI", query_api),
      entry("eglCreateSync", create_sync),
      entry("eglDestroySync", destroy_sync),
      entry("eglClientWaitSync", client_wait_sync),
      entry("eglGetSyncAttrib", get_sync_attrib),
      entry("eglWaitSync", wait_sync),
      entry("eglCreateImage", create_image),
      entry("eglDestroyImage", destroy_image),
  };
  for (const Entry& e : kEntries) {
    if (std::strcmp(e.name, name) == 0) return e.function;
  }
  // Null tells libglvnd that this vendor does not implement the function.
  return nullptr;
}

// No extension functions to dispatch.
void* dispatch_address(const char*) { return nullptr; }
void set_dispatch_index(const char*, int) {}

}  // namespace

// The entry point libglvnd looks up by name after loading the library, hence the C linkage and
// default visibility. It fills in the hooks through which everything above is reached.
extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version,
                                                                        const __EGLapiExports*,
                                                                        __EGLvendorInfo*,
                                                                        __EGLapiImports* imports) {
  // Only the major version must agree; a different minor version is accepted. On a mismatch the
  // import table is not touched.
  if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
  // Clearing comes before the assignments, so hooks this vendor does not set read as null, which
  // means not provided.
  std::memset(imports, 0, sizeof(*imports));
  imports->getPlatformDisplay = get_platform_display;
  imports->getSupportsAPI = supports_api;
  imports->getVendorString = vendor_string;
  imports->getProcAddress = proc_address;
  imports->getDispatchAddress = dispatch_address;
  imports->setDispatchIndex = set_dispatch_index;
  return EGL_TRUE;
}
