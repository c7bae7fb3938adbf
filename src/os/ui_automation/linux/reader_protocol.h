// The lines the accessibility reader process and its parent exchange: one JSON object per line,
// a request from the parent, one answer from the reader. The reader's first line says whether
// an accessibility bus runs. Either side may be given any line: a line that is not what it
// should be decodes to an error, never to a half-read value.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/processes/window_list.h"
#include "os/ui_automation/ui_automation.h"

namespace murmurscope::os::ui_automation::reader {

// Windows listed by the reader carry this mark in their handle, above the window's index in its
// program: such a handle names no X11 window.
inline constexpr std::uint64_t kListedWindowMark = 1ULL << 63;

struct Request {
  enum class Op { Programs, Windows, Edits };
  Op op = Op::Programs;
  processes::Pid pid = 0;               // Windows, Edits
  std::string title{};                  // Edits
  std::uint64_t handle = 0;             // Edits
  std::chrono::milliseconds budget{0};  // how long the answer may take
  bool operator==(const Request&) const = default;
};

using EditsAnswer = std::expected<std::vector<std::optional<EditControl>>, EditSearchError>;

// Each text ends with a line end.
std::string hello_line(const std::optional<std::string>& no_bus_reason);
std::string request_line(const Request& request);
std::string programs_line(const std::vector<processes::Pid>& pids);
std::string windows_line(const std::vector<processes::TopLevelWindow>& windows);
std::string edits_line(const EditsAnswer& answer);

// Each reads one line without its line end; the error says what is wrong with it.
// The hello: none when a bus runs, else the reason none does.
std::expected<std::optional<std::string>, std::string> parse_hello(std::string_view line);
std::expected<Request, std::string> parse_request(std::string_view line);
std::expected<std::vector<processes::Pid>, std::string> parse_programs(std::string_view line);
std::expected<std::vector<processes::TopLevelWindow>, std::string> parse_windows(
    std::string_view line);
std::expected<EditsAnswer, std::string> parse_edits(std::string_view line);

}  // namespace murmurscope::os::ui_automation::reader
