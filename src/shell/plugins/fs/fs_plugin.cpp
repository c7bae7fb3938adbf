/*
 * Registers the page's file commands and carries them out within the scope granted to the call. A
 * handler on the main thread only passes the command name to run on the blocking pool. There run
 * builds FsScopes for this call, has each path argument checked, reads the remaining arguments,
 * calls the matching function of fs_operations and answers through the resolver. The file work
 * gets the path returned by the check, not the page's text. Nothing is kept between calls, so the
 * scope is worked out anew each time.
 */
#include "shell/plugins/fs/fs_plugin.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "shell/core/app/path_resolver.h"
#include "shell/plugins/common/plugin_support.h"
#include "shell/plugins/fs/fs_operations.h"

namespace murmurscope::shell::plugins::fs {
namespace {

constexpr std::array<std::string_view, 6> kReadCommands = {"read_text_file", "read_file", "exists",
                                                           "read_dir",       "stat",      "lstat"};
// This table does two jobs: the constructor registers its names, and run uses it to decide that
// paths must pass check_write. A command that changes files but is listed under kReadCommands
// would get only the read check.
constexpr std::array<std::string_view, 7> kWriteCommands = {
    "write_text_file", "write_file", "mkdir", "remove", "rename", "copy_file", "truncate"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string refused_text(std::string_view command) {
  return fmt::format(
      "fs|{} is not available on this platform; read whole files with read_file or "
      "read_text_file",
      command);
}

// A boolean member of the optional "options" object.
std::expected<bool, ArgError> option(const CommandArgs& args, std::string_view name,
                                     bool fallback) {
  // Missing options, null options, a missing member and a null member all give the fallback. A
  // value of the wrong type is an error, so a page that sends "true" as text is told so.
  auto options = args.optional_value("options");
  if (!options) return std::unexpected(options.error());
  if (*options == nullptr) return fallback;
  if (!(*options)->is_object())
    return std::unexpected(args.invalid_type("options", **options, kExpectMap));
  auto found = (*options)->find(name);
  if (found == (*options)->end() || found->is_null()) return fallback;
  if (!found->is_boolean())
    return std::unexpected(args.invalid_type("options", *found, kExpectBoolean));
  return found->get<bool>();
}

std::expected<std::vector<std::uint8_t>, ArgError> byte_array(const CommandArgs& args,
                                                              std::string_view key) {
  auto data = args.value(key);
  if (!data) return std::unexpected(data.error());
  const auto& value = data->get();
  if (!value.is_array())
    return std::unexpected(args.invalid_type(key, value, "a sequence of bytes"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& item : value) {
    auto byte = unsigned_integer(item);
    // The first element that is not a whole number from 0 to 255 refuses the entire array: [1,
    // 256] writes nothing. The range test has to come before the cast, which would turn 256 into
    // 0.
    if (!byte || *byte > 255) return std::unexpected(args.invalid_type(key, item, "u8"));
    bytes.push_back(static_cast<std::uint8_t>(*byte));
  }
  return bytes;
}

void answer(const Invoke& invoke, const FsResult& result) {
  if (result) {
    invoke.resolver.resolve(*result);
  } else {
    invoke.resolver.reject(result.error());
  }
}

// Runs one granted command on checked paths; on the blocking pool.
void run(const Invoke& invoke, std::string_view command) {
  // Each path through this function must answer the call exactly once, since the page waits for
  // it. Hence every rejection is followed by a return.
  auto args = invoke.args(command);
  auto scopes = FsScopes::for_call(invoke);
  if (!scopes) {
    invoke.resolver.reject(fmt::format("the file system is not available: {}", scopes.error()));
    return;
  }
  bool writes = one_of(kWriteCommands, command);
  // An empty result means the call has already been rejected, so the caller just returns. The
  // check is picked by the command, not by the argument.
  auto checked = [&](std::string_view key) -> std::optional<std::filesystem::path> {
    auto text = args.string(key, kExpectString);
    if (!text) {
      reject(invoke, text.error());
      return std::nullopt;
    }
    auto path = writes ? scopes->check_write(*text) : scopes->check_read(*text);
    if (!path) {
      invoke.resolver.reject(path.error());
      return std::nullopt;
    }
    return *path;
  };

  // Both commands are in kWriteCommands, so the source as well as the target has to pass
  // check_write. The target is looked at only after the source was accepted.
  if (command == "rename" || command == "copy_file") {
    bool rename = command == "rename";
    auto from = checked(rename ? "oldPath" : "fromPath");
    if (!from) return;
    auto to = checked(rename ? "newPath" : "toPath");
    if (!to) return;
    answer(invoke, rename ? fs::rename(*from, *to) : fs::copy_file(*from, *to));
    return;
  }

  auto path = checked("path");
  if (!path) return;
  if (command == "read_text_file") return answer(invoke, fs::read_text_file(*path));
  if (command == "read_file") return answer(invoke, fs::read_file(*path));
  if (command == "exists") return answer(invoke, fs::exists(*path));
  if (command == "read_dir") return answer(invoke, fs::read_dir(*path));
  if (command == "stat" || command == "lstat") {
    // lstat describes a link itself: look at the name inside its checked folder.
    if (command == "lstat") {
      // The path checked above has its links resolved and would describe the target. For
      // /data/link, /data is checked and "link" is appended unresolved. Reading the argument
      // without a test is fine because checked("path") has already succeeded on the same key.
      auto text = std::filesystem::path(std::string(*args.string("path", kExpectString)));
      auto folder = scopes->check_read(text.parent_path().string());
      if (!folder) return invoke.resolver.reject(folder.error());
      return answer(invoke, fs::stat(*folder / text.filename(), /*follow_links=*/false));
    }
    return answer(invoke, fs::stat(*path, /*follow_links=*/true));
  }
  if (command == "mkdir" || command == "remove") {
    auto recursive = option(args, "recursive", false);
    if (!recursive) return reject(invoke, recursive.error());
    return answer(
        invoke, command == "mkdir" ? fs::mkdir(*path, *recursive) : fs::remove(*path, *recursive));
  }
  if (command == "truncate") {
    auto length = args.optional_value("len");
    if (!length) return reject(invoke, length.error());
    // A missing or null len means 0, which empties the file.
    std::uint64_t size = 0;
    if (*length != nullptr) {
      auto value = unsigned_integer(**length);
      if (!value) return reject(invoke, args.invalid_type("len", **length, "u64"));
      size = *value;
    }
    return answer(invoke, fs::truncate(*path, size));
  }
  // From here on only the two write commands are expected. A name added to a table without a
  // branch above ends here instead of being run as write_file.
  if (command != "write_text_file" && command != "write_file")
    return invoke.resolver.reject(fmt::format("the file command {} is not supported", command));
  WriteOptions options;
  // The defaults of WriteOptions serve as fallbacks, so they are set in one place: {"append":
  // true} leaves create true and create_new false.
  for (auto [name, member] :
       {std::pair{"append", &WriteOptions::append}, std::pair{"create", &WriteOptions::create},
        std::pair{"createNew", &WriteOptions::create_new}}) {
    auto value = option(args, name, options.*member);
    if (!value) return reject(invoke, value.error());
    options.*member = *value;
  }
  if (command == "write_text_file") {
    auto text = args.string("data", kExpectString);
    if (!text) return reject(invoke, text.error());
    // A view of the text's own bytes, without a copy; write_file finishes before text goes out of
    // scope.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    return answer(invoke, fs::write_file(*path, bytes, options));
  }
  auto bytes = byte_array(args, "data");  // write_file
  if (!bytes) return reject(invoke, bytes.error());
  answer(invoke, fs::write_file(*path, *bytes, options));
}

}  // namespace

// Variables are compared without the "$" they have in patterns. An unknown name and a folder that
// cannot be determined both give an empty result. The returned function keeps a pointer to the
// application's path resolver and must not outlive it.
PathVariableResolver path_variables(const AppHandle& app) {
  const PathResolver* paths = &app.path();
  return [paths](std::string_view variable) -> std::optional<std::filesystem::path> {
    ShellResult<std::filesystem::path> folder = std::unexpected(ShellError{});
    if (variable == "APPLOCALDATA") {
      folder = paths->app_local_data_dir();
    } else if (variable == "RESOURCE") {
      folder = paths->resource_dir();
    } else {
      return std::nullopt;
    }
    if (!folder) return std::nullopt;
    return *folder;
  };
}

// A call without a scope is an error here, not a call without limits. The read scope comes from
// what the call was granted, while the write scope is fixed in code, so no granted scope can widen
// it.
std::expected<FsScopes, std::string> FsScopes::for_call(const Invoke& invoke) {
  if (!invoke.access || !invoke.access->global_scope)
    return std::unexpected("the call carries no file scope");
  auto variables = path_variables(invoke.app);
  auto read = PathScope::from_scope(*invoke.access->global_scope, variables);
  if (!read) return std::unexpected(read.error());
  // Two patterns are given: the folder itself, and everything below it.
  auto write = PathScope::from_patterns({"$APPLOCALDATA", "$APPLOCALDATA/**"}, {}, variables);
  if (!write) return std::unexpected(write.error());
  return FsScopes{std::move(*read), std::move(*write)};
}

std::expected<std::filesystem::path, std::string> FsScopes::check_read(
    std::string_view path) const {
  return read.check(std::filesystem::path(std::string(path)));
}

// A path has to pass both scopes, so writing is never wider than reading. The granted scope is
// asked first and its refusal is returned unchanged; the second refusal has its own text, which
// tells the page that only writing is barred.
std::expected<std::filesystem::path, std::string> FsScopes::check_write(
    std::string_view path) const {
  auto allowed = read.check(std::filesystem::path(std::string(path)));
  if (!allowed) return allowed;
  auto inside = write_root.check(std::filesystem::path(std::string(path)));
  if (!inside) {
    return std::unexpected(
        fmt::format("writing is allowed only inside the local data folder: {}", path));
  }
  return inside;
}

FsPlugin::FsPlugin() : CommandPlugin(std::string(kPluginName)) {
  for (std::string_view command : kRefusedCommands) {
    add(std::string(command), [command](Invoke& invoke, const CommandArgs&) {
      invoke.resolver.reject(refused_text(command));
    });
  }
  auto file_work = [this](std::string_view command) {
    // The stored handlers capture only the command name, a view of a string literal that lives as
    // long as the program. The parsed arguments are ignored because run reads them again from the
    // Invoke it receives on the pool.
    add(std::string(command), [command](Invoke& invoke, const CommandArgs&) {
      run_blocking(invoke, [command](const Invoke& call) { run(call, command); });
    });
  };
  for (std::string_view command : kReadCommands) file_work(command);
  for (std::string_view command : kWriteCommands) file_work(command);
}

}  // namespace murmurscope::shell::plugins::fs
