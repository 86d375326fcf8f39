/*
 * Builds the help and usage texts by walking the CLI11 command tree. usageText joins the synopsis
 * with sections that are empty when they have nothing to list and otherwise bring their own
 * leading blank line, so they can be added up without separators. helpText puts the command's
 * description in front of that. Nothing is kept between calls.
 */
#include "cli/help_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/quote.h"

namespace vandrel::cli {
namespace {

struct Row {
  std::string left;
  std::string right;
};

// Rows with their right column aligned, each line indented by two spaces.
std::string table(const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.left.size());
  std::string out;
  // The inner braces take the width argument. With "plan" and "completion" the width is 10, so
  // "plan" gets six spaces of padding and both right columns start after 2 + 10 + 3 characters.
  for (const auto& row : rows) out += fmt::format("  {:<{}}   {}\n", row.left, width, row.right);
  return out;
}

// Visible positionals carry their synopsis in the option text ("[command]").
std::string synopsis(const CLI::App& command) {
  std::string line = commandPath(command);
  // An empty filter yields the subcommands the tree defines; the call without an argument would
  // yield those found while parsing.
  if (!command.get_subcommands({}).empty()) line += " [command]";
  // An empty group marks a hidden positional, such as the ignored "args" of plan, apply and run in
  // root.cpp.
  for (const auto* arg : command.get_options(
           [](const CLI::Option* o) { return o->get_positional() && !o->get_group().empty(); })) {
    line += " " + arg->get_option_text();
  }
  return line + " [options]";
}

// The four spaces take the place of "-h, ", so long names line up whether or not there is a short
// one. An option listed here needs a long name: front() of an empty list is undefined.
std::string optionNames(const CLI::Option& option) {
  std::string names =
      option.get_snames().empty() ? "    " : "-" + option.get_snames().front() + ", ";
  names += "--" + option.get_lnames().front();
  if (takesValue(option)) names += " " + option.get_type_name();
  return names;
}

// Text defaults are quoted and others are printed bare. Flags and empty defaults get no suffix, so
// a source that has not been set shows none.
std::string defaultSuffix(const CLI::Option& option) {
  const auto& value = option.get_default_str();
  if (!takesValue(option) || value.empty()) return "";
  return option.get_type_name() == "text" ? fmt::format(" (default {})", quote(value))
                                          : fmt::format(" (default {})", value);
}

std::string optionsSection(const CLI::App& command) {
  std::vector<Row> rows;
  // Rows keep the order in which the options were added, so a help flag set again after the others
  // moves below them.
  for (const auto* option :
       command.get_options([](const CLI::Option* o) { return o->nonpositional(); })) {
    rows.push_back({optionNames(*option), option->get_description() + defaultSuffix(*option)});
  }
  return rows.empty() ? "" : "\nOptions:\n" + table(rows);
}

std::string commandsSection(const CLI::App& command) {
  std::vector<Row> rows;
  for (const auto* sub : command.get_subcommands({})) {
    rows.push_back({sub->get_name(), sub->get_description()});
  }
  return rows.empty() ? "" : "\nCommands:\n" + table(rows);
}

// Shown with the options whose defaults the file can keep.
std::string configFileSection(const CLI::App& command) {
  // Positionals do not count: a command that takes just a shell name or a topic gets no config
  // section.
  const auto valued = command.get_options(
      [](const CLI::Option* o) { return o->nonpositional() && takesValue(*o); });
  if (valued.empty()) return "";
  return "\nConfig file:\n"
         "  $XDG_CONFIG_HOME/vandrel/config.toml, else ~/.config/vandrel/config.toml,\n"
         "  sets the defaults of the options above that take a value: in TOML, each\n"
         "  key named like its option (target = \"~/Albums\"). The command line wins.\n";
}

std::string footer(const CLI::App& command) {
  if (command.get_subcommands({}).empty()) return "";
  return fmt::format("\nUse \"{} [command] --help\" for more about a command.\n",
                     commandPath(command));
}

}  // namespace

// A flag expects no items, so its minimum is 0; an option whose value may be left out would count
// as a flag too.
bool takesValue(const CLI::Option& option) {
  return option.get_items_expected_min() > 0;
}

std::string commandPath(const CLI::App& command) {
  std::string path = command.get_name();
  // Climbs from the command to the root and puts each parent's name in front: "plan" becomes
  // "vandrel plan".
  for (const auto* parent = command.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

std::string helpText(const CLI::App& command) {
  return command.get_description() + "\n\n" + usageText(command);
}

std::string usageText(const CLI::App& command) {
  return "Usage:\n  " + synopsis(command) + "\n" + commandsSection(command) +
         optionsSection(command) + configFileSection(command) + footer(command);
}

}  // namespace vandrel::cli
