// The accessibility reader as a program of its own, for tests that cannot start the whole app.
#include <string_view>
#include <vector>

#include "os/ui_automation/linux/atspi_reader.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return murmurscope::os::ui_automation::run_atspi_reader(arguments);
}
