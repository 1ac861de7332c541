// Tests of the program's command line: help and usage texts, parse errors,
// command lookup and the completion scripts.
#include "lib/cli/cli.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cmd/tolvern-orlan-mcp-server/root.h"
#include "lib/cli/completion.h"
#include "lib/logging/logging.h"

namespace server_cmd {
namespace {

// Runs the command tree in memory and checks the texts it gives. run builds a new root for the
// arguments, catches both output streams and returns them with the error text; the two usage texts
// here are what help output and flag errors must end with. The completion tests take the script
// printed by such a run. The bash script is also loaded in a real shell through complete, so bash
// must be installed, while the scripts for the other shells are checked as text.
const char* const kRootUsage =
    "Usage:\n"
    "  tolvern-orlan-mcp-server [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  help        Help about any command\n"
    "  stdio       Launches the Tolvern MCP server in stdio mode\n"
    "  version     Show Tolvern MCP version\n"
    "\n"
    "Flags:\n"
    "      --error-reporting   Enable error reporting with Sentry\n"
    "  -h, --help              help for tolvern-orlan-mcp-server\n"
    "      --logfile string    File to log to (or 'stderr') (default \"/tmp/orlan-mcp-app.log\")\n"
    "  -v, --verbose           Enable verbose logging\n"
    "\n"
    "Use \"tolvern-orlan-mcp-server [command] --help\" for more information about a command.\n";

// The two flag blocks are aligned separately: "      --organization-id string" has 30 characters,
// so the local texts start after 33, while the global ones follow the 23 of --error-reporting and
// start after 26.
const char* const kStdioUsage =
    "Usage:\n"
    "  tolvern-orlan-mcp-server stdio [flags]\n"
    "\n"
    "Flags:\n"
    "      --credential string        Environment variable name that contains credentials\n"
    "  -h, --help                     help for stdio\n"
    "      --insecure                 Skip TLS verification\n"
    "      --mode string              Start Tolvern MCP in a specific mode (values: orlan) (default \"orlan\")\n"
    "      --organization-id string   Organization ID to use ('orlan' mode only)\n"
    "      --toolsets strings         Toolsets to enable (all=r will set everything to read-only) (default [all])\n"
    "      --url string               The URL of the service to connect to\n"
    "\n"
    "Global Flags:\n"
    "      --error-reporting   Enable error reporting with Sentry\n"
    "      --logfile string    File to log to (or 'stderr') (default \"/tmp/orlan-mcp-app.log\")\n"
    "  -v, --verbose           Enable verbose logging\n";

struct Outcome {
  std::string error, out, err;
};

// Builds a new tree for each call, because flags keep their values and their changed mark from one
// parse to the next. The flag structs are declared before root and so are destroyed after it.
Outcome run(const std::vector<std::string>& args) {
  LogFlags logFlags;
  ErrorReportingFlags errorFlags;
  auto root = newRootCommand(logFlags, errorFlags);
  Outcome o;
  root->SetOutput([&](std::string_view s) { o.out += s; }, [&](std::string_view s) { o.err += s; });
  // Commands that run the pre-run log to standard error; keep that quiet.
  setenv("TOLVERN_ORLAN_MCP_LOG_LEVEL", "error", 1);
  o.error = root->Execute(args).Text();
  // Variable and log level belong to the whole process: the one is removed and the other put back
  // to Info, so that later tests do not run with what this call left.
  unsetenv("TOLVERN_ORLAN_MCP_LOG_LEVEL");
  logging::SetLevel(logging::Level::Info);
  return o;
}

// The root has no action of its own, so an empty command line gives help as well. In "--help
// --logfile version" the last word is the value of --logfile, not a command, and "-vh" must be
// split into two letters.
TEST(CommandLineTest, RootWithoutCommandPrintsHelp) {
  for (auto args : {std::vector<std::string>{}, {"--help"}, {"-h"}, {"help", "--logfile=stderr"}, {"-v", "-h"}, {"-vh"},
                    {"--help", "--logfile", "stderr"}, {"-h", "--logfile", "stderr"},
                    {"--help", "--logfile", "version"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.out, kRootUsage) << args.size();
    EXPECT_EQ(o.err, "");
  }
}

TEST(CommandLineTest, StdioHelp) {
  // With "-h stdio" the flag stands before the command but is still parsed by stdio, since the
  // search for the command leaves flags in the list.
  for (auto args : {std::vector<std::string>{"stdio", "--help"}, {"help", "stdio", "--logfile=stderr"}, {"stdio", "-h", "--verbose"},
                    {"stdio", "-h", "--logfile", "stderr"},
                    {"-h", "stdio", "--logfile", "stderr"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.error, "");
    ASSERT_TRUE(o.out.starts_with("Launches the Tolvern MCP server in stdio mode.\n\nThis command is")) << o.out;
    EXPECT_TRUE(o.out.ends_with(std::string(".\n\n") + kStdioUsage)) << o.out;
  }
}

// The expected usage shows which command was found. In "--x stdio" the unknown flag is taken to
// use up "stdio", so the root reports it, while "-v=maybe stdio" reaches stdio before the bad
// value is parsed. "-vq" sets v first, so the message names "-q" alone.
TEST(CommandLineTest, FlagErrorsPrintErrorAndUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
    const char* usage;
  } cases[] = {
      {{"--x"}, "unknown flag: --x", kRootUsage},
      {{"--x", "stdio"}, "unknown flag: --x", kRootUsage},
      {{"stdio", "--x"}, "unknown flag: --x", kStdioUsage},
      {{"-x"}, "unknown shorthand flag: 'x' in -x", kRootUsage},
      {{"stdio", "-vq"}, "unknown shorthand flag: 'q' in -q", kStdioUsage},
      {{"stdio", "--url"}, "flag needs an argument: --url", kStdioUsage},
      {{"stdio", "---url"}, "bad flag syntax: ---url", kStdioUsage},
      {{"stdio", "--insecure=maybe"},
       "invalid argument \"maybe\" for \"--insecure\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax",
       kStdioUsage},
      {{"-v=maybe", "stdio"},
       "invalid argument \"maybe\" for \"-v, --verbose\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax",
       kStdioUsage},
      {{"stdio", "-h", "--x=1"}, "unknown flag: --x", kStdioUsage},
      {{"stdio", "--toolsets", "a\"b"},
       "invalid argument \"a\\\"b\" for \"--toolsets\" flag: parse error on line 1, column 2: bare \" in "
       "non-quoted-field",
       kStdioUsage},
      {{"stdio", "--url"}, "flag needs an argument: --url", kStdioUsage},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.error, c.error) << c.args[0];
    EXPECT_EQ(o.err, std::string("Error: ") + c.error + "\n" + c.usage + "\n") << c.args[0];
    EXPECT_EQ(o.out, "");
  }
}

// An unknown word gives a hint in place of the usage. "versio" is one edit from "version" and "st"
// is the beginning of "stdio", so both get a suggestion; "x" is near nothing. With "--verbose nope
// stdio" the first word decides, and "stdio" is not tried.
TEST(CommandLineTest, UnknownCommandPrintsHint) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"x"}, "unknown command \"x\" for \"tolvern-orlan-mcp-server\""},
      {{"--verbose", "nope", "stdio"}, "unknown command \"nope\" for \"tolvern-orlan-mcp-server\""},
      {{"versio"}, "unknown command \"versio\" for \"tolvern-orlan-mcp-server\"\n\nDid you mean this?\n\tversion\n"},
      {{"st"}, "unknown command \"st\" for \"tolvern-orlan-mcp-server\"\n\nDid you mean this?\n\tstdio\n"},
      // A URL typed in the wrong place: its password is not repeated.
      {{"https://u:pw@h"}, "unknown command \"https://u:***@h\" for \"tolvern-orlan-mcp-server\""},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.err, std::string("Error: ") + c.error + "\nRun 'tolvern-orlan-mcp-server --help' for usage.\n");
  }
}

// An unknown help topic is no failure: the returned error is empty, while the message and the root
// usage go to the error stream without the "Error:" prefix.
TEST(CommandLineTest, HelpForUnknownTopic) {
  Outcome o = run({"help", "nope", "--logfile=stderr"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, std::string("Unknown help topic [`nope`]\n") + kRootUsage);
}

TEST(CommandLineTest, CompletionHelpAndArguments) {
  Outcome o = run({"completion"});
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.out.starts_with("Generate the autocompletion script for tolvern-orlan-mcp-server for the specified "
                                "shell.\nSee each sub-command's help for details on how to use the generated "
                                "script.\n\nUsage:\n  tolvern-orlan-mcp-server completion [command]\n\n"
                                "Available Commands:\n  bash        Generate the autocompletion script for bash\n"))
      << o.out;
  o = run({"completion", "bash", "extra", "--logfile=stderr"});
  EXPECT_EQ(o.error, "unknown command \"extra\" for \"tolvern-orlan-mcp-server completion bash\"");
}

// Runs the bash script's completion function for a partial command line.
std::string complete(const std::string& script, const std::string& words, int cword) {
  // A file of this call's own: tests run side by side.
  std::string path = ::testing::TempDir() + "/tolvern-completion-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return "mkstemp failed";
  ::close(fd);
  { std::ofstream(path) << script; }
  // COMP_CWORD is the index, counted from 0 for the program, of the word being completed. The code
  // stands in single quotes, so words may hold double quotes but no single ones. Error output is
  // merged in, so a script that fails to load shows up in the comparison. No match gives a bare
  // newline, from echo.
  std::string cmd = "bash -c 'source " + path + "; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                    std::to_string(cword) + "; __tolvern_orlan_mcp_server_complete; echo \"${COMPREPLY[*]}\"' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  ::unlink(path.c_str());
  return out;
}

TEST(CompletionTest, BashScriptCompletesCommandsAndFlags) {
  Outcome o = run({"completion", "bash", "--logfile=stderr"});
  ASSERT_EQ(o.error, "");
  EXPECT_NE(o.out.find("complete -o default -F __tolvern_orlan_mcp_server_complete tolvern-orlan-mcp-server"),
            std::string::npos);
  EXPECT_EQ(complete(o.out, "tolvern-orlan-mcp-server st", 1), "stdio\n");
  // Here "x" at index 2 is the value of --logfile, so the script must skip it and complete "v" as
  // a command of the root.
  EXPECT_EQ(complete(o.out, "tolvern-orlan-mcp-server --logfile x v", 3), "version\n");
  EXPECT_EQ(complete(o.out, "tolvern-orlan-mcp-server stdio --to", 2), "--toolsets\n");
  EXPECT_EQ(complete(o.out, "tolvern-orlan-mcp-server completion z", 2), "zsh\n");
  EXPECT_EQ(complete(o.out, "tolvern-orlan-mcp-server stdio --v", 2), "--verbose\n");
}

// The help command is completed as it runs: with the names of the commands
// it describes, at any depth, and its own flags.
TEST(CompletionTest, HelpOffersCommandNames) {
  Outcome o = run({"completion", "bash", "--logfile=stderr"});
  ASSERT_EQ(o.error, "");
  // A pair of quotes is a word not yet begun and brings the whole list. After "help completion"
  // the shells are offered but not --no-descriptions, which is a flag of the shell commands and
  // not of help.
  struct Case {
    const char* words;
    int cword;
    const char* want;
  } cases[] = {
      {"tolvern-orlan-mcp-server help \"\"", 2,
       "completion help stdio version --help -h --verbose -v --logfile --error-reporting\n"},
      {"tolvern-orlan-mcp-server help st", 2, "stdio\n"},
      {"tolvern-orlan-mcp-server --verbose help c", 3, "completion\n"},
      {"tolvern-orlan-mcp-server help completion p", 3, "powershell\n"},
      {"tolvern-orlan-mcp-server help completion --no", 3, "\n"},
      {"tolvern-orlan-mcp-server help help \"\"", 3, "\n"},
      {"tolvern-orlan-mcp-server stdio --url https://x --to", 4, "--toolsets\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(complete(o.out, c.words, c.cword), c.want) << c.words;

  // The condition offers stdio after the word help. With --no-descriptions the line ends right
  // after the name, as the match expects.
  Outcome fish = run({"completion", "fish", "--no-descriptions", "--logfile=stderr"});
  EXPECT_NE(fish.out.find("complete -c tolvern-orlan-mcp-server -f -n '__fish_seen_subcommand_from help' -a stdio\n"),
            std::string::npos)
      << fish.out;
}

// Without PowerShell at hand: the table the script looks the command words
// up in, and the flags whose next word it skips as their value, so that
// "stdio --url https://x --<TAB>" finds the words of "stdio".
TEST(CompletionTest, PowerShellScriptKnowsHelpAndFlagValues) {
  Outcome o = run({"completion", "powershell", "--logfile=stderr"});
  ASSERT_EQ(o.error, "");
  // The flags stand in the order of AllFlags: the command's own, then help, then the inherited
  // ones, with a shorthand after its long name. The value list leaves out booleans such as
  // --insecure, since the word after them is not a value. In the loop, the word at the cursor ends
  // the walk before it can join the path.
  for (const char* want : {
           "    'stdio' = @('--url', '--mode', '--insecure', '--credential', '--organization-id', '--toolsets', "
           "'--help', '-h', '--verbose', '-v', '--logfile', '--error-reporting')\n",
           "    'help' = @('completion', 'help', 'stdio', 'version', '--help', '-h', ",
           "    'help completion' = @('bash', 'fish', 'powershell', 'zsh', '--help', '-h', ",
           "  $valueFlags = @('--logfile', '--url', '--mode', '--credential', '--organization-id', '--toolsets')\n",
           "    if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n"
           "    $w = $element.ToString()\n"
           "    if ($value) { $value = $false; continue }\n"
           "    if ($valueFlags -ccontains $w) { $value = $true; continue }\n"
           "    if ($w -notlike '-*') { $path += $w }\n",
       })
    EXPECT_NE(o.out.find(want), std::string::npos) << want << "\nin:\n" << o.out;
}

TEST(CompletionTest, OtherShells) {
  for (const char* shell : {"zsh", "fish", "powershell"}) {
    Outcome o = run({"completion", shell, "--logfile=stderr"});
    EXPECT_EQ(o.error, "") << shell;
    EXPECT_NE(o.out.find("stdio"), std::string::npos) << shell;
  }
  Outcome fish = run({"completion", "fish", "--no-descriptions", "--logfile=stderr"});
  // The short description of stdio must be gone when descriptions are turned off.
  EXPECT_EQ(fish.out.find("Launches the Tolvern MCP server"), std::string::npos);
}

}  // namespace
}  // namespace server_cmd
