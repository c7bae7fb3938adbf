/*
 * Asks the server for its defaults, for single devices and for whole lists, and returns plain
 * copies. Each query puts a Query on its stack and passes it through PulseConnection::run to a
 * libpulse callback, which fills the result on the mainloop thread and finishes the completion.
 * The result is read only after run() has returned. Conversion happens inside the callback because
 * libpulse's info structures are valid only during that call.
 */
#include "os/audio/pulse/pulse_queries.h"

#include <charconv>
#include <cstring>

namespace murmurscope::os::audio::pulse {
namespace {

// Holds both the answer and its completion, so one data pointer gives the callback all it needs.
template <typename T>
struct Query {
  Completion completion;
  T result{};
  bool missing = false;
};

// Building a std::string from a null pointer is undefined, and libpulse may leave optional texts
// null.
std::string text_or_empty(const char* text) { return text ? text : ""; }

// The values are matched to the fields by position, here and in the converters below, so
// reordering a struct in the header means reordering these too.
SinkFacts sink_facts(const pa_sink_info& info) {
  return {info.index, text_or_empty(info.name), text_or_empty(info.description),
          text_or_empty(info.monitor_source_name)};
}

// The server gives PA_INVALID_INDEX as the monitored sink of a source that monitors none, so any
// other value marks a monitor.
SourceFacts source_facts(const pa_source_info& info) {
  return {text_or_empty(info.name), text_or_empty(info.description), info.sample_spec, info.index,
          info.monitor_of_sink != PA_INVALID_INDEX};
}

SinkInputFacts sink_input_facts(const pa_sink_input_info& info) {
  return {info.sink, info.corked != 0, process_id(info.proplist)};
}

// An empty value is treated like a missing one. The text belongs to the property list, hence the
// copy.
std::optional<std::string> property(pa_proplist* properties, const char* key) {
  const char* text = pa_proplist_gets(properties, key);
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

// Flatpak clients of PipeWire's pulse server carry their application id; newer PipeWire also
// names a Snap's.
std::optional<std::string> sandbox_app_id(pa_proplist* properties) {
  if (auto flatpak = property(properties, "pipewire.access.portal.app_id")) return flatpak;
  return property(properties, "pipewire.snap.id");
}

// Process id, binary and application id are each optional, and one missing does not drop the
// stream. The first two are what the client says about itself.
SourceOutputFacts source_output_facts(const pa_source_output_info& info) {
  return {info.source, info.corked != 0, process_id(info.proplist),
          property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
          sandbox_app_id(info.proplist)};
}

// A whole list from one of libpulse's list queries, each entry copied out by `Convert`.
template <typename Facts, typename Info, Facts (*Convert)(const Info&)>
std::expected<std::vector<Facts>, std::string> query_list(
    PulseConnection& connection,
    pa_operation* (*list)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
    const char* failure) {
  // Safe to keep on the stack because run() either sees the callback finish or cancels the
  // operation before returning.
  Query<std::vector<Facts>> query;
  auto done = connection.run(query.completion, [&] {
    return list(
        connection.context(),
        [](pa_context*, const Info* info, int eol, void* data) {
          auto* q = static_cast<Query<std::vector<Facts>>*>(data);
          // Three sources mean three calls with an entry and eol 0, then one without an entry and
          // eol 1, which finishes as success. A negative eol finishes as failure. Finishing on an
          // entry would let the caller read a partial list.
          if (info) q->result.push_back(Convert(*info));
          if (eol != 0) q->completion.finish(eol > 0);
        },
        &query);
  });
  // Two different failures: here the operation could not be issued or got no answer in time, while
  // below the server answered with an error.
  if (!done) return std::unexpected(done.error());
  if (query.completion.failed) return std::unexpected(std::string(failure));
  return query.result;
}

}  // namespace

// from_chars must consume the whole text. "4242" gives 4242; "42x" stops early, "-5" and an empty
// text hold no unsigned number, and "4294967296" does not fit in 32 bits, so those four give
// nothing.
std::optional<std::uint32_t> process_id(const pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (!text) return std::nullopt;
  std::uint32_t pid = 0;
  auto end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, pid);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return pid;
}

// Server info comes in a single call with no end marker, so that call both fills the result and
// finishes. A null info means failure. Either name can be empty in a successful answer.
std::expected<ServerDefaults, std::string> query_defaults(PulseConnection& connection) {
  Query<ServerDefaults> query;
  auto done = connection.run(query.completion, [&] {
    return pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* q = static_cast<Query<ServerDefaults>*>(data);
          if (info) {
            q->result.default_sink = text_or_empty(info->default_sink_name);
            q->result.default_source = text_or_empty(info->default_source_name);
          }
          q->completion.finish(info != nullptr);
        },
        &query);
  });
  if (!done) return std::unexpected(done.error());
  if (query.completion.failed) return std::unexpected(std::string("no answer from the server"));
  return query.result;
}

// Three outcomes: an error when the server could not be asked or did not answer, an empty optional
// when the name was not found, or the facts. Callers must check both levels.
std::expected<std::optional<SourceFacts>, std::string> query_source(PulseConnection& connection,
                                                                    const std::string& name) {
  Query<std::optional<SourceFacts>> query;
  auto done = connection.run(query.completion, [&] {
    return pa_context_get_source_info_by_name(
        connection.context(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* q = static_cast<Query<std::optional<SourceFacts>>*>(data);
          if (info) {
            // The completion is left alone here; libpulse follows the entry with a closing call,
            // and that one finishes it.
            q->result = source_facts(*info);
          }
          // eol < 0: no such source, an answer like any other.
          if (eol != 0) q->completion.finish();
        },
        &query);
  });
  if (!done) return std::unexpected(done.error());
  return query.result;
}

// Works like query_source: a negative eol leaves the result empty and still finishes as success,
// so an unknown sink is not reported as an error.
std::expected<std::optional<SinkFacts>, std::string> query_sink(PulseConnection& connection,
                                                                const std::string& name) {
  Query<std::optional<SinkFacts>> query;
  auto done = connection.run(query.completion, [&] {
    return pa_context_get_sink_info_by_name(
        connection.context(), name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* q = static_cast<Query<std::optional<SinkFacts>>*>(data);
          if (info) q->result = sink_facts(*info);
          if (eol != 0) q->completion.finish();
        },
        &query);
  });
  if (!done) return std::unexpected(done.error());
  return query.result;
}

std::expected<std::vector<SinkFacts>, std::string> query_sinks(PulseConnection& connection) {
  // The converter is a template argument rather than a parameter, so the callback captures nothing
  // and can be passed to libpulse as a plain function pointer.
  return query_list<SinkFacts, pa_sink_info, sink_facts>(connection, pa_context_get_sink_info_list,
                                                         "the sink list could not be read");
}

std::expected<std::vector<SinkInputFacts>, std::string> query_sink_inputs(
    PulseConnection& connection) {
  return query_list<SinkInputFacts, pa_sink_input_info, sink_input_facts>(
      connection, pa_context_get_sink_input_info_list, "the sink inputs could not be read");
}

// Monitors are included and marked by is_monitor; leaving them out is up to the caller.
std::expected<std::vector<SourceFacts>, std::string> query_sources(PulseConnection& connection) {
  return query_list<SourceFacts, pa_source_info, source_facts>(
      connection, pa_context_get_source_info_list, "the source list could not be read");
}

// Covers the streams of all sources, corked ones included. Each entry's source field is an index,
// to be matched with SourceFacts::index from a source list.
std::expected<std::vector<SourceOutputFacts>, std::string> query_source_outputs(
    PulseConnection& connection) {
  return query_list<SourceOutputFacts, pa_source_output_info, source_output_facts>(
      connection, pa_context_get_source_output_info_list, "the source outputs could not be read");
}

}  // namespace murmurscope::os::audio::pulse
