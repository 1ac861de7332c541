// Toolsets, groups, the toolset selection and the tool-definition builders.
#include "lib/services/toolsets/toolsets.h"

#include <algorithm>

#include "lib/logging/logging.h"
#include "lib/support/text.h"
#include "lib/utils/panic.h"

namespace toolsets {

ServerTool NewServerTool(mcp::Tool tool, ToolHandler handler) {
  return ServerTool{std::move(tool), std::move(handler)};
}

// Toolset -------------------------------------------------------------------

Toolset::Toolset(std::string name, std::string description)
    : Name(std::move(name)), Description(std::move(description)) {}

Toolset NewToolset(std::string name, std::string description) {
  return Toolset(std::move(name), std::move(description));
}

// The tools are appended in the order given, after those of earlier calls, and RegisterTools hands
// them out in that order. Returning the toolset itself lets calls be chained.
Toolset& Toolset::AddReadTools(std::vector<ServerTool> tools) {
  for (auto& t : tools) read_tools_.push_back(std::move(t));
  return *this;
}

Toolset& Toolset::AddWriteTools(std::vector<ServerTool> tools) {
  for (auto& t : tools) write_tools_.push_back(std::move(t));
  return *this;
}

void Toolset::RegisterTools(const AddToolFn& add, bool read, bool write) const {
  struct Pass {
    bool on;
    const std::vector<ServerTool>* tools;
    const char* kind;
  };
  // The table fixes the order, read tools before write tools, and lets both lists share one loop.
  // It points at the member lists, so it is only valid during this call.
  const Pass passes[] = {{read, &read_tools_, "read"}, {write, &write_tools_, "write"}};
  for (const Pass& pass : passes) {
    if (!pass.on) continue;
    for (const ServerTool& entry : *pass.tools) {
      logging::Debug(std::string("Registering ") + pass.kind + " toolset " + Name + " - " + entry.tool.name);
      add(entry.tool, entry.handler);
    }
  }
}

// Options -------------------------------------------------------------------

Options NewOptions() { return Options(); }

// Setting a name again replaces its earlier mode, so in a list of items the last one for a name
// wins. The name is stored as given and GetMode compares it exactly; AsToolsetOptions lowercases
// it beforehand.
void Options::SetMode(const std::string& name, Mode mode) { options_[name] = option{name, mode}; }

std::optional<Mode> Options::GetMode(const std::string& name) const {
  auto it = options_.find(name);
  if (it == options_.end()) return std::nullopt;
  return it->second.mode;
}

// A toolset's own entry wins over "all", in whatever order they were set: with "all=w" and
// "runs=n", runs gets ModeNone and every other toolset without an entry gets ModeWrite.
Mode Options::ModeFor(const std::string& toolset) const {
  // The optional is what makes this work: an explicit ModeNone still counts as an entry and stops
  // the search, while a missing entry falls through to "all".
  if (auto own = GetMode(toolset)) return *own;
  if (auto all = GetMode("all")) return *all;
  return ModeNone;
}

namespace {

support::Expected<Mode> asToolsetMode(const std::string& text) {
  // Case and surrounding spaces are removed before comparing, so " R " means read. The error below
  // shows the text after this step, not as typed.
  std::string mode = support::TrimSpace(support::ToLower(text));
  if (mode == "n") return ModeNone;
  if (mode == "r") return ModeRead;
  if (mode == "w") return ModeWrite;
  return support::Error::New("unknown toolset mode " + mode);
}

}  // namespace

support::Expected<Options> AsToolsetOptions(const std::vector<std::string>& items) {
  Options options = NewOptions();
  for (const std::string& item : items) {
    // The item is split at its first '=', so "a=r=w" has the mode text "r=w" and is rejected as
    // unknown.
    size_t eq = item.find('=');
    // A bare name grants write mode, which also turns on the read tools: "Runs" is stored as runs
    // with ModeWrite.
    if (eq == std::string::npos) {
      options.SetMode(support::ToLower(item), ModeWrite);
      continue;
    }
    auto mode = asToolsetMode(item.substr(eq + 1));
    // The first bad mode ends the whole parse, and the options gathered so far are dropped.
    if (!mode.ok()) return mode.error();
    options.SetMode(support::ToLower(item.substr(0, eq)), *mode);
  }
  return options;
}

// ToolsetGroup ----------------------------------------------------------------

ToolsetGroup::ToolsetGroup(std::string name, std::string description)
    : Name(std::move(name)), Description(std::move(description)) {}

ToolsetGroup NewToolsetGroup(std::string name, std::string description) {
  return ToolsetGroup(std::move(name), std::move(description));
}

void ToolsetGroup::AddToolset(Toolset toolset) {
  // The check has to come first because emplace would keep the existing toolset and silently drop
  // the new one.
  if (ToolsetsByName.count(toolset.Name) != 0) {
    utils::Panic("toolset with name " + toolset.Name + " already exists in the group");
  }
  // The name is copied out so that key and toolset can both be moved into the map. Moving
  // toolset.Name itself could leave the stored toolset without the name it uses in its log lines.
  std::string name = toolset.Name;
  ToolsetsByName.emplace(std::move(name), std::move(toolset));
}

void ToolsetGroup::RegisterTools(const AddToolFn& add, const Options& options) const {
  for (const auto& [name, toolset] : ToolsetsByName) {
    Mode mode = options.ModeFor(name);
    // Write mode includes read. For ModeNone both flags are false, so the toolset is visited but
    // adds no tool.
    toolset.RegisterTools(add, mode == ModeRead || mode == ModeWrite, mode == ModeWrite);
  }
}

// Tool-definition builders ----------------------------------------------------

namespace {

// Members in byte order of their keys, as Go writes a map.
json::Value sortedObject(json::Object members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
  return json::Value(std::move(members));
}

// Replacing a member already there keeps the keys unique and lets the last option win: two
// Description options leave one "description" holding the second text.
void setMember(json::Object& members, std::string key, json::Value value) {
  for (auto& m : members) {
    if (m.first == key) {
      m.second = std::move(value);
      return;
    }
  }
  members.emplace_back(std::move(key), std::move(value));
}

}  // namespace

// The options run in the order given against one ToolBuilder, so a later option overrides an
// earlier one. Only afterwards are the input schema and the annotations put together from what the
// builder collected.
mcp::Tool BuildTool(std::string name, const std::vector<ToolOption>& options) {
  ToolBuilder b;
  b.tool.name = std::move(name);
  for (const ToolOption& opt : options) opt(b);

  json::Object properties;
  // WithProperty stores the members in the order they were set; sorting happens here, so a
  // property with type, description and enum is written as description, enum, type.
  for (auto& [prop, members] : b.properties) properties.emplace_back(prop, sortedObject(members));
  json::Object schema{{"type", "object"}, {"properties", json::Value(std::move(properties))}};
  // The "required" list is left out altogether when no property asked for it, while "properties"
  // is written even when it is empty.
  if (!b.required.empty()) {
    json::Array required;
    for (const auto& r : b.required) required.emplace_back(r);
    schema.emplace_back("required", json::Value(std::move(required)));
  }
  b.tool.input_schema = json::Value(std::move(schema));

  json::Object annotations;
  // A title that is unset or empty is omitted. The four hints below are written in every case,
  // with the builder's initial value where no option set one.
  if (b.title && !b.title->empty()) annotations.emplace_back("title", *b.title);
  annotations.emplace_back("readOnlyHint", b.read_only);
  annotations.emplace_back("destructiveHint", b.destructive);
  annotations.emplace_back("idempotentHint", b.idempotent);
  annotations.emplace_back("openWorldHint", b.open_world);
  b.tool.annotations = json::Value(std::move(annotations));
  // The explicit move is needed because b.tool is a member of a local, not a local itself, and
  // would otherwise be copied on return.
  return std::move(b.tool);
}

ToolOption WithDescription(std::string description) {
  return [d = std::move(description)](ToolBuilder& b) { b.tool.description = d; };
}
ToolOption WithTitleAnnotation(std::string title) {
  return [t = std::move(title)](ToolBuilder& b) { b.title = t; };
}
ToolOption WithReadOnlyHintAnnotation(bool value) {
  return [value](ToolBuilder& b) { b.read_only = value; };
}
ToolOption WithDestructiveHintAnnotation(bool value) {
  return [value](ToolBuilder& b) { b.destructive = value; };
}
ToolOption WithIdempotentHintAnnotation(bool value) {
  return [value](ToolBuilder& b) { b.idempotent = value; };
}
ToolOption WithOpenWorldHintAnnotation(bool value) {
  return [value](ToolBuilder& b) { b.open_world = value; };
}

ToolOption WithProperty(std::string type, std::string name, std::vector<PropertyOption> options) {
  // The lambda owns its type, name and options, so the ToolOption can outlive the caller's
  // arguments. Each application starts from a fresh PropertySchema and changes the tool only
  // through the builder.
  return [type = std::move(type), name = std::move(name), options = std::move(options)](ToolBuilder& b) {
    PropertySchema prop;
    prop.members.emplace_back("type", type);
    for (const PropertyOption& opt : options) opt(prop);
    if (prop.required) {
      // The search keeps a name from being listed twice when the same property is defined again as
      // required. The list stays in the order of first mention.
      if (std::find(b.required.begin(), b.required.end(), name) == b.required.end()) b.required.push_back(name);
    }
    // Assigning replaces the whole earlier schema of that property; the members of two definitions
    // are not merged.
    b.properties[name] = std::move(prop.members);
  };
}

PropertyOption Required() {
  // This sets a flag, not a schema member, because JSON Schema lists required names on the
  // enclosing object; WithProperty carries the name over to the builder.
  return [](PropertySchema& p) { p.required = true; };
}
PropertyOption Description(std::string text) {
  return [t = std::move(text)](PropertySchema& p) { setMember(p.members, "description", t); };
}
PropertyOption Pattern(std::string regex) {
  return [r = std::move(regex)](PropertySchema& p) { setMember(p.members, "pattern", r); };
}
// DefaultString, DefaultNumber and DefaultBool write the same "default" member, so if several are
// given the last one stands.
PropertyOption DefaultString(std::string value) {
  return [v = std::move(value)](PropertySchema& p) { setMember(p.members, "default", v); };
}
PropertyOption DefaultNumber(double value) {
  return [value](PropertySchema& p) { setMember(p.members, "default", json::Value(value)); };
}
PropertyOption DefaultBool(bool value) {
  return [value](PropertySchema& p) { setMember(p.members, "default", value); };
}
PropertyOption Enum(std::vector<std::string> values) {
  // The values are listed in the order given; only the property's member keys are sorted later.
  return [values = std::move(values)](PropertySchema& p) {
    json::Array list;
    for (const auto& v : values) list.emplace_back(v);
    setMember(p.members, "enum", json::Value(std::move(list)));
  };
}
PropertyOption MinLength(int value) {
  return [value](PropertySchema& p) { setMember(p.members, "minLength", json::Value(value)); };
}

}  // namespace toolsets
