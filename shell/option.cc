/*
 * Builds the start-up configuration record and the steps that change it. A record starts from its
 * defaults plus three bundle paths computed from the executable's directory. The option functions
 * capture their arguments by value and return closures, so a record changes only when a step is
 * called on it, and the same step can be applied to several records. Text helpers split the VM
 * argument string and derive an application id from a title.
 */
#include "shell/option.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "shell/internal/execpath.h"
#include "shell/internal/log.h"
#include "tarnwick/build_constants.h"

namespace tarnwick {

const std::string_view ProjectName = build_constants::ProjectName;

namespace {

// Start-up failures that no caller can mend end the process here, with their line.
[[noreturn]] void exitWithLine(std::string_view line) {
  // _Exit runs no destructors or atexit handlers, so the log has to be flushed explicitly before
  // it.
  internal::log::Line(line);
  internal::log::Flush();
  std::_Exit(1);
}

// Normalising works on the text alone: "/opt/app/." with "libapp.so" gives "/opt/app/libapp.so".
// The disk is not consulted, so a missing file goes unnoticed here.
std::string besideExecutable(const std::filesystem::path& directory, const char* name) {
  return (directory / name).lexically_normal().string();
}

}  // namespace

config newApplicationConfigBeside(std::string_view executablePath) {
  // A bare file name has an empty parent, which leaves the bundle paths relative to the working
  // directory.
  std::filesystem::path directory = std::filesystem::path(executablePath).parent_path();
  config configuration;
  configuration.flutterAssetsPath = besideExecutable(directory, "flutter_assets");
  configuration.icuDataPath = besideExecutable(directory, "icudtl.dat");
  configuration.elfSnapshotpath = besideExecutable(directory, "libapp.so");
  return configuration;
}

config newApplicationConfig() {
  Expected<std::string> executable = internal::execpath::ExecPath();
  if (!executable) exitWithLine("failed to resolve path for executable: " + executable.error().Text());
  return newApplicationConfigBeside(*executable);
}

std::vector<std::string> SplitVMArguments(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    size_t separator = text.find(';');
    // Without a further ";" the separator is npos and substr takes the whole rest, so the last
    // piece is stored before the return. "a;;b" gives "a", "", "b", and "a;" gives "a", "".
    pieces.emplace_back(text.substr(0, separator));
    if (separator == std::string_view::npos) return pieces;
    text.remove_prefix(separator + 1);
  }
}

std::string ApplicationIDFromTitle(std::string_view title) {
  std::string id;
  bool separate = false;
  for (char c : title) {
    // Explicit ASCII ranges keep the id independent of the locale. Bytes of a multi-byte UTF-8
    // character count as separators, so "Café 9" gives "caf-9".
    bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      letter = true;
    }
    if (!letter) {
      // A separator is only remembered here and written before the next kept character. " A--b!"
      // gives "a-b": the leading space finds an empty id, the two dashes set the same flag, and
      // nothing follows the "!" to write its dash.
      separate = !id.empty();
      continue;
    }
    if (separate) id += '-';
    separate = false;
    id += c;
  }
  return id.empty() ? "tarnwick" : id;
}

Option WindowInitialDimensions(int64_t width, int64_t height) {
  if (width < 1) exitWithLine("invalid initial value for width, must be 1 or greater.");
  if (height < 1) exitWithLine("invalid initial value for height, must be 1 or greater.");
  return [width, height](config& c) { c.windowInitialDimensions = {width, height}; };
}

Option EngineSwitchesFromEnvironment() {
  return [](config& c) { c.engineSwitchesFromEnvironment = true; };
}

Option OptionVMArguments(std::vector<std::string> vmArguments) {
  // The step replaces the whole list, so of two such steps only the later one's arguments remain.
  // {"--a", "--b"} becomes {"", "--a", "--b"}.
  return [vmArguments = std::move(vmArguments)](config& c) {
    // The engine reads its command line the way a program reads argv: the
    // first element stands for the program name.
    c.vmArguments.assign(1, std::string());
    c.vmArguments.insert(c.vmArguments.end(), vmArguments.begin(), vmArguments.end());
  };
}

Option WindowIcon(IconProvider iconProvider) {
  // Stores the provider without calling it, so a failure to produce icons does not show up here.
  return [iconProvider = std::move(iconProvider)](config& c) { c.windowIconProvider = iconProvider; };
}

Option AddPlugin(std::shared_ptr<Plugin> plugin) {
  // Unlike the steps that overwrite a field, this one accumulates: a plugin added twice is listed
  // twice. The step and the record share ownership of the same plugin object.
  return [plugin = std::move(plugin)](config& c) { c.plugins.push_back(plugin); };
}

std::vector<Option> BuiltAppOptions(std::string_view title, std::string_view id, std::string_view vmArguments) {
  // The views are copied into strings, so the caller's text need not outlive the call. An empty
  // vmArguments still yields one empty argument after the program-name slot, making the list {"",
  // ""}.
  return {WindowTitle(std::string(title)), ApplicationID(std::string(id)),
          OptionVMArguments(SplitVMArguments(vmArguments)), WindowIconFile("assets/icon.png")};
}

Option WindowInitialLocation(int64_t xpos, int64_t ypos) {
  return [xpos, ypos](config& c) { c.windowInitialLocation = {xpos, ypos}; };
}

Option WindowDimensionLimits(int64_t minWidth, int64_t minHeight, int64_t maxWidth, int64_t maxHeight) {
  return [limits = windowDimensionLimits{minWidth, minHeight, maxWidth, maxHeight}](config& c) {
    c.windowDimensionLimits = limits;
  };
}

Option WindowMode(tarnwick::windowMode mode) {
  return [mode](config& c) { c.windowMode = mode; };
}

Option WindowAlwaysOnTop(bool enabled) {
  return [enabled](config& c) { c.windowAlwaysOnTop = enabled; };
}

Option WindowTransparent(bool enabled) {
  return [enabled](config& c) { c.windowTransparent = enabled; };
}

Option BackOnEscape(bool backOnEscape) {
  return [backOnEscape](config& c) { c.backOnEscape = backOnEscape; };
}

Option ForcePixelRatio(double ratio) {
  return [ratio](config& c) { c.forcePixelRatio = ratio; };
}

Option ScrollAmount(double amount) {
  return [amount](config& c) { c.scrollAmount = amount; };
}

Option PopBehavior(tarnwick::popBehavior behavior) {
  return [behavior](config& c) { c.popBehavior = behavior; };
}

Option WindowTitle(std::string title) {
  return [title = std::move(title)](config& c) { c.windowTitle = title; };
}

Option ApplicationID(std::string id) {
  return [id = std::move(id)](config& c) { c.applicationID = id; };
}

std::string ApplicationIDOf(const config& configuration) {
  // Reads the title at the time of the call, so call it after the steps have been applied; an id
  // derived earlier would miss a later WindowTitle.
  return configuration.applicationID.empty() ? ApplicationIDFromTitle(configuration.windowTitle)
                                             : configuration.applicationID;
}

}  // namespace tarnwick
