// A small command-line layer with sub-commands, persistent flags, short
// and long names, string-list flags and the automatic help and completion
// commands, giving the usual texts of Go command-line programs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/support/error.h"

namespace server_cmd {

class Command;

struct Flag {
  enum class Kind { Bool, String, StringSlice };
  std::string name;
  char shorthand = 0;
  Kind kind = Kind::String;
  std::string usage;
  std::string def_value;  // as shown in help: "false", "x", "[a,b]"
  bool changed = false;
  bool* bool_value = nullptr;
  std::string* string_value = nullptr;
  std::vector<std::string>* list_value = nullptr;

  // Sets the value from text; the error is the parser's bare reason.
  support::Error Set(const std::string& text);
  bool TakesValue() const { return kind != Kind::Bool; }
  std::string TypeName() const;  // "string", "strings" or "" for booleans
  bool DefaultIsZero() const;
};

class FlagSet {
 public:
  void Bool(bool* p, std::string name, char shorthand, bool def, std::string usage);
  void String(std::string* p, std::string name, char shorthand, std::string def, std::string usage);
  void StringSlice(std::vector<std::string>* p, std::string name, char shorthand, std::vector<std::string> def,
                   std::string usage);

  const std::vector<std::unique_ptr<Flag>>& flags() const { return flags_; }

 private:
  Flag* add(std::string name, char shorthand, Flag::Kind kind, std::string usage);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The flag lines of a usage text, sorted by name, aligned.
std::string FlagUsages(std::vector<Flag*> flags);

using RunFn = std::function<support::Error(Command& cmd, const std::vector<std::string>& args)>;
using WriteFn = std::function<void(std::string_view)>;

class Command {
 public:
  std::string Use;
  std::string Short;
  std::string Long;
  RunFn RunE;
  RunFn PersistentPreRunE;
  bool NoArgs = false;  // refuse positional arguments

  Command();
  Command* AddCommand(std::unique_ptr<Command> child);
  FlagSet& Flags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  Command* Parent() const { return parent_; }
  Command* Root();
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }

  // Where output and errors go (inherited from the root); standard output
  // and standard error by default.
  void SetOutput(WriteFn out, WriteFn err);
  void Print(std::string_view text);      // to the output
  void PrintErr(std::string_view text);   // to the error stream

  std::string UsageString();
  std::string HelpString();
  // Every flag the command accepts: its own, --help and the inherited ones.
  std::vector<Flag*> AllFlags() { return allFlags(); }
  bool IsAvailable() const;

  // Adds the help and completion commands (once), finds the command the
  // arguments name, parses its flags and runs it. Failures are printed as
  // "Error: ..." (with the usage or the hint to ask for help) and returned.
  support::Error Execute(const std::vector<std::string>& args);

 private:
  Command* findNext(const std::string& name);
  // The command the arguments name, below this one; `args` loses the
  // command words.
  Command* find(std::vector<std::string>& args);
  bool Runnable() const { return static_cast<bool>(RunE); }
  bool HasAvailableSubCommands() const;
  // Local flags (with help), inherited persistent flags, and both together.
  std::vector<Flag*> localFlags();
  std::vector<Flag*> inheritedFlags();
  std::vector<Flag*> allFlags();
  std::string suggestionsFor(const std::string& typed);
  support::Error parseFlags(const std::vector<std::string>& args, std::vector<std::string>* positional);
  support::Error execute(const std::vector<std::string>& args, bool* helpShown);
  void initDefaultCommands();

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet local_;
  FlagSet persistent_;
  bool help_ = false;
  std::unique_ptr<Flag> helpFlag_;
  Command* helpCommand_ = nullptr;
  bool defaultsAdded_ = false;
  WriteFn out_, err_;
};

// Go's encoding/csv reading of one record, as string-list flags read a value.
support::Expected<std::vector<std::string>> ReadCSVRecord(std::string_view text);

}  // namespace server_cmd
