// Message dialogs on GTK: a blocking one (a nested main loop, so posted work, page calls and
// events go on while it is open) and one that answers later. Main thread only.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "shell/core/app/message_dialog.h"

namespace murmurscope::shell::gtk {

// `parent` may be nullptr.
bool run_message_dialog(const MessageDialog& dialog, GtkWindow* parent);
void show_message_dialog(const MessageDialog& dialog, GtkWindow* parent,
                         std::function<void(bool)> answer);

}  // namespace murmurscope::shell::gtk
