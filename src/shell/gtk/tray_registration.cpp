/*
 * Watches one tray item until a tray host takes it, and makes it again or warns when none does.
 * The name watch sets watcher_ and the item's connection signal sets registered_. A watcher that
 * goes, or comes while the item is unregistered, arms the one timer whose check() decides what to
 * do; a registration cancels it. The callbacks get a raw pointer to this object, so the destructor
 * has to detach the timer, the watch and the signal.
 */
#include "shell/gtk/tray_registration.h"

#include "log_pipeline/log.h"
#include "shell/gtk/log_target.h"

namespace murmurscope::shell::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

}  // namespace

TrayRegistration::TrayRegistration(AppIndicator* indicator, std::string product_name, Renew renew)
    : product_name_(std::move(product_name)), renew_(std::move(renew)) {
  follow(indicator);
  // Without a session bus this reports the name as gone, which is what a user meets too.
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                            &TrayRegistration::on_appeared, &TrayRegistration::on_vanished, this,
                            nullptr);
}

TrayRegistration::~TrayRegistration() {
  cancel_check();
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (handler_ != 0 && indicator_ != nullptr) g_signal_handler_disconnect(indicator_, handler_);
}

void TrayRegistration::follow(AppIndicator* indicator) {
  if (handler_ != 0 && indicator_ != nullptr) g_signal_handler_disconnect(indicator_, handler_);
  handler_ = 0;
  indicator_ = indicator;
  // A new item has to report its own connection; the old one's state says nothing about it.
  registered_ = false;
  if (indicator_ != nullptr) {
    handler_ = g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                                G_CALLBACK(&TrayRegistration::on_connection_changed), this);
  }
}

void TrayRegistration::on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<TrayRegistration*>(data);
  self->watcher_ = true;
  // Each arrival of a watcher allows the full number of renewals again.
  self->renewals_ = 0;
  // The item registers by itself when the watcher appears.
  if (!self->registered_) self->check_in(kRegistrationBound);
}

void TrayRegistration::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<TrayRegistration*>(data);
  self->watcher_ = false;
  self->registered_ = false;
  // A name that comes back within the grace replaces this timer through on_appeared, so a host
  // that restarts quickly causes no warning here.
  self->check_in(kNoHostGrace);
}

void TrayRegistration::on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  auto* self = static_cast<TrayRegistration*>(data);
  self->registered_ = connected != FALSE;
  if (!self->registered_) return;
  self->cancel_check();
  if (self->told_) log::info(kTarget, "The tray icon is shown by the desktop's tray host now");
  self->told_ = false;
}

gboolean TrayRegistration::on_check(gpointer data) {
  auto* self = static_cast<TrayRegistration*>(data);
  // The source ends with this call. Its id is cleared first because check() may arm a new timer,
  // whose id must stay in check_source_.
  self->check_source_ = 0;
  self->check();
  return G_SOURCE_REMOVE;
}

void TrayRegistration::check_in(std::chrono::seconds delay) {
  cancel_check();
  check_source_ =
      g_timeout_add_seconds(static_cast<guint>(delay.count()), &TrayRegistration::on_check, this);
}

void TrayRegistration::cancel_check() {
  if (check_source_ != 0) g_source_remove(check_source_);
  check_source_ = 0;
}

void TrayRegistration::check() {
  if (registered_) return;
  if (!watcher_) {
    if (!told_) {
      log::warn(kTarget,
                "No tray host: nothing on the session bus owns {} (the desktop shows no "
                "StatusNotifier items, as GNOME Shell without its AppIndicator extension), so the "
                "tray icon is not shown; starting {} again brings it forward",
                kWatcherName, product_name_);
    }
    told_ = true;
    return;
  }
  // With 3 renewals and a 5 s bound, a watcher that never takes the item sees new ones after about
  // 5, 10 and 15 s, and the warning comes at about 20 s, after 4 attempts.
  if (renewals_ < kRenewals) {
    ++renewals_;
    log::info(kTarget,
              "The tray icon did not register with the tray host within {} s; registering it "
              "again ({} of {})",
              kRegistrationBound.count(), renewals_, kRenewals);
    follow(renew_());
    check_in(kRegistrationBound);
    return;
  }
  if (!told_) {
    log::warn(kTarget,
              "The tray icon did not register with the tray host ({}) after {} attempts, so it "
              "is not shown; starting {} again brings it forward",
              kWatcherName, kRenewals + 1, product_name_);
  }
  told_ = true;
}

}  // namespace murmurscope::shell::gtk
