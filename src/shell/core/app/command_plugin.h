// The one way to write a shell plugin with page commands: a name and a table with one handler
// per command, filled in the constructor. A command outside the table is not the plugin's (the
// shell answers "Command {} not found"), so a misspelt or unknown name can never fall into
// another command's handler. Handlers run on the main thread, like every plugin member.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "shell/core/app/command_args.h"
#include "shell/core/app/invoke.h"
#include "shell/core/app/plugin.h"

namespace murmurscope::shell {

class CommandPlugin : public Plugin {
 public:
  using Handler = std::function<void(Invoke&, const CommandArgs&)>;

  explicit CommandPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool invoke(std::string_view command, Invoke& invoke) override;

 protected:
  void add(std::string command, Handler handler);
  // Each of `commands` is answered with the rejection `text`.
  void refuse(std::initializer_list<std::string_view> commands, const std::string& text);

 private:
  std::string name_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

// "{what} is not available on this platform".
std::string unavailable_text(std::string_view what);
// "{what} is not available yet": a placeholder until the feature is built.
std::string not_available_yet_text(std::string_view what);

// Rejects the call with the argument error's text.
void reject(const Invoke& invoke, const ArgError& error);

}  // namespace murmurscope::shell
