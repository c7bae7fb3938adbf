// The one argument reader every command uses. It reads page arguments from a call's payload by
// exact key and gives the rejection texts pages see:
//   "invalid args `{key}` for command `{command}`: {cause}" with the cause
//   "command {command} missing required key {key}",
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload", or
//   "invalid type: {received}, expected {expected}".
// Pure; any thread. Values are read in place: returned views point into the payload.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/app/resolver.h"

namespace murmurscope::shell {

struct ArgError {
  enum class Kind { kMissingKey, kBytesPayload, kInvalidType, kMissingState };
  Kind kind = Kind::kMissingKey;
  std::string command;
  std::string key;
  std::string cause;  // the text after the last ": "

  std::string display() const;
  std::string debug() const;
};

// How a received value is named in a type mismatch: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: {received}, expected {expected}".
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

inline constexpr std::string_view kExpectBorrowedString = "a borrowed string";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectMap = "a map";

class CommandArgs {
 public:
  // The payload must outlive the reader (values are read in place).
  CommandArgs(std::string_view command, const InvokePayload& payload)
      : command_(command), json_(std::get_if<nlohmann::json>(&payload)) {}
  CommandArgs(std::string_view command, const nlohmann::json& payload)
      : command_(command), json_(&payload) {}
  CommandArgs(std::string_view, InvokePayload&&) = delete;
  CommandArgs(std::string_view, nlohmann::json&&) = delete;

  // The JSON value under `key`; a bytes payload, a payload that is not an object, or a missing
  // key is an error.
  std::expected<std::reference_wrapper<const nlohmann::json>, ArgError> value(
      std::string_view key) const;
  // Absent and null both give nothing; a bytes payload is still an error.
  std::expected<const nlohmann::json*, ArgError> optional_value(std::string_view key) const;

  std::expected<std::string_view, ArgError> string(
      std::string_view key, std::string_view expected = kExpectBorrowedString) const;
  std::expected<std::optional<std::string_view>, ArgError> optional_string(
      std::string_view key, std::string_view expected = kExpectString) const;
  std::expected<bool, ArgError> boolean(std::string_view key) const;
  // A JSON object; `expected` names what the command wanted ("struct GoogleAuthRequest").
  std::expected<std::reference_wrapper<const nlohmann::json>, ArgError> object(
      std::string_view key, std::string_view expected = kExpectMap) const;

  // Errors for the command's own checks, in the same form.
  ArgError invalid_type(std::string_view key, const nlohmann::json& value,
                        std::string_view expected) const;
  ArgError missing_state(std::string_view key, std::string_view type) const;

  std::string_view command() const { return command_; }

 private:
  std::string_view command_;
  const nlohmann::json* json_;  // null for a bytes payload
};

}  // namespace murmurscope::shell
