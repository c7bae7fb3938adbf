#include "os/ui_automation/linux/reader_protocol.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace murmurscope::os::ui_automation::reader {
namespace {

using nlohmann::json;

std::string line_of(const json& value) {
  // Bus texts are UTF-8 by the bus's own rule; anything else is replaced rather than refused.
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::expected<json, std::string> object_of(std::string_view line) {
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected("not a JSON object");
  return value;
}

std::optional<std::string> text_at(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> number_at(
    const json& object, const char* key,
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  auto value = it->get<std::uint64_t>();
  if (value > max) return std::nullopt;
  return value;
}

constexpr std::uint64_t kMaxPid = std::numeric_limits<processes::Pid>::max();

const char* op_name(Request::Op op) {
  switch (op) {
    case Request::Op::Programs:
      return "programs";
    case Request::Op::Windows:
      return "windows";
    case Request::Op::Edits:
      return "edits";
  }
  return "";
}

const char* kind_name(EditSearchError::Kind kind) {
  switch (kind) {
    case EditSearchError::Kind::Element:
      return "element";
    case EditSearchError::Kind::Search:
      return "search";
    case EditSearchError::Kind::NotExposed:
      return "not_exposed";
  }
  return "";
}

}  // namespace

std::string hello_line(const std::optional<std::string>& no_bus_reason) {
  json hello{{"bus", !no_bus_reason}};
  if (no_bus_reason) hello["reason"] = *no_bus_reason;
  return line_of(hello);
}

std::string request_line(const Request& request) {
  json line{
      {"op", op_name(request.op)},
      {"budget_ms", static_cast<std::uint64_t>(std::max<std::int64_t>(0, request.budget.count()))}};
  if (request.op != Request::Op::Programs) line["pid"] = request.pid;
  if (request.op == Request::Op::Edits) {
    line["title"] = request.title;
    line["handle"] = request.handle;
  }
  return line_of(line);
}

std::string programs_line(const std::vector<processes::Pid>& pids) {
  return line_of(json{{"pids", pids}});
}

std::string windows_line(const std::vector<processes::TopLevelWindow>& windows) {
  json list = json::array();
  for (const auto& window : windows) {
    list.push_back({{"handle", window.handle},
                    {"pid", window.pid},
                    {"visible", window.visible},
                    {"title", window.title}});
  }
  return line_of(json{{"windows", std::move(list)}});
}

std::string edits_line(const EditsAnswer& answer) {
  if (!answer) {
    return line_of(
        json{{"error", {{"kind", kind_name(answer.error().kind)}, {"text", answer.error().text}}}});
  }
  json list = json::array();
  for (const auto& edit : *answer) {
    if (!edit) {
      list.push_back(nullptr);
      continue;
    }
    list.push_back(
        {{"name", edit->name}, {"value", edit->value ? json(*edit->value) : json(nullptr)}});
  }
  return line_of(json{{"edits", std::move(list)}});
}

std::expected<std::optional<std::string>, std::string> parse_hello(std::string_view line) {
  auto hello = object_of(line);
  if (!hello) return std::unexpected(hello.error());
  auto bus = hello->find("bus");
  if (bus == hello->end() || !bus->is_boolean()) return std::unexpected("no bus mark");
  if (bus->get<bool>()) return std::optional<std::string>{};
  return std::optional<std::string>(text_at(*hello, "reason").value_or("no accessibility bus"));
}

std::expected<Request, std::string> parse_request(std::string_view line) {
  auto object = object_of(line);
  if (!object) return std::unexpected(object.error());
  auto op = text_at(*object, "op");
  auto budget = number_at(*object, "budget_ms", 24ULL * 3600 * 1000);
  if (!op || !budget) return std::unexpected("no op or budget");
  Request request;
  request.budget = std::chrono::milliseconds(*budget);
  if (*op == "programs") {
    request.op = Request::Op::Programs;
    return request;
  }
  auto pid = number_at(*object, "pid", kMaxPid);
  if (!pid) return std::unexpected("no pid");
  request.pid = static_cast<processes::Pid>(*pid);
  if (*op == "windows") {
    request.op = Request::Op::Windows;
    return request;
  }
  if (*op != "edits") return std::unexpected("unknown op");
  auto title = text_at(*object, "title");
  auto handle = number_at(*object, "handle");
  if (!title || !handle) return std::unexpected("no title or handle");
  request.op = Request::Op::Edits;
  request.title = std::move(*title);
  request.handle = *handle;
  return request;
}

std::expected<std::vector<processes::Pid>, std::string> parse_programs(std::string_view line) {
  auto object = object_of(line);
  if (!object) return std::unexpected(object.error());
  auto list = object->find("pids");
  if (list == object->end() || !list->is_array()) return std::unexpected("no pids");
  std::vector<processes::Pid> pids;
  for (const auto& pid : *list) {
    if (!pid.is_number_unsigned() || pid.get<std::uint64_t>() > kMaxPid)
      return std::unexpected("a pid that is not one");
    pids.push_back(pid.get<processes::Pid>());
  }
  return pids;
}

std::expected<std::vector<processes::TopLevelWindow>, std::string> parse_windows(
    std::string_view line) {
  auto object = object_of(line);
  if (!object) return std::unexpected(object.error());
  auto list = object->find("windows");
  if (list == object->end() || !list->is_array()) return std::unexpected("no windows");
  std::vector<processes::TopLevelWindow> windows;
  for (const auto& item : *list) {
    if (!item.is_object()) return std::unexpected("a window that is not an object");
    auto handle = number_at(item, "handle");
    auto pid = number_at(item, "pid", kMaxPid);
    auto title = text_at(item, "title");
    auto visible = item.find("visible");
    if (!handle || !pid || !title || visible == item.end() || !visible->is_boolean())
      return std::unexpected("a window without its handle, pid, title or visibility");
    windows.push_back(
        {*handle, static_cast<processes::Pid>(*pid), visible->get<bool>(), std::move(*title)});
  }
  return windows;
}

std::expected<EditsAnswer, std::string> parse_edits(std::string_view line) {
  auto object = object_of(line);
  if (!object) return std::unexpected(object.error());
  if (auto error = object->find("error"); error != object->end()) {
    if (!error->is_object()) return std::unexpected("an error that is not an object");
    auto kind = text_at(*error, "kind");
    auto text = text_at(*error, "text");
    if (!kind || !text) return std::unexpected("an error without kind or text");
    EditSearchError failure{EditSearchError::Kind::Search, std::move(*text)};
    if (*kind == "element") {
      failure.kind = EditSearchError::Kind::Element;
    } else if (*kind == "not_exposed") {
      failure.kind = EditSearchError::Kind::NotExposed;
    } else if (*kind != "search") {
      return std::unexpected("an unknown error kind");
    }
    return EditsAnswer(std::unexpected(std::move(failure)));
  }
  auto list = object->find("edits");
  if (list == object->end() || !list->is_array()) return std::unexpected("no edits");
  std::vector<std::optional<EditControl>> edits;
  for (const auto& item : *list) {
    if (item.is_null()) {
      edits.emplace_back();
      continue;
    }
    if (!item.is_object()) return std::unexpected("an edit control that is not an object");
    auto name = text_at(item, "name");
    auto value = item.find("value");
    if (!name || value == item.end() || !(value->is_string() || value->is_null()))
      return std::unexpected("an edit control without its name or value");
    EditControl edit{std::move(*name), std::nullopt};
    if (value->is_string() && !value->get_ref<const std::string&>().empty())
      edit.value = value->get<std::string>();
    edits.push_back(std::move(edit));
  }
  return EditsAnswer(std::move(edits));
}

}  // namespace murmurscope::os::ui_automation::reader
