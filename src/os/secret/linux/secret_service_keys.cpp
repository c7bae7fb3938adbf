#include "os/secret/linux/secret_service_keys.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "base/named_thread.h"

namespace murmurscope::os::secret {
namespace {

constexpr const char* kLabel = "Murmurscope session key";
constexpr const char* kContentType = "application/octet-stream";

// Whether the user's session bus has an address GLib would connect to; without one nothing is
// tried, so no bus is ever launched for the key.
bool has_session_bus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime &&
         std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

// Cancels a GCancellable when the deadline passes, unless it is stopped first. Its thread shares
// only `Shared` and the cancellable's own reference, so a bounded join that gives up leaves
// nothing dangling.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds bound)
      : shared_(std::make_shared<Shared>()) {
    g_object_ref(cancellable);
    auto started = base::spawn_named("secret-deadline", [shared = shared_, cancellable, bound] {
      std::unique_lock lock(shared->mutex);
      if (!shared->condition.wait_for(lock, bound, [&] { return shared->stopped; }))
        g_cancellable_cancel(cancellable);
      lock.unlock();
      g_object_unref(cancellable);
    });
    if (started) {
      thread_ = std::move(*started);
    } else {
      // Without a watchdog nothing could end a hung call: give up at once instead.
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
  }
  ~Deadline() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopped = true;
    }
    shared_->condition.notify_all();
    if (thread_.joinable()) (void)thread_.join_for(std::chrono::seconds(2));
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable condition;
    bool stopped = false;
  };
  std::shared_ptr<Shared> shared_;
  base::NamedThread thread_;
};

}  // namespace

struct SecretServiceKeys::State {
  SecretServiceItem item;
  std::chrono::milliseconds bound{};
  SecretSchema schema{};
  GCancellable* cancellable = nullptr;
  std::unique_ptr<Deadline> deadline;
  // The proxy's signals are delivered here, never to the GTK main loop, which would otherwise
  // run them on another thread than this one.
  GMainContext* context = nullptr;
  SecretService* service = nullptr;

  State() : context(g_main_context_new()) { g_main_context_push_thread_default(context); }
  ~State() {
    if (service) g_object_unref(service);
    deadline.reset();
    if (cancellable) g_object_unref(cancellable);
    // What the proxy left behind (its unsubscriptions) runs here; none of it waits on the bus.
    for (int round = 0; round < 100 && g_main_context_iteration(context, FALSE); ++round) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  GHashTable* attributes() const {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("application"),
                        const_cast<char*>(item.application.c_str()));
    g_hash_table_insert(table, const_cast<char*>("folder"), const_cast<char*>(item.folder.c_str()));
    return table;
  }

  // Takes `error` and says what went wrong; a call ended by the deadline says so.
  std::string failure(GError* error, std::string_view step) const {
    std::string text;
    if (g_cancellable_is_cancelled(cancellable)) {
      text =
          fmt::format("the Secret Service did not answer within {} ms ({})", bound.count(), step);
    } else {
      text = error ? fmt::format("{}: {}", step, error->message) : std::string(step);
    }
    if (error) g_error_free(error);
    return text;
  }
};

SecretServiceKeys::SecretServiceKeys(std::unique_ptr<State> state) : state_(std::move(state)) {}
SecretServiceKeys::~SecretServiceKeys() = default;

std::expected<std::unique_ptr<SecretServiceKeys>, std::string> SecretServiceKeys::open(
    SecretServiceItem item, std::chrono::milliseconds bound) {
  if (!has_session_bus()) return std::unexpected(std::string("no session bus"));
  auto state = std::make_unique<State>();
  state->item = std::move(item);
  state->bound = bound;
  state->schema.name = state->item.schema.c_str();
  state->schema.flags = SECRET_SCHEMA_NONE;
  state->schema.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
  state->schema.attributes[1] = {"folder", SECRET_SCHEMA_ATTRIBUTE_STRING};
  state->cancellable = g_cancellable_new();
  state->deadline = std::make_unique<Deadline>(state->cancellable, bound);
  GError* error = nullptr;
  // A proxy of its own (not libsecret's shared one), gone with this object; opening a session
  // is the first call the service must answer.
  state->service = secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, state->cancellable, &error);
  if (!state->service) return std::unexpected(state->failure(error, "the Secret Service"));
  return std::unique_ptr<SecretServiceKeys>(new SecretServiceKeys(std::move(state)));
}

std::expected<std::optional<Bytes>, std::string> SecretServiceKeys::lookup() {
  GError* error = nullptr;
  GHashTable* attributes = state_->attributes();
  // A locked item is unlocked, which may ask the user: the deadline ends an unanswered prompt.
  GList* items = secret_service_search_sync(
      state_->service, &state_->schema, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      state_->cancellable, &error);
  g_hash_table_unref(attributes);
  if (error) return std::unexpected(state_->failure(error, "reading the session key"));
  std::optional<Bytes> key;
  if (items) {
    auto* item = static_cast<SecretItem*>(items->data);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
      key = Bytes(bytes, bytes + length);
      secret_value_unref(value);
    } else if (secret_item_get_locked(item)) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(state_->failure(nullptr, "the session key's collection stays locked"));
    }
  }
  g_list_free_full(items, g_object_unref);
  return key;
}

std::expected<void, std::string> SecretServiceKeys::store(std::span<const std::uint8_t> key) {
  GError* error = nullptr;
  GHashTable* attributes = state_->attributes();
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.data()),
                                        static_cast<gssize>(key.size()), kContentType);
  gboolean stored = secret_service_store_sync(state_->service, &state_->schema, attributes,
                                              SECRET_COLLECTION_DEFAULT, kLabel, value,
                                              state_->cancellable, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!stored) return std::unexpected(state_->failure(error, "storing the session key"));
  return {};
}

}  // namespace murmurscope::os::secret
