/*
 * Builds a modal GTK message dialog from a description and turns its response into yes or no. The
 * blocking and the deferred way share the construction and the reading of the response. The
 * blocking one runs GTK's nested loop and destroys the dialog afterwards. The deferred one hangs
 * the answer on the dialog as object data, so that a response or the end of the dialog, whichever
 * comes first, settles it once.
 */
#include "shell/gtk/gtk_dialogs.h"

#include <algorithm>
#include <memory>

namespace murmurscope::shell::gtk {
namespace {

// Pixels: the narrowest message dialog, and what a title needs beside the frame's buttons.
constexpr int kDialogMinimumWidth = 360;
constexpr int kFrameButtonsWidth = 160;

GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::kWarning:
      return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::kError:
      return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::kInfo:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// Visitor with one overload for each set of buttons: a set added to the variant does not compile
// until it is handled here. Where there are two buttons, the refusing one is added first. The
// response codes must agree with accepted().
struct ButtonSet {
  void operator()(const MessageDialog::Ok&) const {
    gtk_dialog_add_button(dialog, "_OK", GTK_RESPONSE_OK);
  }
  void operator()(const MessageDialog::OkCancel&) const {
    gtk_dialog_add_button(dialog, "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(dialog, "_OK", GTK_RESPONSE_OK);
  }
  void operator()(const MessageDialog::YesNo&) const {
    gtk_dialog_add_button(dialog, "_No", GTK_RESPONSE_NO);
    gtk_dialog_add_button(dialog, "_Yes", GTK_RESPONSE_YES);
  }
  void operator()(const MessageDialog::OkCustom& buttons) const {
    gtk_dialog_add_button(dialog, buttons.ok.c_str(), GTK_RESPONSE_OK);
  }
  void operator()(const MessageDialog::OkCancelCustom& buttons) const {
    gtk_dialog_add_button(dialog, buttons.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(dialog, buttons.ok.c_str(), GTK_RESPONSE_OK);
  }
  GtkDialog* dialog;
};

GtkWidget* make_dialog(const MessageDialog& dialog, GtkWindow* parent) {
  // The text is passed through "%s" because this parameter is a printf format: a percent sign in
  // the text must stay text.
  GtkWidget* widget = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(dialog.kind), GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  // A short text makes a narrow dialog, and the window manager then cuts its title ("Ab… pe"):
  // it is made wide enough for the title beside the frame's buttons.
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, dialog.title.c_str());
  int title_width = 0;
  pango_layout_get_pixel_size(layout, &title_width, nullptr);
  g_object_unref(layout);
  // A title 150 pixels wide would need 310 and gets the minimum of 360; one of 300 gets 460. The
  // -1 leaves the height to GTK.
  gtk_window_set_default_size(GTK_WINDOW(widget),
                              std::max(kDialogMinimumWidth, title_width + kFrameButtonsWidth), -1);
  std::visit(ButtonSet{GTK_DIALOG(widget)}, dialog.buttons);
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  return widget;
}

// Closing the dialog by its frame gives another response code, and so counts as "no" just like
// Cancel.
bool accepted(int response) { return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES; }

// Owned by the dialog: a dialog that goes away unanswered (its parent closed) answers "no".
struct PendingAnswer {
  std::function<void(bool)> answer;
  bool done = false;

  void give(bool value) {
    if (done) return;
    done = true;
    if (answer) answer(value);
  }
};

void delete_pending(gpointer data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  pending->give(false);
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  // The answer must come before the destruction, which can release the object data: delete_pending
  // would then give "no" first.
  static_cast<PendingAnswer*>(data)->give(accepted(response));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

bool run_message_dialog(const MessageDialog& dialog, GtkWindow* parent) {
  GtkWidget* widget = make_dialog(dialog, parent);
  int response = gtk_dialog_run(GTK_DIALOG(widget));
  gtk_widget_destroy(widget);
  return accepted(response);
}

void show_message_dialog(const MessageDialog& dialog, GtkWindow* parent,
                         std::function<void(bool)> answer) {
  GtkWidget* widget = make_dialog(dialog, parent);
  auto* pending = new PendingAnswer{std::move(answer)};
  // The object data owns the pending answer and the signal handler only borrows it, so it lives
  // until the dialog is finalized.
  g_object_set_data_full(G_OBJECT(widget), "murmurscope-answer", pending, &delete_pending);
  g_signal_connect(widget, "response", G_CALLBACK(on_response), pending);
  gtk_widget_show(widget);
}

}  // namespace murmurscope::shell::gtk
