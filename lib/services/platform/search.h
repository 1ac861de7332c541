// The steps the search tools share: the organizations a search walks, the
// containment match of a query against a record's texts, and the answer of
// one text item per matching record.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/services/platform/api/models/models.h"
#include "lib/services/platform/tools.h"
#include "lib/services/toolsets/results.h"
#include "lib/support/glob.h"

namespace platform_service {

// The organizations a search walks: the one the server was started for.
std::vector<std::string> SearchedOrganizations(const GetPlatformClientFn& getClient, const mcp::RequestContext& ctx);

// The organization given to a tool, or the one the server was started for
// when none (or the empty text) is given.
std::string OrganizationOrDefault(const std::optional<std::string>& given, const GetPlatformClientFn& getClient,
                                  const mcp::RequestContext& ctx);

// A query compiled as the glob "*" query "*" (no separator characters, whole
// text), so that it matches texts that contain it.
class SearchPattern {
 public:
  // Letter case counts: the query and the texts as they stand.
  static support::Expected<SearchPattern> CaseSensitive(std::string_view query);
  // The query is lowered, and so is every text given to Any or All; Raw
  // tests a text as it stands against the lowered query.
  static support::Expected<SearchPattern> Folded(std::string_view query);

  // True when the pattern matches one of the texts (tested in order).
  bool Any(std::initializer_list<std::string_view> texts) const;
  // True when the pattern matches every one of the texts.
  bool All(std::initializer_list<std::string_view> texts) const;
  bool Raw(std::string_view text) const { return glob_.Match(text); }

 private:
  SearchPattern(support::Glob glob, std::optional<support::FoldedContains> folded)
      : glob_(std::move(glob)), folded_(std::move(folded)) {}
  bool matches(std::string_view text) const { return folded_ ? folded_->Match(text) : glob_.Match(text); }

  support::Glob glob_;
  std::optional<support::FoldedContains> folded_;
};

// The organization search's form: the query without regard to letter case,
// tested against a record's name, then its description.
inline support::Expected<SearchPattern> CompileSearch(std::string_view query) { return SearchPattern::Folded(query); }
inline bool SearchMatch(const SearchPattern& pattern, std::string_view name, std::string_view description) {
  return pattern.Any({name, description});
}

// Appends to `result` the JSON text of form(record) for every record of the
// list for which keep(form(record)) holds, in list order. Null entries have
// nothing to match and are skipped; an absent list adds nothing. The first
// failure to write a record is returned and ends the walk.
template <class Record, class Form, class Keep>
support::Error AddMatches(toolsets::ToolResultMulti& result, const records::RecordList<Record>& list, Form form,
                          Keep keep) {
  if (!list) return {};
  for (const auto& record : *list) {
    if (!record) continue;
    auto shown = form(*record);
    if (!keep(shown)) continue;
    if (auto err = result.AddJSONTextContentFromText(records::Marshal(shown))) return err;
  }
  return {};
}

}  // namespace platform_service
