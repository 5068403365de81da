// Start at sign-in: an XDG autostart desktop entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop,
// whose Exec line starts this program's own executable with the launch arguments.
//
// Shell code reaches it through the application handle, `app.service<AutostartService>()`, and takes
// it as an `Autostart&` so that its tests can give a fake.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/xdg.h"
#include "platform/services.h"

namespace qm::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // On: the entry exists and is not marked Hidden=true. An entry that cannot be read is an error.
  [[nodiscard]] virtual Result<bool> is_enabled() = 0;
  // Writes the entry (atomically), creating the folder when needed.
  [[nodiscard]] virtual Status enable() = 0;
  // Removes the entry; no entry is success.
  [[nodiscard]] virtual Status disable() = 0;
};

// One argument as a Desktop Entry Exec line holds it: quoted when it contains a reserved character
// (with '"', '`', '$' and '\' escaped inside the quotes), "%" written "%%", and the result escaped
// as a string value of the file (a backslash doubled). Fails for text that is not UTF-8 or holds a
// control character, which an Exec line cannot carry.
Result<std::string> desktop_entry_exec_argument(std::string_view argument);

// The entry's text for `executable` started with `arguments`; `name` is the program's name.
Result<std::string> autostart_entry_text(std::string_view name, std::string_view executable,
                                         const std::vector<std::string>& arguments);

// The entry file of one program.
class AutostartEntry final : public Autostart {
 public:
  // `file` is the entry's path; `executable` the program's absolute path (empty when it is unknown,
  // which makes enable() fail).
  AutostartEntry(std::filesystem::path file, std::string name, std::string executable,
                 std::vector<std::string> arguments);

  const std::filesystem::path& file() const { return file_; }
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

 private:
  std::filesystem::path file_;
  std::string name_;
  std::string executable_;
  std::vector<std::string> arguments_;
};

// The start-at-sign-in service. The entry's folder is found when the application is built; without
// a configuration folder every operation fails.
class AutostartService final : public Service, public Autostart {
 public:
  explicit AutostartService(std::vector<std::string> arguments,
                            xdg::Environment env = xdg::Environment::process());

  std::string_view name() const override { return "autostart"; }
  Status initialize(App& app, const config::Context& context) override;

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

 private:
  std::vector<std::string> arguments_;
  xdg::Environment env_;
  std::optional<AutostartEntry> entry_;
};

}  // namespace qm::platform
