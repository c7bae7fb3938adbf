// Bounded queries of the server's state, copied out of libpulse's callbacks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "os/audio/pulse/pulse_connection.h"

namespace murmurscope::os::audio::pulse {

// The "application.process.id" a client set on its stream: decimal digits only, as a 32-bit
// number; nothing for any other text (the client chooses it).
std::optional<std::uint32_t> process_id(const pa_proplist* properties);

struct ServerDefaults {
  std::string default_sink;
  std::string default_source;
};

struct SourceFacts {
  std::string name;
  std::string description;
  pa_sample_spec spec{};
  std::uint32_t index = 0;
  bool is_monitor = false;  // the monitor of a sink: what plays, not a microphone
};

struct SinkFacts {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::string monitor_source;
};

struct SinkInputFacts {
  std::uint32_t sink = 0;
  bool corked = false;
  std::optional<std::uint32_t> pid;
};

std::expected<ServerDefaults, std::string> query_defaults(PulseConnection& connection);
// Nothing when no source has that name.
std::expected<std::optional<SourceFacts>, std::string> query_source(PulseConnection& connection,
                                                                    const std::string& name);
std::expected<std::optional<SinkFacts>, std::string> query_sink(PulseConnection& connection,
                                                                const std::string& name);
std::expected<std::vector<SinkFacts>, std::string> query_sinks(PulseConnection& connection);
std::expected<std::vector<SinkInputFacts>, std::string> query_sink_inputs(
    PulseConnection& connection);

struct SourceOutputFacts {
  std::uint32_t source = 0;
  bool corked = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> process_binary;  // as the client names its executable
  std::optional<std::string> app_id;          // a sandboxed client's application id
};

std::expected<std::vector<SourceFacts>, std::string> query_sources(PulseConnection& connection);
std::expected<std::vector<SourceOutputFacts>, std::string> query_source_outputs(
    PulseConnection& connection);

}  // namespace murmurscope::os::audio::pulse
