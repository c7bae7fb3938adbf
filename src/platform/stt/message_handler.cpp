/*
 * Parses each service message once and dispatches on its "type" field. Only a Turn can reach the
 * subscriber, and only after passing the checks for text, finality and turn number; the other
 * types end as log records. The return value is separate from that: it tells the session loop
 * whether the service has ended the session. Text is read through views and references into the
 * parsed message and copied only when a turn is handed on.
 */
#include "platform/stt/message_handler.h"

#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "log_pipeline/log.h"
#include "platform/stt/log_target.h"
#include "platform/stt/payload_preview.h"

namespace murmurscope::platform::stt {
namespace {

using Json = nlohmann::json;

// The pointer refers into the object, so it is valid only while the message lives. Null stands for
// a missing key, which lets the readers below treat missing and wrongly typed values alike.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Integers only: a number written with a fraction or exponent parses as a float and counts as
// missing.
std::optional<std::uint64_t> as_unsigned(const Json* value) {
  if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> as_signed(const Json* value) {
  if (!value) return std::nullopt;
  // Must come before the general integer test, which also accepts unsigned values. A value above
  // the int64 maximum counts as missing here instead of wrapping to a negative time.
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

void handle_turn(AudioSource source, const Json& message, const TextOutputCallback& subscriber) {
  const Json* transcript_value = member(message, "transcript");
  std::string_view transcript =
      transcript_value && transcript_value->is_string()
          ? std::string_view(transcript_value->get_ref<const std::string&>())
          : std::string_view();
  transcript = base::trim_white_space(transcript);
  if (transcript.empty()) return;

  std::optional<std::uint64_t> turn_order = as_unsigned(member(message, "turn_order"));
  const Json* formatted_value = member(message, "formatted");
  // The two flags have opposite defaults: a missing or non-boolean "formatted" counts as true,
  // whereas "end_of_turn" must be an explicit true. A turn without either field is therefore
  // dropped as unfinished.
  bool formatted =
      !(formatted_value && formatted_value->is_boolean() && !formatted_value->get<bool>());
  const Json* end_value = member(message, "end_of_turn");
  bool end_of_turn = end_value && end_value->is_boolean() && end_value->get<bool>();
  if (!end_of_turn || !formatted) return;

  std::int64_t start = 0;
  std::int64_t end = 0;
  const Json* words = member(message, "words");
  if (words && words->is_array() && !words->empty()) {
    const Json& first = words->front();
    const Json& last = words->back();
    // The turn spans from its first word's start to its last word's end. An unreadable start
    // becomes 0 and an unreadable end falls back to the start, so words with start 1200 and no end
    // give 1200 to 1200.
    start = first.is_object() ? as_signed(member(first, "start")).value_or(0) : 0;
    end = last.is_object() ? as_signed(member(last, "end")).value_or(start) : start;
  } else {
    log::debug(kRealtimeTarget,
               "AssemblyAI final turn for {} is missing word timings; defaulting timestamps to 0",
               source);
  }

  // Checked only after the filters above, so partial or empty turns without a number do not raise
  // this error. Without a number the turn has no segment to be stored under.
  if (!turn_order) {
    log::error(kRealtimeTarget,
               "turn_order is None in AssemblyAI transcription response for {}, skipping emission",
               source);
    return;
  }

  TextOutput output{
      std::to_string(*turn_order), std::string(transcript), std::nullopt, source, start, end};
  log::trace(kRealtimeTarget, "[{}]: {}", source, output.debug());
  if (subscriber) subscriber(std::move(output));
}

}  // namespace

SttMessageKind handle_stt_message(AudioSource source, std::string text,
                                  const TextOutputCallback& subscriber) {
  if (base::trim_white_space(text).empty()) return SttMessageKind::Other;
  // With exceptions off, malformed input gives a discarded value, which must be tested before any
  // field is read.
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    log::warn(kRealtimeTarget, "Assembly returned non-JSON payload for {}: {}", source,
              payload_preview(text));
    return SttMessageKind::Other;
  }
  // Valid JSON need not be an object: an array or a bare number takes the same path as a missing
  // type.
  const Json* type_value = message.is_object() ? member(message, "type") : nullptr;
  if (!type_value || !type_value->is_string()) {
    log::warn(kRealtimeTarget, "Assembly returned payload without type for {}: {}", source,
              payload_preview(text));
    return SttMessageKind::Other;
  }
  const std::string& type = type_value->get_ref<const std::string&>();
  if (type == "Begin") {
    const Json* id = member(message, "id");
    if (id && id->is_string()) {
      log::info(kRealtimeTarget, "Assembly session began for {}: Session {}", source,
                id->get_ref<const std::string&>());
    }
  } else if (type == "Error") {
    log::warn(kRealtimeTarget, "AssemblyAI returned error message for {}: {}", source,
              payload_preview(text));
  } else if (type == "Turn") {
    handle_turn(source, message, subscriber);
  } else {
    log::info(kRealtimeTarget, "Assembly message ignored for {} ({})", source, type);
    // The only type reported to the loop; it is logged as ignored because it carries no turn.
    if (type == "Termination") return SttMessageKind::Termination;
  }
  return SttMessageKind::Other;
}

}  // namespace murmurscope::platform::stt
