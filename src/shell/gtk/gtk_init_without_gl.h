// Starts GTK in this process without an OpenGL driver. Nothing here draws with GL: the pages are
// painted on the processor, in the web process. Yet GDK 3 opens GLX when it opens the display,
// and WebKit an EGL display before it starts its first web process; with Mesa either loads the
// software driver and the LLVM it is linked with, some twenty megabytes of this process's memory
// (relocated tables and start-up code). Neither is needed for a web view whose hardware
// acceleration is off, so GDK starts with GDK_GL=disable and libglvnd's EGL is started here
// with an empty vendor list (it reads the list once), which is put back at once: the web
// processes read theirs (see gtk_backend.cpp). GDK_GL=disable stays for them, as their own GDK
// would probe GLX too; it is one of the variables kept from the programs we launch. A user who
// set GDK_GL keeps GL in this process as before.
//
// Remove when WebKit no longer opens an EGL display in the UI process for views drawn without
// acceleration, and when GDK no longer probes GLX at start.
//
// Main thread, once, before anything else uses GTK or EGL; the answer of gtk_init_check.
#pragma once

namespace murmurscope::shell::gtk {

bool gtk_init_without_gl();

}  // namespace murmurscope::shell::gtk
