#include "os/ui_automation/linux/atspi_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/ui_automation/linux/reader_protocol.h"

namespace murmurscope::os::ui_automation {
namespace {

using Clock = std::chrono::steady_clock;
using processes::Pid;
using processes::TopLevelWindow;
using std::chrono::milliseconds;

// What one window may give: more is cut, so that a page full of fields cannot swell an answer.
constexpr int kMaxEditControls = 256;
constexpr int kMaxValueCharacters = 4096;
constexpr int kMaxWalkedNodes = 20000;
// A program that builds its tree only once asked (Chromium) is given this long to do so.
constexpr milliseconds kTreeBuildWait{1500};
constexpr milliseconds kTreeBuildPoll{100};
constexpr std::size_t kMaxRequestBytes = 1 << 16;
constexpr milliseconds kLongestHungWait{std::chrono::minutes(5)};

// ---- small owners for what libatspi and GLib hand out ----

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { clear(); }
  GError** out() {
    clear();
    return &error_;
  }
  bool failed() const { return error_ != nullptr; }
  std::string text() const { return error_ && error_->message ? error_->message : "failed"; }

 private:
  void clear() {
    if (error_) g_error_free(error_);
    error_ = nullptr;
  }
  GError* error_ = nullptr;
};

std::string take_text(gchar* text) {
  std::unique_ptr<gchar, GFree> owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// ---- finding the bus without starting one ----

struct DbusConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};

class DbusErrorSlot {
 public:
  DbusErrorSlot() { dbus_error_init(&error_); }
  ~DbusErrorSlot() { dbus_error_free(&error_); }
  DbusErrorSlot(const DbusErrorSlot&) = delete;
  DbusErrorSlot& operator=(const DbusErrorSlot&) = delete;
  DBusError* get() { return &error_; }
  std::string text() const { return error_.message ? error_.message : "failed"; }

 private:
  DBusError error_;
};

std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string(address);
  // The systemd user bus; without it libdbus would fall back to launching a bus of its own.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

std::unique_ptr<DBusMessage, decltype(&dbus_message_unref)> call(DBusConnection* bus,
                                                                 DBusMessage* message,
                                                                 milliseconds timeout,
                                                                 DbusErrorSlot& error) {
  std::unique_ptr<DBusMessage, decltype(&dbus_message_unref)> owned(message, &dbus_message_unref);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(
      bus, message, static_cast<int>(timeout.count()), error.get());
  return {reply, &dbus_message_unref};
}

// The accessibility bus's address, asked of the session bus only when the bus's launcher
// already runs there: asking for it otherwise would have the session bus start one.
std::expected<std::string, std::string> accessibility_bus_address(milliseconds timeout) {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address)
    return std::string(address);
  auto session = session_bus_address();
  if (!session) return std::unexpected(std::string("no session bus runs"));
  DbusErrorSlot error;
  std::unique_ptr<DBusConnection, DbusConnectionCloser> bus(
      dbus_connection_open_private(session->c_str(), error.get()));
  if (!bus) return std::unexpected("the session bus cannot be reached: " + error.text());
  // dbus_bus_register would wait the library's 25 s for the bus's greeting.
  DBusMessage* hello =
      dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  if (!hello) return std::unexpected(std::string("out of memory"));
  auto greeting = call(bus.get(), hello, timeout, error);
  const char* unique_name = nullptr;
  if (!greeting ||
      !dbus_message_get_args(greeting.get(), error.get(), DBUS_TYPE_STRING, &unique_name,
                             DBUS_TYPE_INVALID) ||
      !dbus_bus_set_unique_name(bus.get(), unique_name)) {
    return std::unexpected("the session bus cannot be joined: " + error.text());
  }

  const char* name = "org.a11y.Bus";
  DBusMessage* has_owner = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                        DBUS_INTERFACE_DBUS, "NameHasOwner");
  if (!has_owner) return std::unexpected(std::string("out of memory"));
  dbus_message_append_args(has_owner, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  auto owned = call(bus.get(), has_owner, timeout, error);
  dbus_bool_t running = FALSE;
  if (!owned || !dbus_message_get_args(owned.get(), error.get(), DBUS_TYPE_BOOLEAN, &running,
                                       DBUS_TYPE_INVALID)) {
    return std::unexpected("the session bus did not answer: " + error.text());
  }
  if (!running) return std::unexpected(std::string("no accessibility bus runs"));

  DBusMessage* get_address =
      dbus_message_new_method_call(name, "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  if (!get_address) return std::unexpected(std::string("out of memory"));
  auto reply = call(bus.get(), get_address, timeout, error);
  const char* address = nullptr;
  if (!reply ||
      !dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_STRING, &address,
                             DBUS_TYPE_INVALID) ||
      !address || !*address) {
    return std::unexpected("the accessibility bus gave no address: " + error.text());
  }
  return std::string(address);
}

// ---- the reader ----

struct Failure {
  EditSearchError::Kind kind;
  std::string text;
};

class Reader {
 public:
  Reader(milliseconds call_timeout, milliseconds hung_retry)
      : call_timeout_(call_timeout), hung_retry_(hung_retry) {}

  std::string answer(const reader::Request& request) {
    deadline_ = Clock::now() + request.budget;
    switch (request.op) {
      case reader::Request::Op::Programs: {
        std::vector<Pid> pids;
        for (const auto& [pid, program] : programs()) pids.push_back(pid);
        return reader::programs_line(pids);
      }
      case reader::Request::Op::Windows:
        return reader::windows_line(windows_of(request.pid));
      case reader::Request::Op::Edits:
        return reader::edits_line(edits(request));
    }
    return reader::edits_line(std::unexpected(EditSearchError{}));
  }

 private:
  bool expired() const { return Clock::now() >= deadline_; }
  // A call that took its whole timeout met a program that does not answer. libatspi does not
  // always say that a call failed (a property read that gets no answer just gives nothing), so
  // the time it took is what tells.
  bool timed_out(Clock::time_point started) const {
    return Clock::now() - started >= call_timeout_ * 9 / 10;
  }
  // A program that did not answer is left alone for a while, not for good: a browser busy once
  // (a page loading, a swap storm) answers again later. The wait doubles while it stays slow.
  bool hung(Pid pid) const {
    auto mark = hung_.find(pid);
    return mark != hung_.end() && Clock::now() < mark->second.until;
  }
  void mark_hung(Pid pid) {
    auto [mark, first] = hung_.try_emplace(pid, HungMark{{}, hung_retry_});
    if (!first) mark->second.wait = std::min(mark->second.wait * 2, kLongestHungWait);
    mark->second.until = Clock::now() + mark->second.wait;
  }
  void answered(Pid pid) { hung_.erase(pid); }
  std::string late() const {
    return "the program did not answer within " + std::to_string(call_timeout_.count()) + " ms";
  }

  // The programs on the bus with their process ids; the bus itself answers for the ids.
  std::vector<std::pair<Pid, AtspiAccessible*>> programs() {
    std::vector<std::pair<Pid, AtspiAccessible*>> found;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return found;
    ErrorSlot error;
    int count = atspi_accessible_get_child_count(desktop.get(), error.out());
    for (int i = 0; i < count && !expired(); ++i) {
      Ref<AtspiAccessible> program(
          atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
      if (!program) continue;
      auto known = pids_.find(program.get());
      if (known == pids_.end()) {
        Pid pid = atspi_accessible_get_process_id(program.get(), error.out());
        if (error.failed() || pid == 0) continue;
        known = pids_.emplace(program.get(), pid).first;
        held_.push_back(std::move(program));
      }
      found.emplace_back(known->second, known->first);
    }
    return found;
  }

  AtspiAccessible* program_of(Pid pid) {
    for (const auto& [owner, program] : programs()) {
      if (owner == pid) return program;
    }
    return nullptr;
  }

  struct Frame {
    Ref<AtspiAccessible> accessible;
    int index = 0;
    std::string name;
    bool visible = false;
    bool active = false;
  };

  std::expected<std::vector<Frame>, Failure> frames_of(Pid pid, AtspiAccessible* program) {
    std::vector<Frame> frames;
    ErrorSlot error;
    auto started = Clock::now();
    int count = atspi_accessible_get_child_count(program, error.out());
    if (timed_out(started)) {
      mark_hung(pid);
      return std::unexpected(Failure{EditSearchError::Kind::Element, late()});
    }
    if (count < 0 || error.failed())
      return std::unexpected(Failure{EditSearchError::Kind::Element, error.text()});
    for (int i = 0; i < count && !expired(); ++i) {
      started = Clock::now();
      Ref<AtspiAccessible> frame(atspi_accessible_get_child_at_index(program, i, error.out()));
      if (timed_out(started)) {
        mark_hung(pid);
        return std::unexpected(Failure{EditSearchError::Kind::Element, late()});
      }
      if (!frame) continue;
      Frame entry;
      entry.index = i;
      entry.name = take_text(atspi_accessible_get_name(frame.get(), error.out()));
      if (Ref<AtspiStateSet> states{atspi_accessible_get_state_set(frame.get())}) {
        entry.visible = atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE) ||
                        atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING);
        entry.active = atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE);
      }
      entry.accessible = std::move(frame);
      frames.push_back(std::move(entry));
    }
    return frames;
  }

  std::vector<TopLevelWindow> windows_of(Pid pid) {
    std::vector<TopLevelWindow> windows;
    if (hung(pid)) return windows;
    AtspiAccessible* program = program_of(pid);
    if (!program) return windows;
    auto frames = frames_of(pid, program);
    if (!frames) return windows;
    answered(pid);
    std::stable_partition(frames->begin(), frames->end(),
                          [](const Frame& frame) { return frame.active; });
    for (const auto& frame : *frames) {
      windows.push_back({reader::kListedWindowMark | static_cast<std::uint64_t>(frame.index), pid,
                         frame.visible, frame.name});
    }
    return windows;
  }

  // The frame of an X11 window is found by its title, which the two need not spell alike
  // (Chromium's frame adds the page's state): the same name, else the program's only named
  // frame, else the named frame that shares the longest start with the title.
  static const Frame* frame_for(const std::vector<Frame>& frames, std::string_view title,
                                std::uint64_t handle) {
    if (handle & reader::kListedWindowMark) {
      auto index = static_cast<int>(handle & ~reader::kListedWindowMark);
      for (const auto& frame : frames) {
        if (frame.index == index) return &frame;
      }
      return nullptr;
    }
    for (const auto& frame : frames) {
      if (frame.name == title) return &frame;
    }
    const Frame* only = nullptr;
    int named = 0;
    const Frame* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& frame : frames) {
      if (frame.name.empty()) continue;
      ++named;
      only = &frame;
      auto mismatch =
          std::mismatch(frame.name.begin(), frame.name.end(), title.begin(), title.end());
      auto length = static_cast<std::size_t>(mismatch.first - frame.name.begin());
      if (length > best_length) {
        best_length = length;
        best = &frame;
      }
    }
    if (named == 1) return only;
    return best;
  }

  // Chromium builds its tree only for a program that has asked it something of the kind a
  // screen reader asks first: the attributes of the application.
  void ask_to_build_tree(Pid pid, AtspiAccessible* program) {
    if (!asked_.insert(pid).second) return;
    ErrorSlot error;
    auto started = Clock::now();
    if (GHashTable* attributes = atspi_accessible_get_attributes(program, error.out()))
      g_hash_table_unref(attributes);
    if (timed_out(started)) {
      // It may never have heard the question: it is asked again once it answers.
      asked_.erase(pid);
      mark_hung(pid);
    }
    asked_at_[pid] = Clock::now();
  }

  static bool is_edit_control(AtspiAccessible* accessible) {
    ErrorSlot error;
    AtspiRole role = atspi_accessible_get_role(accessible, error.out());
    if (role != ATSPI_ROLE_ENTRY && role != ATSPI_ROLE_COMBO_BOX && role != ATSPI_ROLE_TEXT)
      return false;
    Ref<AtspiStateSet> states{atspi_accessible_get_state_set(accessible)};
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
  }

  // Editable entries, combo boxes and text fields, in tree order: one call where the program
  // answers collection queries, else a walk of the tree. Password fields have a role of their
  // own and are never read.
  std::expected<std::vector<Ref<AtspiAccessible>>, Failure> find_edits(Pid pid,
                                                                       AtspiAccessible* frame) {
    std::vector<Ref<AtspiAccessible>> found;
    if (Ref<AtspiCollection> collection{atspi_accessible_get_collection_iface(frame)}) {
      GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
      AtspiStateType editable = ATSPI_STATE_EDITABLE;
      g_array_append_val(states, editable);
      Ref<AtspiStateSet> state_set{atspi_state_set_new(states)};
      g_array_free(states, TRUE);
      GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
      for (AtspiRole role : {ATSPI_ROLE_ENTRY, ATSPI_ROLE_COMBO_BOX, ATSPI_ROLE_TEXT})
        g_array_append_val(roles, role);
      Ref<AtspiMatchRule> rule{atspi_match_rule_new(
          state_set.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roles,
          ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_ALL, FALSE)};
      g_array_free(roles, TRUE);
      ErrorSlot error;
      auto started = Clock::now();
      GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(),
                                                     ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                     kMaxEditControls, TRUE, error.out());
      if (matches) {
        for (guint i = 0; i < matches->len; ++i)
          found.emplace_back(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
        return found;
      }
      if (timed_out(started)) {
        mark_hung(pid);
        return std::unexpected(Failure{EditSearchError::Kind::Search, late()});
      }
    }
    // No collection queries: walk, depth first, within the node and time limits.
    std::vector<Ref<AtspiAccessible>> stack;
    stack.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(frame)));
    int walked = 0;
    while (!stack.empty() && walked < kMaxWalkedNodes &&
           static_cast<int>(found.size()) < kMaxEditControls) {
      if (expired()) return std::unexpected(Failure{EditSearchError::Kind::Search, late()});
      Ref<AtspiAccessible> node = std::move(stack.back());
      stack.pop_back();
      ++walked;
      ErrorSlot error;
      auto started = Clock::now();
      int count = atspi_accessible_get_child_count(node.get(), error.out());
      if (timed_out(started)) {
        mark_hung(pid);
        return std::unexpected(Failure{EditSearchError::Kind::Search, late()});
      }
      for (int i = count - 1; i >= 0; --i) {
        if (Ref<AtspiAccessible> child{
                atspi_accessible_get_child_at_index(node.get(), i, error.out())})
          stack.push_back(std::move(child));
      }
      if (node.get() != frame && is_edit_control(node.get())) found.push_back(std::move(node));
    }
    return found;
  }

  static bool shows_nothing(AtspiAccessible* frame) {
    ErrorSlot error;
    int count = atspi_accessible_get_child_count(frame, error.out());
    for (int i = 0; i < count; ++i) {
      if (Ref<AtspiAccessible> child{atspi_accessible_get_child_at_index(frame, i, error.out())})
        return false;
    }
    return true;
  }

  static EditControl read_edit(AtspiAccessible* accessible) {
    EditControl edit;
    ErrorSlot error;
    edit.name = take_text(atspi_accessible_get_name(accessible, error.out()));
    std::string value;
    if (Ref<AtspiText> text{atspi_accessible_get_text_iface(accessible)}) {
      int count = atspi_text_get_character_count(text.get(), error.out());
      if (count > 0) {
        value = take_text(
            atspi_text_get_text(text.get(), 0, std::min(count, kMaxValueCharacters), error.out()));
      }
    } else if (Ref<AtspiValue> number{atspi_accessible_get_value_iface(accessible)}) {
      value = take_text(atspi_value_get_text(number.get(), error.out()));
    }
    if (!value.empty()) edit.value = std::move(value);
    return edit;
  }

  reader::EditsAnswer edits(const reader::Request& request) {
    auto fail = [](EditSearchError::Kind kind, std::string text) {
      return reader::EditsAnswer(std::unexpected(EditSearchError{kind, std::move(text)}));
    };
    const Pid pid = request.pid;
    if (hung(pid))
      return fail(EditSearchError::Kind::Element, "the program does not answer on the bus");
    AtspiAccessible* program = program_of(pid);
    if (!program) {
      return fail(EditSearchError::Kind::NotExposed,
                  "the program is not on the accessibility bus (its accessibility is off)");
    }
    ask_to_build_tree(pid, program);
    if (hung(pid)) return fail(EditSearchError::Kind::Element, late());
    auto frames = frames_of(pid, program);
    if (!frames) return fail(frames.error().kind, frames.error().text);
    if (frames->empty()) {
      return fail(EditSearchError::Kind::NotExposed,
                  "the program shows the accessibility bus no windows");
    }
    const Frame* frame = frame_for(*frames, request.title, request.handle);
    if (!frame) {
      return fail(EditSearchError::Kind::Element,
                  "no window of the program on the accessibility bus matches it");
    }
    std::vector<Ref<AtspiAccessible>> found;
    for (;;) {
      auto searched = find_edits(pid, frame->accessible.get());
      if (!searched) return fail(searched.error().kind, searched.error().text);
      found = std::move(*searched);
      bool building = Clock::now() - asked_at_[pid] < kTreeBuildWait;
      if (!found.empty() || !building || !shows_nothing(frame->accessible.get()) ||
          Clock::now() + kTreeBuildPoll >= deadline_) {
        break;
      }
      std::this_thread::sleep_for(kTreeBuildPoll);
    }
    if (found.empty() && shows_nothing(frame->accessible.get())) {
      return fail(EditSearchError::Kind::NotExposed,
                  "its window shows the accessibility bus nothing inside it");
    }
    std::vector<std::optional<EditControl>> edits;
    for (const auto& accessible : found) {
      if (expired()) return fail(EditSearchError::Kind::Search, late());
      edits.emplace_back(read_edit(accessible.get()));
    }
    answered(pid);
    return edits;
  }

  milliseconds call_timeout_;
  Clock::time_point deadline_{};
  std::map<AtspiAccessible*, Pid> pids_;
  std::vector<Ref<AtspiAccessible>> held_;  // keeps the keys of `pids_` alive
  std::set<Pid> asked_;
  std::map<Pid, Clock::time_point> asked_at_;
  struct HungMark {
    Clock::time_point until;
    milliseconds wait;
  };
  milliseconds hung_retry_;
  std::map<Pid, HungMark> hung_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// One line without its end, none at the end of the input. An overlong line is dropped whole.
std::optional<std::string> read_line(int fd, std::string& buffer) {
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    if (buffer.size() > kMaxRequestBytes) buffer.clear();
    char chunk[4096];
    ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

milliseconds milliseconds_option(std::span<const std::string_view> arguments,
                                 std::string_view option, milliseconds fallback) {
  milliseconds chosen = fallback;
  for (auto argument : arguments) {
    if (!argument.starts_with(option)) continue;
    argument.remove_prefix(option.size());
    int value = 0;
    auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
    if (error == std::errc() && end == argument.data() + argument.size() && value > 0)
      chosen = milliseconds(value);
  }
  return chosen;
}

}  // namespace

int run_atspi_reader(std::span<const std::string_view> arguments) {
  std::signal(SIGPIPE, SIG_IGN);
  const milliseconds call_timeout =
      milliseconds_option(arguments, "--call-timeout-ms=", milliseconds(1000));
  const milliseconds hung_retry =
      milliseconds_option(arguments, "--hung-retry-ms=", milliseconds(30000));
  auto address = accessibility_bus_address(call_timeout);
  if (!address) return write_all(STDOUT_FILENO, reader::hello_line(address.error())) ? 0 : 1;
  // Only this thread runs yet, and libatspi reads the address from here.
  ::setenv("AT_SPI_BUS_ADDRESS", address->c_str(), 1);
  atspi_set_timeout(static_cast<gint>(call_timeout.count()), -1);
  if (atspi_init() > 1) {
    return write_all(STDOUT_FILENO,
                     reader::hello_line(std::string("the accessibility bus cannot be joined")))
               ? 0
               : 1;
  }
  if (!write_all(STDOUT_FILENO, reader::hello_line(std::nullopt))) return 1;

  Reader reader(call_timeout, hung_retry);
  std::string buffer;
  while (auto line = read_line(STDIN_FILENO, buffer)) {
    auto request = reader::parse_request(*line);
    std::string answer =
        request ? reader.answer(*request)
                : reader::edits_line(std::unexpected(EditSearchError{
                      EditSearchError::Kind::Search, "not a request: " + request.error()}));
    if (!write_all(STDOUT_FILENO, answer)) break;
  }
  return 0;
}

}  // namespace murmurscope::os::ui_automation
