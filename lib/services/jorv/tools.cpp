// The JORV tool table (the rows of tools.def) and the one handler path every
// tool runs: parameters, session, one API request, the reply record, the answer.
#include "lib/services/jorv/tools.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/logging/logging.h"
#include "lib/services/jorv/api/client.h"
#include "lib/services/jorv/records.h"
#include "lib/services/jorv/session.h"
#include "lib/services/toolsets/params.h"
#include "lib/services/toolsets/results.h"
#include "lib/support/path_template.h"

namespace jorv_service {

namespace {

struct ParamSpec {
  const char* name;
  const char* description;  // nullptr: the schema gives none
  // Path: fills the operation's next placeholder; Query: a query parameter
  // of the same name; Search: the search query.
  enum Use { Path, Query, Search } use = Path;
  // Read as optional although the schema marks it required; absent or
  // empty sends nothing.
  bool optional = false;
};

// What the answer is made of: the reply wrapper's member as read, one
// ProjectListItem per project (always a list), or the search's matches.
enum class Answer { Member, ListItems, Search };

// One tool: a row of tools.def.
struct ToolSpec {
  const char* name;
  const char* key;
  const char* description;
  std::vector<ParamSpec> params;
  api::Operation op;
  std::vector<std::pair<const char*, const char*>> query;  // fixed query values
  Record reply;
  Answer answer = Answer::Member;
  // Info line written before the reply is read: the prefix and the body.
  const char* log_prefix = nullptr;
  // Replaces the text of any parameter failure.
  const char* param_error = nullptr;
  // Title, together with the read-only hint.
  const char* title = nullptr;
  // The API request carries the call's own cancellation, so that the
  // client's cancel ends it; otherwise only serving's stop does.
  bool cancel_ends_request = false;
};

using enum api::Operation;
constexpr const char* kProjectName = "the project name";

const std::vector<ToolSpec>& toolTable() {
  static const std::vector<ToolSpec> table = {
#define JORV_TOOL(Constructor, ...) {__VA_ARGS__},
#include "lib/services/jorv/tools.def"
  };
  return table;
}

// The table's row numbers, one per constructor.
enum ToolRow : size_t {
#define JORV_TOOL(Constructor, ...) k##Constructor,
#include "lib/services/jorv/tools.def"
};

mcp::Tool definition(const ToolSpec& spec, const translations::TranslationHelper& t) {
  std::vector<toolsets::ToolOption> options;
  options.push_back(toolsets::WithDescription(t(spec.key, spec.description)));
  if (spec.title) {
    options.push_back(toolsets::WithTitleAnnotation(spec.title));
    options.push_back(toolsets::WithReadOnlyHintAnnotation(true));
  }
  for (const auto& p : spec.params) {
    std::vector<toolsets::PropertyOption> prop{toolsets::Required()};
    if (p.description) prop.push_back(toolsets::Description(p.description));
    options.push_back(toolsets::WithProperty("string", p.name, std::move(prop)));
  }
  return toolsets::BuildTool(spec.name, options);
}

// The answer made from the reply body's wrapper and its one member.
support::Expected<mcp::CallToolResult> answer(const ToolSpec& spec, std::string_view body, const std::string& query) {
  support::Expected<std::string> text = std::string();
  switch (spec.answer) {
    case Answer::Member: text = MemberText(spec.reply, body); break;
    case Answer::ListItems: text = ItemsText(spec.reply, body, Record::ProjectListItem); break;
    case Answer::Search: {
      // A pattern that does not compile is reported after the reply's own
      // failures, which come first.
      auto pattern = support::FoldedContains::Compile(query);
      auto match = [&](const std::string& name) { return pattern && matchProjectName(*pattern, name); };
      text = ItemsText(spec.reply, body, Record::ProjectMinimal, "projectName", match);
      if (text && !pattern) return toolsets::NewToolResultError(pattern.error().Text());
      break;
    }
  }
  if (!text) return toolsets::NewToolResultError(text.error().Text());
  return toolsets::NewToolResultJSONFromText(std::move(text));
}

support::Expected<mcp::CallToolResult> handle(const ToolSpec& spec, const GetJORVToolContextFn& getCtx,
                                              const mcp::RequestContext& rc, const mcp::CallToolRequest& req) {
  std::vector<std::string> path;
  std::vector<const char*> path_names;
  std::vector<std::pair<std::string, std::string>> query;
  std::string search;
  for (const auto& p : spec.params) {
    std::optional<std::string> value;
    support::Error err;
    if (p.optional) {
      auto v = toolsets::OptionalParam<std::string>(req, p.name);
      if (v) value = std::move(v.value());
      else err = v.error();
    } else {
      auto v = toolsets::RequiredParam<std::string>(req, p.name);
      if (v) value = std::move(v.value());
      else err = v.error();
    }
    if (err) return toolsets::NewToolResultError(spec.param_error ? spec.param_error : err.Text());
    if (!value) continue;
    switch (p.use) {
      case ParamSpec::Path:
        path_names.push_back(p.name);
        path.push_back(std::move(*value));
        break;
      case ParamSpec::Query:
        query.emplace_back(p.name, std::move(*value));
        break;
      case ParamSpec::Search:
        search = std::move(*value);
        break;
    }
  }

  // Checked once every parameter has been read, so that the readers'
  // messages come first.
  for (size_t i = 0; i < path.size(); ++i) {
    if (auto bad = support::CheckPathValue(path_names[i], path[i])) return toolsets::NewToolResultError(bad.Text());
  }

  auto ctx = getCtx(rc);
  if (!ctx) return toolsets::NewToolResultError(ctx.error().Text());
  // A call the client cancels runs to its end (its reply is dropped) unless
  // the input ends first; that and a stop of serving end both requests.
  auto client = NewAPIClient(*ctx, rc.Serving());
  if (!client) return toolsets::NewToolResultError(client.error().Text());

  auto request =
      client->NewRequest(spec.op, std::move(path), spec.cancel_ends_request ? rc.Cancellation() : rc.Serving());
  for (const auto& [k, v] : spec.query) request.Set(k, v);
  for (auto& [k, v] : query) request.Set(k, std::move(v));
  auto reply = request.Execute();
  if (!reply) return toolsets::NewToolResultError(reply.error().Text());

  const std::string& body = reply->body;
  if (spec.log_prefix) logging::Info(spec.log_prefix + body);
  return answer(spec, body, search);
}

toolsets::ServerTool makeTool(const ToolSpec& spec, GetJORVToolContextFn getCtx,
                              const translations::TranslationHelper& t) {
  return toolsets::NewServerTool(
      definition(spec, t),
      [&spec, getCtx = std::move(getCtx)](const mcp::RequestContext& rc, const mcp::CallToolRequest& req) {
        return handle(spec, getCtx, rc, req);
      });
}

}  // namespace

bool matchProjectName(const support::FoldedContains& pattern, const std::string& name) {
  logging::Debug("Matching project " + name + " with glob " + pattern.glob().String());
  return pattern.Match(name);
}

bool matchProject(const support::FoldedContains& pattern, const json::Value& project) {
  const json::Value* name = project.find("projectName");
  return matchProjectName(pattern, name && name->is_string() ? name->as_string() : std::string());
}

#define JORV_TOOL(Constructor, ...)                                                                 \
  toolsets::ServerTool Constructor(GetJORVToolContextFn getCtx, translations::TranslationHelper t) { \
    return makeTool(toolTable()[k##Constructor], std::move(getCtx), t);                             \
  }
#include "lib/services/jorv/tools.def"

support::Error InitTools(toolsets::ToolsetGroup& group, GetJORVToolContextFn getCtx,
                         translations::TranslationHelper t) {
  toolsets::Toolset projects = toolsets::NewToolset("projects", "Projects");
  std::vector<toolsets::ServerTool> tools;
#define JORV_TOOL(Constructor, ...) tools.push_back(Constructor(getCtx, t));
#include "lib/services/jorv/tools.def"
  projects.AddReadTools(std::move(tools));
  group.AddToolset(std::move(projects));
  return {};
}

}  // namespace jorv_service
