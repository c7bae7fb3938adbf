/*
 * Builds the list of shell plugins and hands its ownership to the caller. The order of the
 * push_back calls is the order of the list. Most plugins are made without arguments; the few that
 * need something from the platform or the launch get it from the options, which are taken by value
 * so that their parts can be moved out.
 */
#include "shell/plugins/all/all_plugins.h"

#include "shell/plugins/autostart/autostart_plugin.h"
#include "shell/plugins/clipboard/clipboard_plugin.h"
#include "shell/plugins/deep_link/deep_link_plugin.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/global_shortcut/global_shortcut_plugin.h"
#include "shell/plugins/http/http_plugin.h"
#include "shell/plugins/log/log_plugin.h"
#include "shell/plugins/notification/notification_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/shell/shell_plugin.h"
#include "shell/plugins/store/store_plugin.h"

namespace murmurscope::shell::plugins {

std::vector<std::unique_ptr<Plugin>> all_plugins(PluginOptions options) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<log::LogPlugin>(options.log_level));
  plugins.push_back(std::make_unique<store::StorePlugin>());
  plugins.push_back(std::make_unique<global_shortcut::GlobalShortcutPlugin>());
  plugins.push_back(std::make_unique<http::HttpPlugin>());
  plugins.push_back(std::make_unique<clipboard::ClipboardPlugin>());
  plugins.push_back(std::make_unique<dialog::DialogPlugin>());
  // The updater's options have no other user here, so they can be moved.
  plugins.push_back(std::make_unique<updater::UpdaterPlugin>(std::move(options.updater)));
  plugins.push_back(std::make_unique<notification::NotificationPlugin>());
  plugins.push_back(std::make_unique<shell::ShellPlugin>());
  plugins.push_back(std::make_unique<opener::OpenerPlugin>());
  plugins.push_back(std::make_unique<os::OsPlugin>());
  plugins.push_back(std::make_unique<fs::FsPlugin>());
  // The launch arguments are passed without a move because the single-instance plugin below needs
  // them too. After a move the optional would still count as set, but its list would have lost its
  // contents.
  plugins.push_back(std::make_unique<deep_link::DeepLinkPlugin>(options.launch_args));
  plugins.push_back(std::make_unique<single_instance::SingleInstancePlugin>(
      std::move(options.on_second_instance), options.launch_args));
  plugins.push_back(std::make_unique<autostart::AutostartPlugin>());
  return plugins;
}

}  // namespace murmurscope::shell::plugins
