// The mode table and the loading of a mode's instructions and prompts.
#include "lib/modes.h"

#include "lib/embedded.h"

namespace servers {

// Maps a mode key to its product and loads the embedded texts that belong to it. The table is
// built on the first call and lives until exit, so the returned reference stays valid, while
// GetServerMode hands out a copy. A ServerMode then reads its listed instruction files and its own
// prompt folder.
const std::vector<ServerMode>& getServerModes() {
  static const std::vector<ServerMode> modes = {
      {"orlan", "Tolvern Orlan",
       {"instructions/instructions-general.txt", "instructions/instructions-orlan.txt",
        "instructions/instructions-ticket.txt"}},
      {"jorv", "Tolvern JORV", {"instructions/instructions-general.txt", "instructions/instructions-jorv.txt"}},
  };
  return modes;
}

std::optional<ServerMode> GetServerMode(const std::string& key) {
  for (const auto& m : getServerModes()) {
    if (m.Key == key) return m;
  }
  return std::nullopt;
}

support::Expected<std::string> ServerMode::GetInstructions() const {
  std::string out;
  for (const auto& path : Instructions) {
    auto text = InstructionsFS().ReadFile(path);
    // One unreadable file fails the whole load; text joined so far is dropped.
    if (!text.ok()) return text.error();
    out += *text;
    out += "\n\n";
  }
  return out;
}

support::Expected<std::vector<Prompt>> ServerMode::GetPrompts() const {
  // The key doubles as the folder name, so a new table entry also needs a matching folder under
  // prompts/.
  std::string folder = "prompts/" + Key;
  auto entries = PromptsFS().ReadDir(folder);
  if (!entries.ok()) return support::Error::Wrap("failed to load prompts for " + Key, entries.error());
  std::vector<Prompt> all;
  for (const auto& entry : *entries) {
    std::string path = folder + "/" + entry.name;
    auto bytes = PromptsFS().ReadFile(path);
    if (!bytes.ok()) return support::Error::Wrap("failed to load prompt " + path, bytes.error());
    auto prompts = ParsePromptsFile(*bytes);
    if (!prompts.ok()) return support::Error::Wrap("failed to parse prompt " + path, prompts.error());
    for (auto& p : *prompts) all.push_back(std::move(p));
  }
  return all;
}

}  // namespace servers
