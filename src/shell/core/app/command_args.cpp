/*
 * Reads a command's arguments in place from its JSON payload and turns each failure into an error
 * that carries the command, the key and a cause. The typed readers go through one of two lookups:
 * the optional one folds a missing key and a null into a null pointer, and the required one builds
 * on it but tells those two apart again. The readers then check the JSON type and convert nothing,
 * so the number 1 is not accepted as a boolean. Returned views and references stay usable only
 * while the payload lives unchanged.
 */
#include "shell/core/app/command_args.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/json.h"

namespace murmurscope::shell {

std::string ArgError::display() const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string ArgError::debug() const {
  // The preset name covers a kind outside the enumerators, so the format call never reads an unset
  // pointer.
  const char* name = "MissingKey";
  switch (kind) {
    case Kind::kMissingKey:
      name = "MissingKey";
      break;
    case Kind::kBytesPayload:
      name = "BytesPayload";
      break;
    case Kind::kInvalidType:
      name = "InvalidType";
      break;
    case Kind::kMissingState:
      name = "MissingState";
      break;
  }
  return fmt::format("{} {{ command: {}, key: {}, cause: {} }}", name, base::debug_quote(command),
                     base::debug_quote(key), base::debug_quote(cause));
}

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Type::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Parsed non-negative integers are stored as unsigned; reading them as int64_t would turn
    // values above 9223372036854775807 negative.
    case Type::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_float:
      return fmt::format("floating point `{}`", base::format_json_double(value.get<double>()));
    case Type::string:
      return "string " + base::debug_quote(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::binary:
      return "byte array";
    case Type::object:
      return "map";
    case Type::discarded:
      return "unit value";
  }
  return "unit value";
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// Has three outcomes: an error for a bytes payload, a null pointer when there is nothing to read,
// or a pointer into the payload. Success alone does not mean a value, so callers test the pointer
// before they dereference it.
std::expected<const nlohmann::json*, ArgError> CommandArgs::optional_value(
    std::string_view key) const {
  const auto* json = json_;
  if (json == nullptr) {
    return std::unexpected(ArgError{
        ArgError::Kind::kBytesPayload, std::string(command_), std::string(key),
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command_, key)});
  }
  // An array or scalar payload has no keys, so it counts as absent here; value() then reports the
  // key as missing.
  if (!json->is_object()) return nullptr;
  auto found = json->find(key);
  if (found == json->end() || found->is_null()) return nullptr;
  return &*found;
}

std::expected<std::reference_wrapper<const nlohmann::json>, ArgError> CommandArgs::value(
    std::string_view key) const {
  auto found = optional_value(key);
  if (!found) return std::unexpected(found.error());
  // A null json_ has already left through the error return above, so it can be dereferenced below.
  // With {"k": null} the second search finds k and hands out the null, which string() then rejects
  // as "invalid type: null, expected a borrowed string"; with {} the key is reported missing.
  if (*found == nullptr) {
    // A present null is a value of the wrong type, not a missing key.
    const auto& json = *json_;
    if (json.is_object()) {
      if (auto present = json.find(key); present != json.end()) return std::cref(*present);
    }
    return std::unexpected(
        ArgError{ArgError::Kind::kMissingKey, std::string(command_), std::string(key),
                 fmt::format("command {} missing required key {}", command_, key)});
  }
  return std::cref(**found);
}

ArgError CommandArgs::invalid_type(std::string_view key, const nlohmann::json& value,
                                   std::string_view expected) const {
  return ArgError{ArgError::Kind::kInvalidType, std::string(command_), std::string(key),
                  invalid_type_text(value, expected)};
}

// Only builds the error; looking up the state is left to the caller.
ArgError CommandArgs::missing_state(std::string_view key, std::string_view type) const {
  return ArgError{ArgError::Kind::kMissingState, std::string(command_), std::string(key),
                  fmt::format("state `{}` is not managed", type)};
}

std::expected<std::string_view, ArgError> CommandArgs::string(std::string_view key,
                                                              std::string_view expected) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json& json = found->get();
  if (!json.is_string()) return std::unexpected(invalid_type(key, json, expected));
  return std::string_view(json.get_ref<const std::string&>());
}

// Null passes as no value here, while string() rejects it; other non-string values are a type
// error in both.
std::expected<std::optional<std::string_view>, ArgError> CommandArgs::optional_string(
    std::string_view key, std::string_view expected) const {
  auto found = optional_value(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::optional<std::string_view>();
  if (!(*found)->is_string()) return std::unexpected(invalid_type(key, **found, expected));
  return std::optional<std::string_view>((*found)->get_ref<const std::string&>());
}

std::expected<bool, ArgError> CommandArgs::boolean(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  if (!found->get().is_boolean()) {
    return std::unexpected(invalid_type(key, found->get(), kExpectBoolean));
  }
  return found->get().get<bool>();
}

std::expected<std::reference_wrapper<const nlohmann::json>, ArgError> CommandArgs::object(
    std::string_view key, std::string_view expected) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  if (!found->get().is_object()) {
    return std::unexpected(invalid_type(key, found->get(), expected));
  }
  return found;
}

}  // namespace murmurscope::shell
