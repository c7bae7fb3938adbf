// Whether the tray icon reached a tray host: a StatusNotifier item is shown only by a host that
// owns org.kde.StatusNotifierWatcher on the session bus. This follows the watcher's name and the
// item's registration; when a watcher did not take the item within kRegistrationBound, the item is
// made anew (at most kRenewals times); and what is missing (no watcher, or one that never took the
// item) is logged once per absence, with what the user can do. Main thread only; no callback runs
// after the destructor.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

namespace murmurscope::shell::gtk {

inline constexpr std::chrono::seconds kNoHostGrace{5};  // a panel may start after the program
inline constexpr std::chrono::seconds kRegistrationBound{5};
inline constexpr int kRenewals = 3;

class TrayRegistration {
 public:
  // `renew` replaces the item with a new one and returns it.
  using Renew = std::function<AppIndicator*()>;

  TrayRegistration(AppIndicator* indicator, std::string product_name, Renew renew);
  ~TrayRegistration();
  TrayRegistration(const TrayRegistration&) = delete;
  TrayRegistration& operator=(const TrayRegistration&) = delete;

 private:
  static void on_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                          gpointer self);
  static void on_vanished(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer self);
  static gboolean on_check(gpointer self);

  void follow(AppIndicator* indicator);
  void check_in(std::chrono::seconds delay);
  void cancel_check();
  void check();

  AppIndicator* indicator_ = nullptr;  // borrowed
  std::string product_name_;
  Renew renew_;
  guint watch_ = 0;
  guint check_source_ = 0;
  gulong handler_ = 0;
  bool watcher_ = false;
  bool registered_ = false;
  int renewals_ = 0;
  bool told_ = false;
};

}  // namespace murmurscope::shell::gtk
