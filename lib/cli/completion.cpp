// Shell completion scripts: static word lists per command, taken from the
// command tree when the script is asked for.
#include "lib/cli/completion.h"

#include <algorithm>

namespace cli {

namespace {

// Turns the command tree into shell scripts that complete sub-command names and flags. The tree is
// flattened into states, one for each path of command words, and a state yields the words that may
// come next. The bash and PowerShell scripts carry these as a table looked up by the space-joined
// path, zsh wraps the bash script, and fish gets one line per word with a condition. The
// "completion" command ties this together: its sub-commands build a script from the root only when
// they run, so the tree should be complete by then.
struct Shell {
  const char* name;
  const char* title;
  const char* long_help;  // %s = program name
};

// The text for each shell; "@" stands for the program's name.
const Shell kShells[] = {
    {"bash", "bash",
     "Generate the autocompletion script for the bash shell.\n\n"
     "This script depends on the 'bash-completion' package.\n"
     "If it is not installed already, you can install it via your OS's package manager.\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@ completion bash)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "#### Linux:\n\n"
     "\t@ completion bash > /etc/bash_completion.d/@\n\n"
     "#### macOS:\n\n"
     "\t@ completion bash > $(brew --prefix)/etc/bash_completion.d/@\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"fish", "fish",
     "Generate the autocompletion script for the fish shell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t@ completion fish | source\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\t@ completion fish > ~/.config/fish/completions/@.fish\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"powershell", "powershell",
     "Generate the autocompletion script for powershell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t@ completion powershell | Out-String | Invoke-Expression\n\n"
     "To load completions for every new session, add the output of the above command\n"
     "to your powershell profile.\n"},
    {"zsh", "zsh",
     "Generate the autocompletion script for the zsh shell.\n\n"
     "If shell completion is not already enabled in your environment you will need\n"
     "to enable it.  You can execute the following once:\n\n"
     "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@ completion zsh)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "#### Linux:\n\n"
     "\t@ completion zsh > \"${fpath[1]}/_@\"\n\n"
     "#### macOS:\n\n"
     "\t@ completion zsh > $(brew --prefix)/share/zsh/site-functions/_@\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
};

// Every '@' is replaced and there is no escape for a literal one, so the help texts can't contain
// '@' for another purpose. With the name "tool", "@ completion fish" becomes "tool completion
// fish".
std::string fill(const char* text, const std::string& name) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '@') out += name; else out += *p;
  }
  return out;
}

// Makes the program's name usable inside a shell function name: "my-tool" becomes "my_tool", which
// gives the function __my_tool_complete.
std::string identifier(const std::string& name) {
  std::string out;
  for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

// The commands completion offers: the available ones and the help command.
bool offered(const Command& c) { return c.IsAvailable() || c.Name() == "help"; }

// One completion state: the command words typed so far, the command whose
// sub-command names come next and the command whose flags apply.
struct Node {
  // Empty for the root, before any command word is typed.
  std::vector<std::string> path;
  // Both pointers refer into the tree and own nothing, so the tree must outlive the state. They
  // differ only for the states made for help topics.
  Command* names;
  Command* flags;
};

// Every command below `cmd`, with the path of words that leads to it.
void walk(Command& cmd, std::vector<std::string> path, std::vector<Node>& out) {
  // A parent is recorded before its children. The root goes in without the check that its
  // descendants must pass.
  out.push_back({path, &cmd, &cmd});
  for (auto& c : cmd.Commands()) {
    // Skipping a command here drops its whole subtree, even if commands below it are available.
    if (!offered(*c)) continue;
    std::vector<std::string> sub = path;
    sub.push_back(c->Name());
    walk(*c, sub, out);
  }
}

// Every completion state, the help command's included: after "help" come
// the names of the commands it can describe, at any depth, with the help
// command's own flags.
std::vector<Node> nodes(Command& root) {
  // Two passes are needed: the help states are built from the full list of topics, which is known
  // only after the walk has ended.
  std::vector<Node> all;
  walk(root, {}, all);
  std::vector<Node> out;
  for (const Node& n : all) {
    // Only a command at exactly "help" that is offered despite not being available is expanded.
    // One that counts as available keeps its ordinary state.
    if (n.path != std::vector<std::string>{"help"} || n.names->IsAvailable()) {
      out.push_back(n);
      continue;
    }
    Command* help = n.names;
    for (const Node& topic : all) {
      // Topics under "help" itself are left out, so no "help help" state arises. The root's empty
      // path stays in and yields the state right after "help", which offers the top-level names.
      if (!topic.path.empty() && topic.path[0] == "help") continue;
      std::vector<std::string> path = {"help"};
      path.insert(path.end(), topic.path.begin(), topic.path.end());
      // For the topic "repo list" this gives the path "help repo list", with the names below list
      // but the flags of help.
      out.push_back({path, topic.names, help});
    }
  }
  return out;
}

std::vector<std::string> childNames(Command& cmd) {
  std::vector<std::string> names;
  for (auto& c : cmd.Commands())
    if (offered(*c)) names.push_back(c->Name());
  // Sorting keeps the script's text independent of the order in which commands were added.
  std::sort(names.begin(), names.end());
  return names;
}

// The words offered in a state: sub-command names, then flags.
std::vector<std::string> words(const Node& n) {
  // Names come sorted, while flags follow in the order AllFlags gives them.
  std::vector<std::string> w = childNames(*n.names);
  for (Flag* f : n.flags->AllFlags()) {
    w.push_back("--" + f->name);
    // A zero shorthand means the flag has no short form; 'h' would add "-h".
    if (f->shorthand) w.push_back(std::string("-") + f->shorthand);
  }
  return w;
}

// The separator goes before each item but the first. An empty list gives an empty string, which is
// how the root's path becomes the key '' in the generated tables.
std::string join(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// Flags that take a value, whose next word is not a command.
std::vector<std::string> valueFlags(Command& root) {
  std::vector<std::string> names;
  for (const Node& n : nodes(root)) {
    for (Flag* f : n.flags->AllFlags()) {
      if (!f->TakesValue()) continue;
      std::string name = "--" + f->name;
      // The same flag name can turn up in many states, so it is kept once, at its first
      // appearance.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

// A single quote can't be escaped inside single quotes, so the string is closed, an escaped quote
// added and the string reopened: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string BashCompletion(Command& root) {
  std::string name = root.Name();
  std::string fn = "__" + identifier(name) + "_complete";
  std::string cases;
  for (const Node& n : nodes(root)) {
    // One case arm per state. The quoted path matches literally, spaces included, and the words
    // are joined by spaces because compgen -W splits its list on them.
    cases += "    " + shellQuote(join(n.path, " ")) + ") words=" + shellQuote(join(words(n), " ")) + " ;;\n";
  }
  // Joined with "|" to serve as a case pattern. With no such flags the string is empty, and the
  // arms that use it are left out below, as an arm without a pattern is a syntax error.
  std::string vf = join(valueFlags(root), "|");
  // The loop rebuilds the path from the words before the cursor. If --host takes a value, "tool
  // --host x repo" sets skip at --host, passes over x and ends with the path "repo". The
  // value-flag arm must precede "-*", since the first matching arm wins. Directly after such a
  // flag the function returns no words, which leaves the value to the shell's default completion.
  // A path without an arm offers no words of its own.
  return "# bash completion for " + name + "\n" + fn +
         "() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  local path=\"\" i w skip=0 words\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    w=\"${COMP_WORDS[i]}\"\n"
         "    if ((skip)); then skip=0; continue; fi\n"
         "    case \"$w\" in\n" +
         (vf.empty() ? "" : "      " + vf + ") skip=1 ;;\n") +
         "      -*) ;;\n"
         "      *) path=\"${path:+$path }$w\" ;;\n"
         "    esac\n"
         "  done\n" +
         (vf.empty() ? "" : "  case \"$prev\" in " + vf + ") COMPREPLY=(); compopt -o default 2>/dev/null; return ;; esac\n") +
         "  case \"$path\" in\n" + cases +
         "    *) words='' ;;\n"
         "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -o default -F " + fn + " " + name + "\n";
}

// "#compdef" has to be the first line for zsh to recognise the file as a completion. bashcompinit
// must run before the bash text, which ends with a call to the "complete" it defines.
std::string ZshCompletion(Command& root) {
  return "#compdef " + root.Name() + "\n# zsh completion for " + root.Name() +
         " (through bash completion)\nautoload -U +X bashcompinit && bashcompinit\n" + BashCompletion(root);
}

std::string FishCompletion(Command& root, bool descriptions) {
  std::string name = root.Name();
  std::string out = "# fish completion for " + name + "\n";
  for (const Node& n : nodes(root)) {
    // A condition names only the last command word, so "help X" shares the
    // lines of X: only the state right after "help" adds lines of its own.
    if (n.names != n.flags && n.path.size() > 1) continue;
    // For the path "repo list" the condition tests only for "list"; the root's lines apply while
    // no sub-command has been given.
    std::string cond = n.path.empty() ? "__fish_use_subcommand" : "__fish_seen_subcommand_from " + n.path.back();
    for (auto& c : n.names->Commands()) {
      if (!offered(*c)) continue;
      // "-f" keeps file names out where a command name is expected. The flag lines below don't
      // pass it.
      out += "complete -c " + name + " -f -n " + shellQuote(cond) + " -a " + c->Name();
      if (descriptions) out += " -d " + shellQuote(c->Short);
      out += "\n";
    }
    for (Flag* f : n.flags->AllFlags()) {
      out += "complete -c " + name + " -n " + shellQuote(cond) + " -l " + f->name;
      if (f->shorthand) out += std::string(" -s ") + f->shorthand;
      // "-r" tells fish that the flag needs an argument.
      if (f->TakesValue()) out += " -r";
      if (descriptions) out += " -d " + shellQuote(f->usage);
      out += "\n";
    }
  }
  return out;
}

// PowerShell's single-quoted list: @('a', 'b').
std::string powerShellList(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const auto& s : items) quoted.push_back("'" + s + "'");
  return "@(" + join(quoted, ", ") + ")";
}

// The script stops at the element that reaches the cursor, so the word being typed filters the
// candidates but isn't part of the path. A path missing from the table returns nothing.
std::string PowerShellCompletion(Command& root) {
  std::string name = root.Name();
  std::string table;
  // A PowerShell hash literal rejects duplicate keys, so each path may occur only once. nodes()
  // keeps to this for "help" by putting the expanded states in place of the plain one.
  for (const Node& n : nodes(root)) table += "    '" + join(n.path, " ") + "' = " + powerShellList(words(n)) + "\n";
  // The command words are those before the cursor that are neither flags
  // nor the value of a flag that takes one; right after such a flag, the
  // value is anything (PowerShell's own completion of paths).
  return "# powershell completion for " + name + "\n"
         "Register-ArgumentCompleter -Native -CommandName '" + name + "' -ScriptBlock {\n"
         "  param($wordToComplete, $commandAst, $cursorPosition)\n"
         "  $words = @{\n" + table +
         "  }\n"
         "  $valueFlags = " + powerShellList(valueFlags(root)) + "\n"
         "  $path = @()\n"
         "  $value = $false\n"
         "  foreach ($element in @($commandAst.CommandElements | Select-Object -Skip 1)) {\n"
         "    if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n"
         "    $w = $element.ToString()\n"
         "    if ($value) { $value = $false; continue }\n"
         "    if ($valueFlags -ccontains $w) { $value = $true; continue }\n"
         "    if ($w -notlike '-*') { $path += $w }\n"
         "  }\n"
         "  if ($value) { return }\n"
         "  $candidates = $words[$path -join ' ']\n"
         "  if ($null -eq $candidates) { return }\n"
         "  $candidates | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
         "    [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
         "  }\n"
         "}\n";
}

std::unique_ptr<Command> NewCompletionCommand(Command& root) {
  // Read now for the help texts, so the root needs its name before this call. The scripts read the
  // name again when they are generated.
  std::string name = root.Name();
  auto completion = std::make_unique<Command>();
  completion->Use = "completion";
  completion->Short = "Generate the autocompletion script for the specified shell";
  completion->Long = "Generate the autocompletion script for " + name +
                     " for the specified shell.\nSee each sub-command's help for details on how to use the "
                     "generated script.\n";
  completion->NoArgs = true;
  for (const Shell& shell : kShells) {
    auto sub = std::make_unique<Command>();
    sub->Use = shell.name;
    sub->Short = std::string("Generate the autocompletion script for ") + shell.title;
    sub->Long = fill(shell.long_help, name);
    sub->NoArgs = true;
    // The flag writes through a raw pointer while the handler holds a shared copy. That copy keeps
    // the bool alive after this loop iteration ends; a plain local would leave both with a
    // dangling pointer.
    auto noDescriptions = std::make_shared<bool>(false);
    sub->Flags().Bool(noDescriptions.get(), "no-descriptions", 0, false, "disable completion descriptions");
    std::string shellName = shell.name;
    sub->RunE = [shellName, noDescriptions](Command& cmd, const std::vector<std::string>&) -> support::Error {
      // The root is looked up from the running command instead of being captured, so commands
      // added after this function returned are in the script too.
      Command& r = *cmd.Root();
      if (shellName == "bash") cmd.Print(BashCompletion(r));
      else if (shellName == "zsh") cmd.Print(ZshCompletion(r));
      else if (shellName == "fish") cmd.Print(FishCompletion(r, !*noDescriptions));
      else cmd.Print(PowerShellCompletion(r));
      // An empty error reports success.
      return {};
    };
    completion->AddCommand(std::move(sub));
  }
  return completion;
}

}  // namespace cli
