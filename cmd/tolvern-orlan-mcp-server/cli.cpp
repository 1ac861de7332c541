// The command-line layer: flag parsing, command lookup, usage and help
// texts, and the automatic help and completion commands.
#include "cmd/tolvern-orlan-mcp-server/cli.h"

#include <unistd.h>

#include <algorithm>

#include "cmd/tolvern-orlan-mcp-server/completion.h"
#include "lib/support/text.h"

namespace server_cmd {

namespace {

// Turns a list of arguments into one run of a command in a tree. Execute starts at the root, adds
// the help and completion commands, and lets find walk down the tree by the words that stripFlags
// leaves; the flags stay in the argument list. The command found then parses that list against its
// own and inherited flags, answers a help request or runs its nearest pre-run and RunE. Word
// search and parser must agree on which flags take the next argument, or a flag's value would be
// read as a command.
constexpr size_t kMinNamePadding = 11;

void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string rpad(const std::string& s, size_t n) { return s.size() >= n ? s : s + std::string(n - s.size(), ' '); }

// strconv.ParseBool.
bool parseBool(const std::string& s, bool* out) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (s == t) return *out = true, true;
  for (const char* f : kFalse)
    if (s == f) return *out = false, true;
  return false;
}

// Go's %#q of a list of text: [`a` `b`].
std::string backquoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    const std::string& s = items[i];
    // An item goes between backquotes as it stands unless it holds a backquote, a control
    // character other than tab, or invalid UTF-8; then it goes through Quote instead.
    bool raw = std::none_of(s.begin(), s.end(), [](char c) {
      return c == '`' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
    }) && support::ValidUTF8(s);
    out += raw ? "`" + s + "`" : support::Quote(s);
  }
  return out + "]";
}

// Levenshtein distance, optionally ignoring letter case.
size_t distance(std::string a, std::string b, bool ignoreCase) {
  if (ignoreCase) {
    a = support::ToLower(a);
    b = support::ToLower(b);
  }
  // One row of the edit table is enough: d[j] is the cost of turning the first i bytes of a into
  // the first j bytes of b, and prev keeps the value up and to the left, which the row has already
  // overwritten. For "versio" and "version" the last cell is 1.
  std::vector<size_t> d(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t prev = d[0];
    d[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cur = d[j];
      d[j] = std::min({d[j] + 1, d[j - 1] + 1, prev + (a[i - 1] == b[j - 1] ? 0 : 1)});
      prev = cur;
    }
  }
  return d[b.size()];
}

Flag* lookup(const std::vector<Flag*>& flags, std::string_view name) {
  for (Flag* f : flags)
    if (f->name == name) return f;
  return nullptr;
}

Flag* lookupShort(const std::vector<Flag*>& flags, char c) {
  for (Flag* f : flags)
    if (f->shorthand && f->shorthand == c) return f;
  return nullptr;
}

// Whether `--name` / `-c` takes the next argument as its value; unknown
// flags are taken to do so, as the lookup before parsing does.
bool longTakesValue(const std::vector<Flag*>& flags, std::string_view name) {
  Flag* f = lookup(flags, name);
  return !f || f->TakesValue();
}
bool shortTakesValue(const std::vector<Flag*>& flags, std::string_view name) {
  if (name.empty()) return true;
  Flag* f = lookupShort(flags, name[0]);
  return !f || f->TakesValue();
}

// A "--flag" or "-f" written without "=" whose value is the next argument.
bool takesNextArg(const std::string& s, const std::vector<Flag*>& flags) {
  // Callers must test for "--" first: here its empty name would pass for an unknown flag that
  // takes a value.
  if (s.find('=') != std::string::npos || s.size() < 2 || s[0] != '-') return false;
  if (s[1] == '-') return longTakesValue(flags, s.substr(2));
  return s.size() == 2 && shortTakesValue(flags, s.substr(1));
}

// The arguments that are neither flags nor flag values.
std::vector<std::string> stripFlags(std::vector<std::string> args, const std::vector<Flag*>& flags) {
  std::vector<std::string> commands;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    if (s == "--") break;
    if (takesNextArg(s, flags)) {
      // With one argument or none left after the flag, there is at most its value, so no command
      // word can follow. For {"--logfile", "x"} i is 1 here, and 2 - 1 = 1 ends the search.
      if (args.size() - i <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// args without the first occurrence of x that is not a flag value.
std::vector<std::string> argsMinusFirst(const std::vector<std::string>& args, const std::string& x,
                                        const std::vector<Flag*>& flags) {
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    // The same value rule as in stripFlags, so that the word removed is the one found there: in
    // {"--logfile", "version", "version"} the first "version" is the file name and the second is
    // taken out. Flags stay for parseFlags.
    if (takesNextArg(s, flags)) {
      ++pos;
      continue;
    }
    if (!support::HasPrefix(s, "-") && s == x) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(pos));
      out.insert(out.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

std::string flagDisplayName(const Flag& f) {
  return f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
}

}  // namespace

// --- CSV -----------------------------------------------------------------------

support::Expected<std::vector<std::string>> ReadCSVRecord(std::string_view text) {
  std::vector<std::string> fields;
  // An empty text is a record without fields, not one empty field, so an empty value gives a
  // string-list flag an empty list.
  if (text.empty()) return fields;
  auto parseError = [](size_t col, const char* what) {
    return support::Error::New("parse error on line 1, column " + std::to_string(col) + ": " + what);
  };
  size_t i = 0;
  for (;;) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      size_t j = i + 1;
      for (;;) {
        if (j >= text.size()) return parseError(j + 1, "extraneous or missing \" in quoted-field");
        if (text[j] == '"') {
          // A doubled quote inside a quoted field stands for one quote, so "a""b" reads as a"b.
          if (j + 1 < text.size() && text[j + 1] == '"') {
            field += '"';
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        field += text[j++];
      }
      if (j < text.size() && text[j] != ',' && text[j] != '\n' && !(text[j] == '\r' && j + 1 == text.size()))
        return parseError(j + 1, "extraneous or missing \" in quoted-field");
      i = j;
    } else {
      size_t j = i;
      while (j < text.size() && text[j] != ',' && text[j] != '\n') ++j;
      std::string_view raw = text.substr(i, j - i);
      if (!raw.empty() && raw.back() == '\r' && (j == text.size() || text[j] == '\n')) raw.remove_suffix(1);
      size_t q = raw.find('"');
      if (q != std::string_view::npos) return parseError(i + q + 1, "bare \" in non-quoted-field");
      field = std::string(raw);
      i = j;
    }
    fields.push_back(std::move(field));
    if (i < text.size() && text[i] == ',') {
      // A comma always opens another field, so "a," gives "a" and an empty field: the next round
      // starts at the end of the text and reads nothing.
      ++i;
      continue;
    }
    break;  // end of text or of the first line
  }
  return fields;
}

// --- Flags ---------------------------------------------------------------------

support::Error Flag::Set(const std::string& text) {
  // A text is parsed before anything is stored, so a refused one leaves both the value and changed
  // as they were.
  switch (kind) {
    case Kind::Bool: {
      bool v;
      if (!parseBool(text, &v)) return support::Error::New("strconv.ParseBool: parsing " + support::Quote(text) + ": invalid syntax");
      *bool_value = v;
      break;
    }
    case Kind::String:
      *string_value = text;
      break;
    case Kind::StringSlice: {
      auto items = ReadCSVRecord(text);
      if (!items.ok()) return items.error();
      // The first use replaces the default, later ones append.
      if (!changed) list_value->clear();
      // With a default of [all], "--toolsets a,b --toolsets c" ends as a, b, c.
      list_value->insert(list_value->end(), items->begin(), items->end());
      break;
    }
  }
  // Set last, because the list case above still needs to know whether this is the first use.
  changed = true;
  return {};
}

std::string Flag::TypeName() const {
  switch (kind) {
    case Kind::Bool: return "";
    case Kind::String: return "string";
    case Kind::StringSlice: return "strings";
  }
  return "";
}

bool Flag::DefaultIsZero() const {
  switch (kind) {
    case Kind::Bool: return def_value == "false";
    case Kind::String: return def_value.empty();
    case Kind::StringSlice: return def_value == "[]";
  }
  return true;
}

// The set owns its flags through pointers, so the address returned here, and those collected by
// localFlags, stay valid when the vector grows. A second flag of the same name is not refused;
// lookup returns the one that comes first.
Flag* FlagSet::add(std::string name, char shorthand, Flag::Kind kind, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->kind = kind;
  f->usage = std::move(usage);
  flags_.push_back(std::move(f));
  return flags_.back().get();
}

// The default is written to *p at once, so the variable holds it even if no argument names the
// flag. Set writes through p later, so the variable must outlive the parsing.
void FlagSet::Bool(bool* p, std::string name, char shorthand, bool def, std::string usage) {
  Flag* f = add(std::move(name), shorthand, Flag::Kind::Bool, std::move(usage));
  f->bool_value = p;
  *p = def;
  f->def_value = def ? "true" : "false";
}

void FlagSet::String(std::string* p, std::string name, char shorthand, std::string def, std::string usage) {
  Flag* f = add(std::move(name), shorthand, Flag::Kind::String, std::move(usage));
  f->string_value = p;
  *p = def;
  f->def_value = std::move(def);
}

void FlagSet::StringSlice(std::vector<std::string>* p, std::string name, char shorthand, std::vector<std::string> def,
                          std::string usage) {
  Flag* f = add(std::move(name), shorthand, Flag::Kind::StringSlice, std::move(usage));
  f->list_value = p;
  f->def_value = "[";
  for (size_t i = 0; i < def.size(); ++i) f->def_value += (i ? "," : "") + def[i];
  f->def_value += "]";
  *p = std::move(def);
}

std::string FlagUsages(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    std::string left = f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    if (!f->TypeName().empty()) left += " " + f->TypeName();
    maxlen = std::max(maxlen, left.size());
    std::string usage = f->usage;
    if (!f->DefaultIsZero()) {
      usage += f->kind == Flag::Kind::String ? " (default " + support::Quote(f->def_value) + ")"
                                             : " (default " + f->def_value + ")";
    }
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  // The usage texts start three columns after the longest left part. If that is "
  // --error-reporting" with 23 characters, "  -h, --help" with 12 gets 23 - 12 + 3 = 14 spaces.
  for (const auto& [left, usage] : lines) out += left + std::string(maxlen - left.size() + 3, ' ') + usage + "\n";
  return out;
}

// --- Commands --------------------------------------------------------------------

Command::Command() = default;

// The parent owns the child and the child points back to it, so a parent must stay at its address
// once it has children.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const { return parent_ ? parent_->CommandPath() + " " + Name() : Name(); }

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";  // every command has at least --help
  return line;
}

Command* Command::Root() { return parent_ ? parent_->Root() : this; }

// Print and PrintErr look at the functions stored in the root, so setting them on a sub-command
// does not redirect its output. An empty function means the standard stream.
void Command::SetOutput(WriteFn out, WriteFn err) {
  out_ = std::move(out);
  err_ = std::move(err);
}

void Command::Print(std::string_view text) {
  Command* root = Root();
  if (root->out_) root->out_(text); else writeFd(STDOUT_FILENO, text);
}

void Command::PrintErr(std::string_view text) {
  Command* root = Root();
  if (root->err_) root->err_(text); else writeFd(STDERR_FILENO, text);
}

// The automatic help command does not count as available. Otherwise it would be offered as a
// suggestion, and it alone could make its parent seem to have usable commands; UsageString lists
// it by name instead.
bool Command::IsAvailable() const {
  if (parent_ && parent_->helpCommand_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailable(); });
}

Command* Command::findNext(const std::string& name) {
  for (auto& c : children_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

std::vector<Flag*> Command::localFlags() {
  std::vector<Flag*> out;
  for (auto& f : local_.flags()) out.push_back(f.get());
  for (auto& f : persistent_.flags()) out.push_back(f.get());
  // Made once and kept, so that the pointers handed out stay valid and a parsed --help lands in
  // help_, which execute reads. It comes last in the list, so a command's own flag named help is
  // found before it.
  if (!helpFlag_) {
    helpFlag_ = std::make_unique<Flag>();
    helpFlag_->name = "help";
    helpFlag_->shorthand = 'h';
    helpFlag_->kind = Flag::Kind::Bool;
    helpFlag_->usage = "help for " + Name();
    helpFlag_->def_value = "false";
    helpFlag_->bool_value = &help_;
  }
  out.push_back(helpFlag_.get());
  return out;
}

std::vector<Flag*> Command::inheritedFlags() {
  std::vector<Flag*> local = localFlags();
  std::vector<Flag*> out;
  // Goes from the nearest parent up and skips names already seen, so a flag close to the command
  // hides one of the same name further up. A parent's plain local flags are not passed down.
  for (Command* p = parent_; p; p = p->parent_) {
    for (auto& f : p->persistent_.flags()) {
      if (!lookup(out, f->name) && !lookup(local, f->name)) out.push_back(f.get());
    }
  }
  return out;
}

std::vector<Flag*> Command::allFlags() {
  std::vector<Flag*> out = localFlags();
  for (Flag* f : inheritedFlags()) out.push_back(f);
  return out;
}

std::string Command::UsageString() {
  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  bool subs = HasAvailableSubCommands();
  if (subs) s += "\n  " + CommandPath() + " [command]";
  if (subs) {
    s += "\n\nAvailable Commands:";
    size_t pad = kMinNamePadding;
    for (auto& c : children_) pad = std::max(pad, c->Name().size());
    std::vector<Command*> sorted;
    for (auto& c : children_) sorted.push_back(c.get());
    std::sort(sorted.begin(), sorted.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
    for (Command* c : sorted) {
      if (c->IsAvailable() || c->Name() == "help") s += "\n  " + rpad(c->Name(), pad) + " " + c->Short;
    }
  }
  s += "\n\nFlags:\n" + trimRight(FlagUsages(localFlags()));
  std::vector<Flag*> inherited = inheritedFlags();
  if (!inherited.empty()) s += "\n\nGlobal Flags:\n" + trimRight(FlagUsages(inherited));
  if (subs) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return s + "\n";
}

std::string Command::HelpString() {
  std::string s;
  const std::string& text = Long.empty() ? Short : Long;
  if (!text.empty()) s = trimRight(text) + "\n\n";
  if (Runnable() || !children_.empty()) s += UsageString();
  return s;
}

std::string Command::suggestionsFor(const std::string& typed) {
  std::vector<std::string> names;
  for (auto& c : children_) {
    if (!c->IsAvailable()) continue;
    std::string name = c->Name();
    // Either rule is enough: "versio" is one edit from "version", while "st" is three edits from
    // "stdio" and is found as its prefix.
    if (distance(typed, name, true) <= 2 || support::HasPrefix(support::ToLower(name), support::ToLower(typed)))
      names.push_back(name);
  }
  if (names.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& n : names) out += "\t" + n + "\n";
  return out;
}

// Applies flags in the order given and stops at the first error, so flags before a bad one have
// already been set.
support::Error Command::parseFlags(const std::vector<std::string>& args, std::vector<std::string>* positional) {
  std::vector<Flag*> flags = allFlags();
  auto set = [](Flag* f, const std::string& value) -> support::Error {
    if (auto err = f->Set(value)) {
      return support::Error::New("invalid argument " + support::Quote(value) + " for " +
                                 support::Quote(flagDisplayName(*f)) + " flag: " + err.Text());
    }
    return {};
  };
  for (size_t i = 0; i < args.size();) {
    const std::string& s = args[i++];
    if (s.size() < 2 || s[0] != '-') {
      positional->push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        positional->insert(positional->end(), args.begin() + static_cast<long>(i), args.end());
        break;
      }
      std::string name = s.substr(2);
      if (name[0] == '-' || name[0] == '=') return support::Error::New("bad flag syntax: " + s);
      // Tells "--url=" with an empty value from "--url" with none, which must look further.
      std::optional<std::string> value;
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      Flag* f = lookup(flags, name);
      if (!f) return support::Error::New("unknown flag: --" + name);
      if (!value) {
        if (!f->TakesValue()) {
          value = "true";
        } else if (i < args.size()) {
          value = args[i++];
        } else {
          return support::Error::New("flag needs an argument: " + s);
        }
      }
      if (auto err = set(f, *value)) return err;
      continue;
    }
    // One or more shorthand letters: -v, -vh, -v=false.
    std::string shorts = s.substr(1);
    // Letters are used up from the left: in "-vq" v is set and removed first, so the error for q
    // names "-q". A flag that takes a value ends the group, with the rest of the text or the next
    // argument as its value.
    while (!shorts.empty()) {
      char c = shorts[0];
      Flag* f = lookupShort(flags, c);
      if (!f) return support::Error::New("unknown shorthand flag: " + support::QuoteRune(static_cast<unsigned char>(c)) + " in -" + shorts);
      std::string value;
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        shorts.clear();
      } else if (!f->TakesValue()) {
        value = "true";
        shorts.erase(0, 1);
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        shorts.clear();
      } else if (i < args.size()) {
        value = args[i++];
        shorts.clear();
      } else {
        return support::Error::New("flag needs an argument: " + support::QuoteRune(static_cast<unsigned char>(c)) + " in -" + shorts);
      }
      if (auto err = set(f, value)) return err;
    }
  }
  return {};
}

// Flag errors come before help, so "-h --x" reports the unknown flag. Help comes before the
// argument check and the pre-run, so asking for it runs nothing else.
support::Error Command::execute(const std::vector<std::string>& args, bool* helpShown) {
  std::vector<std::string> positional;
  if (auto err = parseFlags(args, &positional)) return err;
  if (help_ || !Runnable()) {
    Print(HelpString());
    *helpShown = true;
    return {};
  }
  if (NoArgs && !positional.empty()) {
    return support::Error::New("unknown command " + support::Quote(positional[0]) + " for " +
                               support::Quote(CommandPath()));
  }
  // Only the nearest pre-run is called, beginning with the command itself; it gets the command
  // being run, not the one that defines it. Its error keeps RunE from running.
  for (Command* p = this; p; p = p->parent_) {
    if (p->PersistentPreRunE) {
      if (auto err = p->PersistentPreRunE(*this, positional)) return err;
      break;
    }
  }
  return RunE(*this, positional);
}

// Goes down one level for each word that names a child and removes that word from args. With
// {"--verbose", "stdio", "--url", "x"} the root finds "stdio" and leaves {"--verbose", "--url",
// "x"}, in which stdio finds no further word.
Command* Command::find(std::vector<std::string>& args) {
  Command* cmd = this;
  for (;;) {
    // --help is known here too: as a flag without a value it must not take
    // the next argument ("--help --logfile stderr").
    std::vector<std::string> words = stripFlags(args, cmd->allFlags());
    if (words.empty()) return cmd;
    Command* next = cmd->findNext(words[0]);
    if (!next) return cmd;
    args = argsMinusFirst(args, words[0], cmd->allFlags());
    cmd = next;
  }
}

void Command::initDefaultCommands() {
  // A program without sub-commands gets neither command, and a second Execute adds nothing.
  if (defaultsAdded_ || children_.empty()) return;
  defaultsAdded_ = true;
  AddCommand(NewCompletionCommand(*this));
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " + Name() +
               " help [path to command] for full details.";
  help->RunE = [](Command& cmd, const std::vector<std::string>& args) -> support::Error {
    Command* root = cmd.Root();
    std::vector<std::string> rest = args;
    Command* target = root->find(rest);
    std::vector<std::string> left = stripFlags(rest, target->allFlags());
    // A topic is unknown when find never left the root. After at least one match extra words are
    // ignored, so "help stdio extra" shows the help of stdio.
    if (!left.empty() && !target->parent_) {
      cmd.PrintErr("Unknown help topic " + backquoteList(args) + "\n");
      cmd.PrintErr(root->UsageString());
      return {};
    }
    cmd.Print(target->HelpString());
    return {};
  };
  helpCommand_ = AddCommand(std::move(help));
}

support::Error Command::Execute(const std::vector<std::string>& args) {
  // The default commands and the output functions belong to the root, so a call on a sub-command
  // starts over there.
  if (parent_) return Root()->Execute(args);
  initDefaultCommands();
  std::vector<std::string> rest = args;
  Command* cmd = find(rest);
  // If find stopped at the root with words left, the first of them names no command. This is
  // checked before flags are parsed and gives a short hint instead of the whole usage.
  if (!cmd->NoArgs && !cmd->children_.empty() && !cmd->parent_) {
    std::vector<std::string> words = stripFlags(rest, cmd->allFlags());
    if (!words.empty()) {
      auto err = support::Error::New("unknown command " + support::Quote(words[0]) + " for " +
                                     support::Quote(cmd->CommandPath()) + cmd->suggestionsFor(words[0]));
      PrintErr("Error: " + support::RedactURLPasswords(err.Text()) + "\n");  // no password shown
      PrintErr("Run '" + cmd->CommandPath() + " --help' for usage.\n");
      return err;
    }
  }
  bool helpShown = false;
  support::Error err = cmd->execute(rest, &helpShown);
  if (err) {
    PrintErr("Error: " + support::RedactURLPasswords(err.Text()) + "\n");  // no password shown
    PrintErr(cmd->UsageString() + "\n");
  }
  return err;
}

}  // namespace server_cmd
