// The process id a PulseAudio client claims for its stream ("application.process.id", whatever
// text or bytes the client set): never a crash; a number only for plain decimal digits that fit
// in 32 bits, and then the number those digits say.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include <pulse/proplist.h>

#include "fuzz_support.h"
#include "os/audio/pulse/pulse_queries.h"

using namespace murmurscope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  pa_proplist* properties = pa_proplist_new();
  if (size > 0 && data[0] == 'b') {
    // Raw bytes, as pa_proplist_set lets a client store them.
    pa_proplist_set(properties, PA_PROP_APPLICATION_PROCESS_ID, data + 1, size - 1);
  } else {
    std::string text(fuzz::as_text(data, size));
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_ID, text.c_str());
  }
  auto pid = os::audio::pulse::process_id(properties);
  const char* stored = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (pid) {
    fuzz::require(stored != nullptr, "a process id without a text");
    std::string_view digits(stored);
    fuzz::require(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos,
                  "a process id from a text that is not decimal digits");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    fuzz::require(error == std::errc() && value == *pid,
                  "the process id is not the digits' number");
  }
  pa_proplist_free(properties);
  return 0;
}
