#include "cli/root.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>

#include "base/cancel.h"
#include "base/quote.h"
#include "cli/apply.h"
#include "cli/completion.h"
#include "cli/help_text.h"
#include "cli/plan.h"
#include "cli/run.h"
#include "cli/validate.h"
#include "config/config_file.h"
#include "config/source.h"

namespace vandrel::cli {
namespace {

// Digits with an optional sign, in any base the parser reads, of any size.
bool isWholeNumber(const std::string& text) {
  char* end = nullptr;
  std::strtoll(text.c_str(), &end, 0);
  return !text.empty() && end == text.c_str() + text.size();
}

// Reads `value` into `field` as the parser reads integers. A whole number
// too large for the setting is refused with the setting's range, which says
// more than the parser's "Could not convert"; other words are left for the
// parser to refuse.
bool storeInteger(const std::string& name, const std::string& value, int least, int most,
                  int& field) {
  if (CLI::detail::lexical_cast(value, field)) return true;
  if (!isWholeNumber(value)) return false;
  throw CLI::ValidationError(
      fmt::format("unsupported {} {} (use {}..{})", name, value, least, most));
}

class CommandLine {
 public:
  CommandLine(const Actions& actions, std::ostream& out, std::ostream& err);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  Status run(const std::vector<std::string>& commandLine);

 private:
  CLI::App& addSubcommand(const std::string& name, const std::string& description);
  void addPersistentOptions(CLI::App& command);
  void moveHelpFlagLast(CLI::App& command);

  const CLI::App& selectedCommand() const;
  Status dispatch(const CLI::App& command);
  Status showHelpTopic();
  Status printCompletion();
  Status prepareOptions();
  Result<std::vector<config::FileSetting>> readConfigFile() const;
  bool givenOnCommandLine(const std::string& key) const;
  Status report(const CLI::App& command, const Error& error);
  Status reportActionError(const CLI::App& command, const Error& error);

  const Actions& actions_;
  std::ostream& out_;
  std::ostream& err_;

  config::Options options_;
  ApplyFlags applyFlags_;
  PlanFlags planFlags_;
  std::vector<std::string> ignoredArgs_, helpTopic_, shell_;

  CLI::App root_{"Import photos/videos from DCIM into day-based album folders", "vandrel"};
  std::map<const CLI::App*, std::function<Status()>> actionOf_;
  CLI::App* help_ = nullptr;
  CLI::App* completion_ = nullptr;
};

CommandLine::CommandLine(const Actions& actions, std::ostream& out, std::ostream& err)
    : actions_(actions), out_(out), err_(err) {
  // Unknown words after "vandrel" are kept, so they can be reported as
  // unknown commands rather than as stray arguments.
  root_.allow_extras();
  root_.require_subcommand(0, 1);
  addPersistentOptions(root_);
  moveHelpFlagLast(root_);
  root_.set_version_flag("-v,--version", fmt::format("vandrel version {}", kVersion),
                         "version for vandrel");

  auto& plan = addSubcommand("plan", "Preview grouped day folders and file counts");
  auto& apply = addSubcommand("apply", "Copy files into day folders");
  auto& run = addSubcommand("run", "Interactive end-to-end flow (preflight, decisions, execute)");
  for (auto* command : {&plan, &apply, &run}) {
    command->allow_extras(false);  // unknown options are errors here
    addPersistentOptions(*command);
    // Positional arguments mean nothing to these commands and are ignored.
    command->add_option("args", ignoredArgs_)->group("");
  }
  apply.add_flag("--yes", applyFlags_.yes, "run without confirmation prompt")->trigger_on_parse();
  apply
      .add_flag("--verify", applyFlags_.verify,
                "read every copy back from the disk and compare it with its source")
      ->trigger_on_parse();
  plan.add_flag("--explain-times", planFlags_.explainTimes,
                "list where each file's capture time came from")
      ->trigger_on_parse();
  for (auto* command : {&plan, &apply, &run}) moveHelpFlagLast(*command);

  actionOf_[&plan] = [this] { return actions_.plan(options_, planFlags_); };
  actionOf_[&apply] = [this] { return actions_.apply(options_, applyFlags_); };
  actionOf_[&run] = [this] { return actions_.run(options_); };

  completion_ = &addSubcommand("completion", "Print the completion script for a shell");
  completion_->add_option("shell", shell_, "bash, zsh or fish")->option_text("bash|zsh|fish");
  help_ = &addSubcommand("help", "Help about any command");
  help_->add_option("command", helpTopic_, "the command to explain")->option_text("[command]");
  for (auto* command : {completion_, help_}) {
    // The persistent options are accepted here too, and mean nothing.
    command->fallthrough();
    moveHelpFlagLast(*command);
  }
}

CLI::App& CommandLine::addSubcommand(const std::string& name, const std::string& description) {
  return *root_.add_subcommand(name, description);
}

void CommandLine::addPersistentOptions(CLI::App& command) {
  // Each value is stored the moment it is read, so a later mention wins even
  // across the root and the subcommand ("--lang en plan --lang de").
  auto text = [&](const std::string& name, std::string& field, const std::string& help) {
    return command.add_option(name, field, help)
        ->type_name("text")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->trigger_on_parse();
  };
  auto integer = [&](const std::string& name, int& field, int least, int most,
                     const std::string& help) {
    CLI::callback_t store = [name, &field, least, most](const CLI::results_t& values) {
      return storeInteger(name, values.back(), least, most, field);
    };
    command.add_option(name, store, help)
        ->type_name("int")
        ->default_str(std::to_string(field))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->trigger_on_parse();
  };
  auto& o = options_;
  text("--source", o.Source, "source directory (auto-detected when omitted)");
  text("--target", o.Target, "target directory");
  text("--lang", o.Lang, "location language (de|en)");
  command.add_flag("--confirm", o.Confirm, "ask for confirmation before executing apply")
      ->trigger_on_parse();
  text("--geocoder", o.Geocoder, "reverse geocoder provider (nominatim|offline|none)");
  text("--geocode-cache", o.GeocodeCache, "path to geocode cache json");
  integer("--geohash-precision", o.GeohashPrecision, kMinGeohashPrecision, kMaxGeohashPrecision,
          "geohash precision for clustering (1..12)");
  integer("--segment-gap-minutes", o.SegmentGapMinutes, kMinSegmentGapMinutes,
          kMaxSegmentGapMinutes, "time gap in minutes that starts a new segment");
  text("--collision-mode", o.CollisionMode, "filename collision handling: suffix|ask|fail");
  text("--geocoder-url", o.GeocoderUrl, "base address of the Nominatim service");
  text("--copier", o.Copier, "file copier (builtin|rclone)");
  integer("--transfers", o.Transfers, kMinTransfers, kMaxTransfers,
          "files uploaded at once to a remote target (1..8)");
  text("--verify-by", o.VerifyBy, "how copies on a remote are verified (read-back|remote-hash)");
  command.add_flag("--reimport", o.Reimport, "copy again the files the target has imported before")
      ->trigger_on_parse();
  // Repeatable; given before and after the command, all of them count.
  auto repeatable = [&](const std::string& name, std::vector<std::string>& field,
                        const std::string& help) {
    CLI::callback_t add = [&field](const CLI::results_t& values) {
      field.insert(field.end(), values.begin(), values.end());
      return true;
    };
    command.add_option(name, add, help)
        ->type_name("text")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  repeatable("--time-shift", o.TimeShift,
             "move the capture times of every file, or of one camera model's "
             "([MODEL=]+-[D.]HH:MM[:SS], repeatable)");
  repeatable("--backup", o.Backups,
             "also copy every file to this folder or remote:path (repeatable, at most 4)");
  repeatable("--backup-optional", o.OptionalBackups,
             "a backup that may be missing without keeping files on the card (repeatable)");
}

void CommandLine::moveHelpFlagLast(CLI::App& command) {
  command.set_help_flag("-h,--help", "help for " + command.get_name());
}

// The parser drops the empty value of "--lang=" and then misses it; given as
// a separate word it arrives, so an empty value reaches validation like any other.
std::vector<std::string> splitEmptyValues(const std::vector<std::string>& args) {
  std::vector<std::string> split;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == "--") {
      split.insert(split.end(), it, args.end());
      break;
    }
    if (it->starts_with("--") && it->ends_with('=') && it->find('=') == it->size() - 1) {
      split.push_back(it->substr(0, it->size() - 1));
      split.emplace_back();
    } else {
      split.push_back(*it);
    }
  }
  return split;
}

const CLI::App& CommandLine::selectedCommand() const {
  const CLI::App* command = &root_;
  while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
  return *command;
}

Status CommandLine::run(const std::vector<std::string>& commandLine) {
  auto args = splitEmptyValues(commandLine);
  std::ranges::reverse(args);  // the parser takes them last to first
  try {
    root_.parse(args);
  } catch (const CLI::CallForHelp&) {
    out_ << helpText(selectedCommand());
    return {};
  } catch (const CLI::CallForVersion& version) {
    out_ << version.what() << '\n';
    return {};
  } catch (const CLI::Error& parseError) {
    return report(selectedCommand(), Error(parseError.what()));
  }
  if (const auto extras = root_.remaining(); !extras.empty()) {
    const auto& word = extras.front();
    return report(root_,
                  Error(word.starts_with('-')
                            ? std::string(CLI::ExtrasError(extras).what())
                            : fmt::format("unknown command {} for \"vandrel\"", quote(word))));
  }
  return dispatch(selectedCommand());
}

const Error& ErrInConfigFile() {
  static const Error kind("config file fault");
  return kind;
}

Status CommandLine::dispatch(const CLI::App& command) {
  if (&command == &root_) {
    out_ << helpText(root_);
    return {};
  }
  if (&command == help_) return showHelpTopic();
  if (&command == completion_) return printCompletion();
  if (auto prepared = prepareOptions(); !prepared) {
    // A fault in the config file is none of the command line's.
    if (prepared.error().is(ErrInConfigFile())) return reportActionError(command, prepared.error());
    return report(command, prepared.error());
  }
  if (auto done = actionOf_.at(&command)(); !done) return reportActionError(command, done.error());
  return {};
}

Status CommandLine::showHelpTopic() {
  if (helpTopic_.empty()) {
    out_ << helpText(root_);
    return {};
  }
  const auto& topic = helpTopic_.front();
  for (const auto* command : root_.get_subcommands({})) {
    if (command->get_name() == topic) {
      out_ << helpText(*command);
      return {};
    }
  }
  return report(*help_, Error(fmt::format("unknown help topic {}", quote(topic))));
}

Status CommandLine::printCompletion() {
  if (shell_.empty()) return report(*completion_, Error("missing shell (use bash|zsh|fish)"));
  auto script = completionScript(root_, shell_.front());
  if (!script) return report(*completion_, script.error());
  out_ << *script;
  return {};
}

// The config file fills in what the command line left out. The default
// source is looked up before the checks, so it is settled even when one fails.
Status CommandLine::prepareOptions() {
  auto fromFile = readConfigFile();
  if (!fromFile) return fail(Error::tagged(fromFile.error().text(), ErrInConfigFile()));
  bool sourceGiven = givenOnCommandLine("source");
  for (const auto& setting : *fromFile) {
    if (!givenOnCommandLine(setting.key)) config::applySetting(setting, options_);
    sourceGiven = sourceGiven || setting.key == "source";
  }
  if (!sourceGiven) options_.Source = actions_.detectSource();
  return validateOptions(options_);
}

// Each value of the file is checked as the command line's are, so that a bad
// one is reported with its line, whatever the command line gives.
Result<std::vector<config::FileSetting>> CommandLine::readConfigFile() const {
  const auto path = actions_.configFile ? actions_.configFile() : std::nullopt;
  if (!path) return {};
  return config::readConfigFile(*path, validateOptions);
}

// True when --<key> was given, before the command or after it.
bool CommandLine::givenOnCommandLine(const std::string& key) const {
  auto commands = root_.get_subcommands({});
  commands.push_back(&root_);
  return std::ranges::any_of(commands, [name = "--" + key](const CLI::App* command) {
    const auto* option = command->get_option_no_throw(name);
    return option != nullptr && option->count() > 0;
  });
}

// A usage error: the command line itself was wrong, so the command's
// usage follows the error.
Status CommandLine::report(const CLI::App& command, const Error& error) {
  err_ << "Error: " << escapeControlsByLine(error.text()) << '\n' << usageText(command);
  return std::unexpected(error);
}

// Unless the action found the command line wrong, its usage would only bury
// the one line that matters.
Status CommandLine::reportActionError(const CLI::App& command, const Error& error) {
  if (error.is(ErrUsage())) return report(command, error);
  if (error.is(ErrCanceled())) {
    err_ << "Cancelled.\n";
  } else {
    err_ << "Error: " << escapeControlsByLine(error.text()) << '\n';
  }
  return std::unexpected(error);
}

}  // namespace

Actions defaultActions() {
  return {.plan = planAction,
          .apply = applyAction,
          .run = runAction,
          .detectSource = config::DetectSourceDefault,
          .configFile = config::ConfigFilePath};
}

Status execute(const std::vector<std::string>& args, const Actions& actions, std::ostream& out,
               std::ostream& err) {
  CommandLine commandLine(actions, out, err);
  return commandLine.run(args);
}

Status Execute(int argc, char** argv) {
  return execute(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), defaultActions(),
                 std::cout, std::cerr);
}

}  // namespace vandrel::cli
