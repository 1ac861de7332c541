// The search tools' shared steps.
#include "lib/services/platform/search.h"

namespace platform_service {

// Resolves which organization a search covers and compiles its query into a pattern that tests
// texts for containment. A pattern made by Folded carries a second matcher that Any and All then
// use in place of the plain glob; one made by CaseSensitive has only the glob. A query that
// doesn't compile gives an error and no pattern.
std::vector<std::string> SearchedOrganizations(const GetPlatformClientFn& getClient, const mcp::RequestContext& ctx) {
  return {getClient(ctx)->Config().DefaultOrganizationId};
}

std::string OrganizationOrDefault(const std::optional<std::string>& given, const GetPlatformClientFn& getClient,
                                  const mcp::RequestContext& ctx) {
  // Empty text counts as not given.
  if (given && !given->empty()) return *given;
  return getClient(ctx)->Config().DefaultOrganizationId;
}

support::Expected<SearchPattern> SearchPattern::CaseSensitive(std::string_view query) {
  auto glob = support::CompileContains(query);
  if (!glob.ok()) return glob.error();
  return SearchPattern(std::move(*glob), std::nullopt);
}

support::Expected<SearchPattern> SearchPattern::Folded(std::string_view query) {
  auto folded = support::FoldedContains::Compile(query);
  if (!folded.ok()) return folded.error();
  // Copied out before the next line moves from *folded; within one call the order of the two
  // arguments would be unspecified.
  support::Glob glob = folded->glob();
  return SearchPattern(std::move(glob), std::move(*folded));
}

bool SearchPattern::Any(std::initializer_list<std::string_view> texts) const {
  for (auto text : texts) {
    if (matches(text)) return true;
  }
  // Without texts Any is false, while All is true.
  return false;
}

bool SearchPattern::All(std::initializer_list<std::string_view> texts) const {
  for (auto text : texts) {
    if (!matches(text)) return false;
  }
  return true;
}

}  // namespace platform_service
