/*
 * Writes a completion script for bash, zsh or fish out of the CLI11 command tree. describeTree
 * first flattens the root and its direct subcommands into CommandInfo records, and the three
 * generators work from those records alone, so a new command or option shows up in each script
 * without a change here. What an option's value looks like is not in the parser; it comes from
 * valueHints, keyed by long name. The root is the record with the empty name, and it comes first.
 */
#include "cli/completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/quote.h"
#include "cli/help_text.h"

namespace vandrel::cli {
namespace {

// None is a flag without a value. Any takes a value about which nothing is known, so the scripts
// ask for one but suggest nothing.
enum class ValueKind { None, Any, Directory, File, Choice };

struct OptionInfo {
  std::string shortName;  // without "-", may be empty
  std::string longName;   // without "--"
  std::string help;
  ValueKind kind = ValueKind::None;
  // Filled only for ValueKind::Choice.
  std::vector<std::string> choices;
};

struct CommandInfo {
  std::string name;  // empty for the root
  std::string help;
  std::vector<OptionInfo> options;
  std::vector<std::string> words;  // what its positional argument may be
};

struct ValueHint {
  ValueKind kind;
  std::vector<std::string> choices;
};

// What the values of the options look like, beyond "some text".
const std::map<std::string, ValueHint, std::less<>>& valueHints() {
  // Keys are long names without the dashes, so a hint holds for that option in whichever command
  // declares it. An option that takes a value but has no entry here stays ValueKind::Any.
  static const std::map<std::string, ValueHint, std::less<>> hints = {
      {"source", {ValueKind::Directory, {}}},
      {"target", {ValueKind::Directory, {}}},
      {"backup", {ValueKind::Directory, {}}},
      {"backup-optional", {ValueKind::Directory, {}}},
      {"geocode-cache", {ValueKind::File, {}}},
      {"lang", {ValueKind::Choice, {"de", "en"}}},
      {"geocoder", {ValueKind::Choice, {"nominatim", "offline", "none"}}},
      {"collision-mode", {ValueKind::Choice, {"suffix", "ask", "fail"}}},
      {"copier", {ValueKind::Choice, {"builtin", "rclone"}}},
      {"verify-by", {ValueKind::Choice, {"read-back", "remote-hash"}}},
  };
  return hints;
}

OptionInfo describeOption(const CLI::Option& option) {
  OptionInfo info;
  if (!option.get_snames().empty()) info.shortName = option.get_snames().front();
  // Each option that is not positional must have a long name, as front() of an empty list is
  // undefined. Further aliases are not completed.
  info.longName = option.get_lnames().front();
  info.help = option.get_description();
  // A flag leaves here with ValueKind::None, even if its name were among the hints.
  if (!takesValue(option)) return info;
  info.kind = ValueKind::Any;
  if (auto hint = valueHints().find(info.longName); hint != valueHints().end()) {
    info.kind = hint->second.kind;
    info.choices = hint->second.choices;
  }
  return info;
}

std::vector<std::string> subcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // The empty filter asks CLI11 for every declared subcommand; the overload without an argument
  // would give only those parsed in this run.
  for (const auto* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

// The parser does not say what a positional argument may be, so the two commands with a fixed set
// of words are known by name here. "help" takes the name of any other command; the rest offer no
// words.
std::vector<std::string> positionalWords(const CLI::App& root, const CLI::App& command) {
  if (command.get_name() == "completion") return {kShells.begin(), kShells.end()};
  if (command.get_name() == "help") {
    auto names = subcommandNames(root);
    std::erase(names, "help");
    return names;
  }
  return {};
}

CommandInfo describeCommand(const CLI::App& root, const CLI::App& command) {
  CommandInfo info;
  // The root is recognised by its address, not its name, and gets the empty name the generators
  // test for. Its words are the subcommands themselves.
  info.name = &command == &root ? "" : command.get_name();
  info.help = command.get_description();
  for (const auto* option :
       command.get_options([](const CLI::Option* o) { return o->nonpositional(); })) {
    info.options.push_back(describeOption(*option));
  }
  info.words = &command == &root ? subcommandNames(root) : positionalWords(root, command);
  return info;
}

std::vector<CommandInfo> describeTree(const CLI::App& root) {
  // zshScript takes the first entry as the root, so this order matters. Only one level of
  // subcommands is visited.
  std::vector<CommandInfo> commands = {describeCommand(root, root)};
  for (const auto* sub : root.get_subcommands({})) commands.push_back(describeCommand(root, *sub));
  return commands;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  return fmt::format("{}", fmt::join(items, separator));
}

// Text inside single quotes of a POSIX shell.
std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added, and the string opened again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// ---- bash ----

std::string bashValueCase(const std::vector<CommandInfo>& commands) {
  // The map folds an option shared by several commands into one case branch, since the script
  // looks at the previous word without regard to the command. Its sorted keys keep the output
  // stable.
  std::map<std::string, std::string> actions;  // option -> completion of its value
  for (const auto& command : commands) {
    for (const auto& option : command.options) {
      switch (option.kind) {
        case ValueKind::None:
          break;
        case ValueKind::Any:
          // Returns before the script gets to offering option names or command words, which would
          // be wrong as a value.
          actions["--" + option.longName] = "return";
          break;
        case ValueKind::Directory:
          // `compopt -o filenames` has bash treat the results as paths, adding a slash after a
          // folder and quoting odd characters. Its error output is dropped, so a bash without
          // compopt still completes.
          actions["--" + option.longName] =
              "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\")); return";
          break;
        case ValueKind::File:
          actions["--" + option.longName] =
              "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return";
          break;
        case ValueKind::Choice:
          // For "lang" this gives compgen -W 'de en', so a typed "e" leaves "en".
          actions["--" + option.longName] =
              fmt::format("COMPREPLY=($(compgen -W {} -- \"$cur\")); return",
                          shellQuoted(join(option.choices, " ")));
          break;
      }
    }
  }
  std::string out;
  for (const auto& [name, action] : actions)
    out += fmt::format("        {}) {} ;;\n", name, action);
  return out;
}

std::vector<std::string> bashOptionWords(const CommandInfo& command) {
  std::vector<std::string> words;
  for (const auto& option : command.options) {
    if (!option.shortName.empty()) words.push_back("-" + option.shortName);
    words.push_back("--" + option.longName);
  }
  return words;
}

std::string bashScript(const std::vector<CommandInfo>& commands) {
  std::vector<std::string> names, valueOptions;
  for (const auto& command : commands) {
    if (!command.name.empty()) names.push_back(command.name);
    for (const auto& option : command.options) {
      // The script's search for the command must step over these options together with their
      // value. Otherwise, in "vandrel --lang help", the value would be taken for the help command.
      if (option.kind != ValueKind::None) valueOptions.push_back("--" + option.longName);
    }
  }
  // unique drops only neighbours that are equal, so the list is sorted first. An option declared
  // by three commands then stands once in the case pattern.
  std::ranges::sort(valueOptions);
  valueOptions.erase(std::ranges::unique(valueOptions).begin(), valueOptions.end());

  std::string perCommand;
  for (const auto& command : commands) {
    // The root's branch has the pattern "", which matches while the script's `command` is still
    // empty, that is, before a subcommand was typed.
    perCommand += fmt::format(
        "        {}) options={}; words={} ;;\n", command.name.empty() ? "\"\"" : command.name,
        shellQuoted(join(bashOptionWords(command), " ")), shellQuoted(join(command.words, " ")));
  }
  // Doubled braces come out of fmt as single ones, so any brace added to the script must be
  // doubled. The text filled in before each `esac` ends in its own newline. For "vandrel --lang=e"
  // the words are "vandrel", "--lang", "=" and "e": the previous word is "=", so the script goes
  // back one more to "--lang" and offers "en".
  return fmt::format(
      R"(# bash completion for vandrel
# Load it with: source <(vandrel completion bash)

_vandrel() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
    # "--lang=e" arrives as the words "--lang" "=" "e".
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" ]]; then
        prev=${{COMP_WORDS[COMP_CWORD-2]}}
    fi

    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${{COMP_WORDS[i]}} in
            {value_options})
                [[ ${{COMP_WORDS[i+1]}} == "=" ]] && ((i++))
                ((i++)) ;;
            {names})
                command=${{COMP_WORDS[i]}}
                break ;;
        esac
    done

    case $prev in
{value_case}    esac

    local options words
    case $command in
{per_command}    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    fi
}}

complete -F _vandrel vandrel
)",
      fmt::arg("value_options", join(valueOptions, "|")), fmt::arg("names", join(names, "|")),
      fmt::arg("value_case", bashValueCase(commands)), fmt::arg("per_command", perCommand));
}

// ---- zsh ----

// Text for inside the brackets of an _arguments explanation.
std::string zshExplanation(std::string_view text) {
  std::string out;
  for (char c : text) {
    // An unescaped "]" would end the explanation early. This escaping is for _arguments; the
    // quoting for the shell is put around it afterwards by shellQuoted.
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The tail of an _arguments spec, ":message:action". For "lang" it is ":lang:(de en)", a fixed
// list. The single space that ends the Any form is an action too: it shows the message and offers
// no matches.
std::string zshAction(const OptionInfo& option) {
  switch (option.kind) {
    case ValueKind::Directory:
      return ":directory:_files -/";
    case ValueKind::File:
      return ":file:_files";
    case ValueKind::Choice:
      return fmt::format(":{}:({})", option.longName, join(option.choices, " "));
    case ValueKind::Any:
      return fmt::format(":{}: ", option.longName);
    case ValueKind::None:
      return "";
  }
  return "";
}

std::string zshOptionSpec(const OptionInfo& option) {
  const auto explanation = "[" + zshExplanation(option.help) + "]";
  if (!option.shortName.empty()) {
    // "(- *)" tells _arguments to offer nothing else once this option is on the line, as help and
    // version stand alone.
    const auto exclusive = option.longName == "help" || option.longName == "version" ? "(- *)" : "";
    // The braces stay outside the quotes so that zsh expands them into two specs, one for the
    // short and one for the long name, each with the same prefix and explanation.
    return fmt::format("{}{{-{},--{}}}{}", shellQuoted(exclusive), option.shortName,
                       option.longName, shellQuoted(explanation));
  }
  // The trailing "=" lets the value follow in the same word or in the next one, so both
  // "--lang=de" and "--lang de" complete.
  const auto equals = option.kind == ValueKind::None ? "" : "=";
  return shellQuoted(
      fmt::format("--{}{}{}{}", option.longName, equals, explanation, zshAction(option)));
}

std::string zshArguments(const CommandInfo& command, std::string_view positional) {
  std::vector<std::string> specs;
  for (const auto& option : command.options) specs.push_back(zshOptionSpec(option));
  // `positional` goes in as it is, so the caller must have quoted it already.
  specs.push_back(std::string(positional));
  // The backslash before the newline continues the shell command, giving one spec to a line.
  return join(specs, " \\\n        ");
}

std::string zshScript(const std::vector<CommandInfo>& commands) {
  const auto& root = commands.front();
  std::vector<std::string> described;
  for (const auto& command : commands) {
    // _describe splits each entry at the colon into the command and its help. The quotes keep an
    // entry with spaces as one array element.
    if (!command.name.empty()) described.push_back(shellQuoted(command.name + ":" + command.help));
  }
  std::string perCommand;
  for (const auto& command : commands) {
    // The root's options are filled in separately, as `root_arguments`.
    if (command.name.empty()) continue;
    // A command without known words takes further arguments but suggests nothing for them. Of the
    // commands that have words, "help" expects a command and the other one a shell.
    const auto positional =
        command.words.empty()
            ? std::string("'*:: :'")
            : shellQuoted(fmt::format("1:{}:({})", command.name == "help" ? "command" : "shell",
                                      join(command.words, " ")));
    perCommand += fmt::format("        {})\n          _arguments \\\n        {} ;;\n", command.name,
                              zshArguments(command, positional));
  }
  // The root's specs set `state`: "command" at the first argument, "args" from there on, where
  // `$line[1]` picks the subcommand's branch. The "*::" form narrows the words to those after the
  // options, so the inner _arguments sees the subcommand as its own command line. The ending
  // serves both ways of loading: autoloaded from fpath the function runs at once, sourced it is
  // registered with compdef.
  return fmt::format(
      R"(#compdef vandrel
# zsh completion for vandrel
# Load it with: source <(vandrel completion zsh)

_vandrel() {{
  local context state state_descr line
  typeset -A opt_args
  _arguments -C \
        {root_arguments}
  case $state in
    command)
      local -a commands
      commands=({commands})
      _describe -t commands 'vandrel command' commands ;;
    args)
      case $line[1] in
{per_command}      esac ;;
  esac
}}

if [[ ${{zsh_eval_context[-1]}} == loadautofunc ]]; then
  _vandrel "$@"
else
  compdef _vandrel vandrel
fi
)",
      fmt::arg("root_arguments", zshArguments(root, "'1: :->command' \\\n        '*:: :->args'")),
      fmt::arg("commands", join(described, " ")), fmt::arg("per_command", perCommand));
}

// ---- fish ----

std::string fishOption(const OptionInfo& option, std::string_view condition) {
  // The condition is a whole fish command, so it is quoted to reach -n as one argument.
  std::string line = fmt::format("complete -c vandrel -n {}", shellQuoted(condition));
  if (!option.shortName.empty()) line += " -s " + option.shortName;
  line += " -l " + option.longName;
  switch (option.kind) {
    case ValueKind::None:
      break;
    case ValueKind::Any:
      // -x means a value is required and file names are not offered for it.
      line += " -x";
      break;
    case ValueKind::Directory:
      line += " -x -a '(__fish_complete_directories)'";
      break;
    case ValueKind::File:
      // The script turns file names off for the whole command with "-f", so -F is needed to bring
      // them back for this value.
      line += " -r -F";
      break;
    case ValueKind::Choice:
      line += " -x -a " + shellQuoted(join(option.choices, " "));
      break;
  }
  return line + " -d " + shellQuoted(option.help) + "\n";
}

std::string fishScript(const std::vector<CommandInfo>& commands) {
  std::string out =
      "# fish completion for vandrel\n"
      "# Load it with: vandrel completion fish | source\n\n"
      "complete -c vandrel -f\n";
  for (const auto& command : commands) {
    // The root's options are offered until a subcommand is typed, and a subcommand's options once
    // it is on the line.
    const auto condition = command.name.empty() ? std::string("__fish_use_subcommand")
                                                : "__fish_seen_subcommand_from " + command.name;
    if (!command.name.empty()) {
      out += fmt::format("complete -c vandrel -n __fish_use_subcommand -a {} -d {}\n", command.name,
                         shellQuoted(command.help));
      if (!command.words.empty()) {
        out += fmt::format("complete -c vandrel -n {} -a {}\n", shellQuoted(condition),
                           shellQuoted(join(command.words, " ")));
      }
    }
    for (const auto& option : command.options) out += fishOption(option, condition);
  }
  return out;
}

}  // namespace

// The shell's name must match exactly, in lower case; anything else, the empty string included,
// fails with a message naming the choices. The script is returned, not printed.
Result<std::string> completionScript(const CLI::App& root, std::string_view shell) {
  const auto commands = describeTree(root);
  if (shell == "bash") return bashScript(commands);
  if (shell == "zsh") return zshScript(commands);
  if (shell == "fish") return fishScript(commands);
  return fail(fmt::format("unsupported shell {} (use bash|zsh|fish)", quote(shell)));
}

}  // namespace vandrel::cli
