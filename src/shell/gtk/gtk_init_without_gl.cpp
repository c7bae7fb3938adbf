#include "shell/gtk/gtk_init_without_gl.h"

#include <optional>
#include <string>

#include <dlfcn.h>
#include <gtk/gtk.h>

#include "base/own_environment.h"

namespace murmurscope::shell::gtk {
namespace {

// Sets a variable of the process environment until the end of the scope, then puts the earlier
// value (or its absence) back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* earlier = g_getenv(name)) earlier_ = earlier;
    g_setenv(name, value, TRUE);
  }
  ~ScopedVariable() {
    if (earlier_) {
      g_setenv(name_, earlier_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> earlier_;
};

// libglvnd loads its vendor list at the first EGL call; EGL_NO_DISPLAY's extension string is one
// that needs no display. WebKit links libEGL, so it is loaded already; without it, or with an EGL
// that is not libglvnd, nothing changes.
void start_egl_without_vendors() {
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (egl == nullptr) return;
  using QueryString = const char* (*)(void* display, int name);
  constexpr int kEglExtensions = 0x3055;
  if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) {
    ScopedVariable no_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
    query(nullptr, kEglExtensions);
  }
  dlclose(egl);
}

}  // namespace

bool gtk_init_without_gl() {
  if (g_getenv("GDK_GL") != nullptr) return gtk_init_check(nullptr, nullptr) != FALSE;
  start_egl_without_vendors();
  // Kept for the web processes: their GTK would load a GL driver to choose its visuals.
  base::set_for_own_use("GDK_GL", "disable");
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

}  // namespace murmurscope::shell::gtk
