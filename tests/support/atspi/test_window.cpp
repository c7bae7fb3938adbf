// The GTK test window (private_accessibility_bus.h): a titled top-level window with named
// entries, shown on the accessibility bus by GTK's own bridge, and, when asked, a recording from
// a PulseAudio source, as a browser that captures the microphone would hold one.
//   murmurscope-test-window --title T [--entry NAME=TEXT]... [--record SOURCE]
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace {

std::atomic<bool> recording{true};

void record(std::string source) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "test window", PA_STREAM_RECORD, source.c_str(),
                                    "microphone", &spec, nullptr, nullptr, &error);
  if (!stream) {
    std::fprintf(stderr, "cannot record from %s: %s\n", source.c_str(), pa_strerror(error));
    return;
  }
  char samples[3200];
  while (recording.load() && pa_simple_read(stream, samples, sizeof(samples), &error) == 0) {
  }
  pa_simple_free(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string title = "Test window";
  std::vector<std::pair<std::string, std::string>> entries;
  std::string source;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--title") {
      title = value;
    } else if (option == "--entry") {
      auto equals = value.find('=');
      entries.emplace_back(value.substr(0, equals),
                           equals == std::string::npos ? "" : value.substr(equals + 1));
    } else if (option == "--record") {
      source = value;
    }
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 200);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);
  for (const auto& [name, text] : entries) {
    GtkWidget* entry = gtk_entry_new();
    std::string accessible_name = name;
    if (accessible_name.starts_with("password:")) {
      accessible_name.erase(0, std::strlen("password:"));
      gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    }
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
    atk_object_set_name(gtk_widget_get_accessible(entry), accessible_name.c_str());
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(window);

  std::thread recorder;
  if (!source.empty()) recorder = std::thread(record, source);
  gtk_main();
  recording.store(false);
  if (recorder.joinable()) recorder.join();  // a read takes 100 ms at most
  return 0;
}
