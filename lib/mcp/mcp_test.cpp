// Tests of the MCP server core: request lines against reply lines, and the
// stdio loop over pipes (worker pool, queue-full fallback, draining,
// signals, read and write failures).
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/mcp/mcp.h"

namespace mcp {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Waits that use this bound end as soon as their condition holds, so its length costs time only
// when a condition fails to come. Several tests also demand an end within 10 seconds, so a handler
// that merely runs out its own 20 second limit makes them fail. Keep it well above those limits.
constexpr auto kWait = std::chrono::seconds(20);

// Leaves is_error false, so the reply carries no isError member; a handler that reports a failed
// call sets the flag on the returned value.
CallToolResult TextResult(std::string text) {
  CallToolResult r;
  r.content.push_back(Content{"text", std::move(text)});
  return r;
}

// The schema has an empty properties object rather than none, so tools/list shows
// {"properties":{},"type":"object"}. Annotations stay null and are left out of the listing, as is
// an empty description.
Tool MakeTool(std::string name, std::string description) {
  Tool t;
  t.name = std::move(name);
  t.description = std::move(description);
  t.input_schema = json::Value{{"type", "object"}, {"properties", json::Value::EmptyObject()}};
  return t;
}

// A server with the tools and prompt the table below calls.
std::unique_ptr<Server> FullServer() {
  // Together with the tools added below, these flags yield the capabilities in kCaps. The
  // list-changed and subscribe flags stay false and are announced as false. There is no flag for
  // tools: that capability comes from the first AddTool.
  ServerOptions o;
  o.instructions = "Use <tools> & be kind.\n";
  o.logging = true;
  o.prompts = true;
  o.resources = true;
  auto s = std::make_unique<Server>("Tolvern Test", "0.0.1", o);
  Tool echo = MakeTool("echo", "Echoes its arguments");
  echo.annotations = json::Value{{"title", "Echo"}, {"readOnlyHint", true}};
  s->AddTool(echo, [](const RequestContext&, const CallToolRequest& r) -> support::Expected<CallToolResult> {
    return TextResult(json::Write(r.arguments, {.escape_html = false}));
  });
  // A returned error becomes a JSON-RPC error with code -32603 and this text, in contrast to
  // "refuses" below, whose failure travels as an ordinary result with isError set.
  s->AddTool(MakeTool("fails", ""), [](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    return support::Error::New("failed to marshal response: boom");
  });
  s->AddTool(MakeTool("refuses", ""), [](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    CallToolResult r = TextResult("missing required parameter: owner");
    r.is_error = true;
    return r;
  });
  // An exception must not leave the serving thread. The two throwing tools cover both ways of
  // catching it: a std::exception is answered with "internal error: " and its text, anything else,
  // such as the int below, with "internal error: unknown exception".
  s->AddTool(MakeTool("throws", ""), [](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    throw std::runtime_error("kaboom");
  });
  s->AddTool(MakeTool("throws_int", ""), [](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    throw 42;
  });
  Prompt p;
  p.name = "analyse-failure";
  p.description = "Analyse a failure.\n";
  // The second argument has an empty description and is not required, so prompts/list must show it
  // as {"name":"note"} alone.
  p.arguments = {{"pullRequestURL", "The pull-request URL", true}, {"note", "", false}};
  s->AddPrompt(p, [](const RequestContext&, const GetPromptRequest& r) -> support::Expected<GetPromptResult> {
    auto it = r.arguments.find("pullRequestURL");
    // Wrapping the error with InvalidParams turns the reply's code from -32603 into -32602, since
    // the request is to blame and not the server.
    if (it == r.arguments.end()) {
      return InvalidParams(support::Error::New("error creating mcp prompt result: error getting argument pullRequestURL"));
    }
    GetPromptResult g;
    g.description = "Analyse a failure.\n";
    // "system" is no role the protocol can carry, so this message is expected on the wire as
    // "user"; "user" and "assistant" pass unchanged.
    g.messages = {{"system", {"text", "You analyse tests."}},
                  {"user", {"text", "\"" + it->second + "\" failed"}},
                  {"assistant", {"text", "On it."}}};
    return g;
  });
  return s;
}

// The reply is compared as a whole line, so the order of members, the escapes and the spelling of
// numbers all count, not just the JSON meaning.
struct LineCase {
  const char* name;
  std::string request;
  std::optional<std::string> reply;  // nullopt: no reply
};

// Members stand in alphabetical order, as the server writes them. The id is raw JSON text, so a
// string id must bring its own quotes and escapes, and "null" stands for a request whose id could
// not be used. The message is plain text and is quoted here.
std::string Err(const std::string& id, int code, const std::string& message) {
  return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + json::QuoteString(message) +
         "},\"id\":" + id + ",\"jsonrpc\":\"2.0\"}";
}
// Both arguments are raw JSON text and go in unchanged; a result that holds text must already be
// escaped by the caller.
std::string Ok(const std::string& id, const std::string& result) {
  return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":" + result + "}";
}
// An empty params string leaves the member out altogether, which differs from sending "{}": the
// table has rows for both. The id is raw JSON, so 1.50 or a quoted string can be sent exactly as
// written; the method is not escaped.
std::string Req(const std::string& id, const std::string& method, const std::string& params = "") {
  std::string s = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\"";
  if (!params.empty()) s += ",\"params\":" + params;
  return s + "}";
}

// What a FullServer announces. A change to the options or to the set of registered kinds there
// must be matched here.
const char kCaps[] =
    "{\"logging\":{},\"prompts\":{\"listChanged\":false},"
    "\"resources\":{\"listChanged\":false,\"subscribe\":false},\"tools\":{\"listChanged\":true}}";

// The version is the one the server settles on, which need not be the one asked for: the rows
// below that ask for 1999-01-01, for a number or for nothing expect 2025-11-25.
std::string InitResult(const std::string& version) {
  return std::string("{\"capabilities\":") + kCaps +
         ",\"instructions\":\"Use \\u003ctools\\u003e \\u0026 be kind.\\n\",\"protocolVersion\":\"" + version +
         "\",\"serverInfo\":{\"name\":\"Tolvern Test\",\"version\":\"0.0.1\"}}";
}

TEST(HandleLineTest, Table) {
  // The order of the rows matters. They share one server, and a LineSession has no field of its
  // own to remember a protocol version. The "batch array" row expects Invalid Request, which holds
  // because the initialize rows after the 2025-03-26 one have settled on 2025-11-25 again; under
  // 2025-03-26 the same line would get an array of replies.
  const std::vector<LineCase> cases = {
      {"initialize known version", Req("1", "initialize", R"({"protocolVersion":"2025-06-18"})"),
       Ok("1", InitResult("2025-06-18"))},
      {"initialize oldest version", Req("1", "initialize", R"({"protocolVersion":"2024-11-05"})"),
       Ok("1", InitResult("2024-11-05"))},
      {"initialize middle version", Req("1", "initialize", R"({"protocolVersion":"2025-03-26"})"),
       Ok("1", InitResult("2025-03-26"))},
      {"initialize version not a string", Req("1", "initialize", R"({"protocolVersion":20250326})"),
       Ok("1", InitResult("2025-11-25"))},
      {"initialize unknown version", Req("1", "initialize", R"({"protocolVersion":"1999-01-01"})"),
       Ok("1", InitResult("2025-11-25"))},
      {"initialize without params", Req("1", "initialize"), Ok("1", InitResult("2025-11-25"))},
      {"initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {"unknown notification", R"({"jsonrpc":"2.0","method":"notifications/whatever","params":[1]})",
       std::nullopt},
      {"ping", Req("7", "ping"), Ok("7", "{}")},
      {"string id", Req("\"a<b\"", "ping"), Ok("\"a\\u003cb\"", "{}")},
      {"number id keeps its text", Req("1.50", "ping"), Ok("1.50", "{}")},
      {"big number id", Req("123456789012345678901234567890", "ping"), Ok("123456789012345678901234567890", "{}")},
      {"negative id", Req("-3", "ping"), Ok("-3", "{}")},
      {"unknown method", Req("2", "nope/nothing"), Err("2", -32601, "Method not found")},
      {"unparsable", "{\"jsonrpc\":\"2.0\",", Err("null", -32700, "Parse error")},
      {"not json at all", "hello", Err("null", -32700, "Parse error")},
      {"batch array", "[" + Req("1", "ping") + "]", Err("null", -32600, "Invalid Request")},
      {"array of arrays", " [[],[[]],{\"a\":[1]}]", Err("null", -32600, "Invalid Request")},
      {"array cut off", "[[],[", Err("null", -32700, "Parse error")},
      {"array with a bad element", "[[],{\"a\" 1}]", Err("null", -32700, "Parse error")},
      {"wrong jsonrpc", R"({"jsonrpc":"1.0","id":4,"method":"ping"})",
       Err("4", -32600, "Invalid Request: jsonrpc must be \"2.0\"")},
      {"missing jsonrpc", R"({"id":4,"method":"ping"})", Err("4", -32600, "Invalid Request: jsonrpc must be \"2.0\"")},
      {"bool id", R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
       Err("null", -32600, "Invalid Request: id must be a string or a number")},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       Err("null", -32600, "Invalid Request: id must be a string or a number")},
      {"method not a string", R"({"jsonrpc":"2.0","id":5,"method":5})",
       Err("5", -32600, "Invalid Request: method must be a string")},
      {"no method", R"({"jsonrpc":"2.0","id":5})", Err("5", -32600, "Invalid Request: method missing")},
      {"a response is ignored", R"({"jsonrpc":"2.0","id":5,"result":{}})", std::nullopt},
      {"params not an object", Req("6", "ping", "[1]"), Err("6", -32602, "Invalid params: params must be an object")},
      {"tools/list sorted", Req("8", "tools/list"),
       Ok("8",
          "{\"tools\":["
          "{\"annotations\":{\"readOnlyHint\":true,\"title\":\"Echo\"},\"description\":\"Echoes its arguments\","
          "\"inputSchema\":{\"properties\":{},\"type\":\"object\"},\"name\":\"echo\"},"
          "{\"inputSchema\":{\"properties\":{},\"type\":\"object\"},\"name\":\"fails\"},"
          "{\"inputSchema\":{\"properties\":{},\"type\":\"object\"},\"name\":\"refuses\"},"
          "{\"inputSchema\":{\"properties\":{},\"type\":\"object\"},\"name\":\"throws\"},"
          "{\"inputSchema\":{\"properties\":{},\"type\":\"object\"},\"name\":\"throws_int\"}]}")},
      {"tools/call result escaped", Req("9", "tools/call", R"({"name":"echo","arguments":{"q":"<a&b>","n":1.0}})"),
       Ok("9", "{\"content\":[{\"text\":\"{\\\"q\\\":\\\"\\u003ca\\u0026b\\u003e\\\",\\\"n\\\":1.0}\",\"type\":\"text\"}]}")},
      {"tools/call without arguments", Req("9", "tools/call", R"({"name":"echo"})"),
       Ok("9", "{\"content\":[{\"text\":\"null\",\"type\":\"text\"}]}")},
      {"tools/call error result", Req("10", "tools/call", R"({"name":"refuses","arguments":{}})"),
       Ok("10", "{\"content\":[{\"text\":\"missing required parameter: owner\",\"type\":\"text\"}],\"isError\":true}")},
      {"tools/call handler error", Req("11", "tools/call", R"({"name":"fails"})"),
       Err("11", -32603, "failed to marshal response: boom")},
      {"tools/call throws", Req("12", "tools/call", R"({"name":"throws"})"),
       Err("12", -32603, "internal error: kaboom")},
      {"tools/call throws a non-exception", Req("12", "tools/call", R"({"name":"throws_int"})"),
       Err("12", -32603, "internal error: unknown exception")},
      {"tools/call unknown tool", Req("13", "tools/call", R"({"name":"nope"})"),
       Err("13", -32602, "tool 'nope' not found")},
      {"tools/call name not a string", Req("14", "tools/call", R"({"name":3})"),
       Err("14", -32602, "Invalid params: tool name must be a string")},
      {"tools/call without params", Req("14", "tools/call"),
       Err("14", -32602, "Invalid params: tool name must be a string")},
      {"prompts/list", Req("15", "prompts/list"),
       Ok("15",
          "{\"prompts\":[{\"arguments\":[{\"description\":\"The pull-request URL\",\"name\":\"pullRequestURL\","
          "\"required\":true},{\"name\":\"note\"}],\"description\":\"Analyse a failure.\\n\",\"name\":\"analyse-failure\"}]}")},
      {"prompts/get maps roles", Req("16", "prompts/get", R"({"name":"analyse-failure","arguments":{"pullRequestURL":"u"}})"),
       Ok("16",
          "{\"description\":\"Analyse a failure.\\n\",\"messages\":["
          "{\"content\":{\"text\":\"You analyse tests.\",\"type\":\"text\"},\"role\":\"user\"},"
          "{\"content\":{\"text\":\"\\\"u\\\" failed\",\"type\":\"text\"},\"role\":\"user\"},"
          "{\"content\":{\"text\":\"On it.\",\"type\":\"text\"},\"role\":\"assistant\"}]}")},
      {"prompts/get without arguments", Req("17", "prompts/get", R"({"name":"analyse-failure"})"),
       Err("17", -32602, "error creating mcp prompt result: error getting argument pullRequestURL")},
      {"prompts/get unknown", Req("18", "prompts/get", R"({"name":"other"})"),
       Err("18", -32602, "prompt 'other' not found")},
      {"prompts/get no name", Req("18", "prompts/get", "{}"),
       Err("18", -32602, "Invalid params: prompt name must be a string")},
      {"prompts/get argument not text", Req("19", "prompts/get", R"({"name":"analyse-failure","arguments":{"pullRequestURL":1}})"),
       Err("19", -32602, "Invalid params: prompt argument 'pullRequestURL' must be a string")},
      {"prompts/get arguments not an object", Req("19", "prompts/get", R"({"name":"analyse-failure","arguments":"x"})"),
       Err("19", -32602, "Invalid params: prompt arguments must be an object")},
      {"logging/setLevel", Req("20", "logging/setLevel", R"({"level":"debug"})"), Ok("20", "{}")},
      {"logging/setLevel unknown level", Req("21", "logging/setLevel", R"({"level":"loud"})"),
       Err("21", -32602, "Invalid params: unknown logging level")},
      {"resources/list", Req("22", "resources/list"), Ok("22", "{\"resources\":[]}")},
      {"resources/templates/list", Req("23", "resources/templates/list"), Ok("23", "{\"resourceTemplates\":[]}")},
      {"invalid UTF-8 is replaced", Req("24", "tools/call", "{\"name\":\"echo\",\"arguments\":{\"q\":\"a\xff\"}}"),
       Ok("24", "{\"content\":[{\"text\":\"{\\\"q\\\":\\\"a\xEF\xBF\xBD\\\"}\",\"type\":\"text\"}]}")},
      {"tools/call null arguments", Req("25", "tools/call", R"({"name":"echo","arguments":null})"),
       Ok("25", "{\"content\":[{\"text\":\"null\",\"type\":\"text\"}]}")},
      // Arguments that are no object are no arguments.
      {"tools/call list arguments", Req("26", "tools/call", R"({"name":"echo","arguments":[1]})"),
       Ok("26", "{\"content\":[{\"text\":\"null\",\"type\":\"text\"}]}")},
      {"tools/call text arguments", Req("26", "tools/call", R"({"name":"echo","arguments":"x"})"),
       Ok("26", "{\"content\":[{\"text\":\"null\",\"type\":\"text\"}]}")},
      {"tools/call number arguments", Req("26", "tools/call", R"({"name":"echo","arguments":0})"),
       Ok("26", "{\"content\":[{\"text\":\"null\",\"type\":\"text\"}]}")},
      {"tools/call boolean arguments", Req("26", "tools/call", R"({"name":"echo","arguments":false})"),
       Ok("26", "{\"content\":[{\"text\":\"null\",\"type\":\"text\"}]}")},
      {"resources/read", Req("27", "resources/read", R"({"uri":"file:///a<b"})"),
       "{\"error\":{\"code\":-32002,\"data\":{\"uri\":\"file:///a\\u003cb\"},\"message\":\"Resource not found\"},"
       "\"id\":27,\"jsonrpc\":\"2.0\"}"},
      {"resources/read without uri", Req("27", "resources/read", "{}"),
       Err("27", -32602, "Invalid params: uri must be a string")},
      {"cancel of an unknown call", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})",
       std::nullopt},
      {"cancel without params", R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", std::nullopt},
      {"prompts/get missing argument", Req("28", "prompts/get", R"({"name":"analyse-failure","arguments":{}})"),
       Err("28", -32602, "error creating mcp prompt result: error getting argument pullRequestURL")},
  };
  auto server = FullServer();
  for (const auto& c : cases) {
    // Both sides are optional strings, so a notification that wrongly gets a reply fails here just
    // as a request left without one does.
    EXPECT_EQ(LineSession(*server).Handle(c.request), c.reply) << c.name;
  }
}

TEST(HandleLineTest, BareServerOffersOnlyWhatIsRegistered) {
  // With default options and nothing registered, the capabilities object is empty and the empty
  // instructions are left out. Methods of a feature that is not offered are unknown methods
  // (-32601), even tools/call, which on a server with tools would answer -32602 for an unknown
  // tool name.
  Server server("bare", "1", ServerOptions{});
  const std::vector<LineCase> cases = {
      {"initialize", Req("1", "initialize"),
       Ok("1", "{\"capabilities\":{},\"protocolVersion\":\"2025-11-25\",\"serverInfo\":{\"name\":\"bare\",\"version\":\"1\"}}")},
      {"tools/list", Req("2", "tools/list"), Err("2", -32601, "Method not found")},
      {"tools/call", Req("3", "tools/call", R"({"name":"x"})"), Err("3", -32601, "Method not found")},
      {"prompts/list", Req("4", "prompts/list"), Err("4", -32601, "Method not found")},
      {"resources/list", Req("5", "resources/list"), Err("5", -32601, "Method not found")},
      {"logging/setLevel", Req("6", "logging/setLevel", R"({"level":"info"})"), Err("6", -32601, "Method not found")},
      {"ping", Req("7", "ping"), Ok("7", "{}")},
  };
  for (const auto& c : cases) EXPECT_EQ(LineSession(server).Handle(c.request), c.reply) << c.name;
  EXPECT_FALSE(server.HasTools());
}

// The option alone switches the prompts methods on, so a server without prompts answers with an
// empty list. Tools differ: with none registered, tools/list is an unknown method.
TEST(HandleLineTest, PromptsCapabilityWithoutPrompts) {
  ServerOptions o;
  o.prompts = true;
  Server server("p", "1", o);
  EXPECT_EQ(LineSession(server).Handle(Req("1", "prompts/list")), Ok("1", "{\"prompts\":[]}"));
}

TEST(HandleLineTest, ReplacedToolAndSchemaDefault) {
  Server server("t", "1", ServerOptions{});
  // The schema is left null on purpose: the listing must still show one, and {"type":"object"} is
  // what the server puts in its place.
  Tool t;
  t.name = "a";
  server.AddTool(t, [](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    return TextResult("first");
  });
  EXPECT_EQ(LineSession(server).Handle(Req("1", "tools/list")),
            Ok("1", "{\"tools\":[{\"inputSchema\":{\"type\":\"object\"},\"name\":\"a\"}]}"));
  t.description = "second";
  // AddTool takes the tool by value, so the changed t can be registered again. The listing then
  // shows one entry with the new description, and the call below proves that the handler was
  // replaced along with the definition.
  server.AddTool(t, [](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    return TextResult("second");
  });
  EXPECT_EQ(LineSession(server).Handle(Req("2", "tools/list")),
            Ok("2", "{\"tools\":[{\"description\":\"second\",\"inputSchema\":{\"type\":\"object\"},\"name\":\"a\"}]}"));
  EXPECT_EQ(LineSession(server).Handle(Req("3", "tools/call", R"({"name":"a"})")),
            Ok("3", "{\"content\":[{\"text\":\"second\",\"type\":\"text\"}]}"));
}

// Only protocol 2025-03-26 has batches: one array of the replies, none for
// notifications, no line when nothing needs an answer.
TEST(HandleLineTest, BatchesUnderTheirProtocolVersion) {
  // The batch has six elements: a ping, this notification, a tool call, the number 5, an empty
  // array and an unknown method. The expected array has five replies in the order of the requests:
  // the notification gives none, while 5 and [] each give an Invalid Request with a null id.
  const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const std::string batch = "[" + Req("1", "ping") + "," + notification + "," +
                            Req("2", "tools/call", R"({"name":"echo","arguments":{"a":1}})") + ",5,[]," +
                            Req("3", "nope") + "]";
  const std::string replies = "[" + Ok("1", "{}") + "," +
                              Ok("2", "{\"content\":[{\"text\":\"{\\\"a\\\":1}\",\"type\":\"text\"}]}") + "," +
                              Err("null", -32600, "Invalid Request") + "," + Err("null", -32600, "Invalid Request") +
                              "," + Err("3", -32601, "Method not found") + "]";
  struct Case {
    const char* version;  // nullptr: before initialize
    std::optional<std::string> batch_reply;
  };
  const std::vector<Case> cases = {
      {"2025-03-26", replies},
      {"2025-06-18", Err("null", -32600, "Invalid Request")},
      {"2025-11-25", Err("null", -32600, "Invalid Request")},
      {nullptr, Err("null", -32600, "Invalid Request")},
  };
  for (const auto& c : cases) {
    // Each version needs a new server, because the version settled by initialize outlives the
    // session object; with a shared server the nullptr case would inherit the version of the case
    // before it.
    auto server = FullServer();
    LineSession session(*server);
    if (c.version) {
      session.Handle(Req("0", "initialize", std::string(R"({"protocolVersion":")") + c.version + "\"}"));
    }
    EXPECT_EQ(session.Handle(batch), c.batch_reply) << (c.version ? c.version : "none");
    // An empty array is no batch.
    EXPECT_EQ(session.Handle("[]"), Err("null", -32600, "Invalid Request"));
    if (c.version && std::string(c.version) == "2025-03-26") {
      // Two notifications leave no reply to send, so the result is no line at all rather than an
      // empty array.
      EXPECT_EQ(session.Handle("[" + notification + "," + notification + "]"), std::nullopt);
    }
  }
}

// The stdio loop over pipes ------------------------------------------------------

// Runs ServeStdio on a thread with pipes for its input and output and
// collects reply lines and error-log lines.
class PipeServer {
 public:
  // How the client treats the server's output: reads it, has closed it from
  // the start, or leaves it unread until ReadOutput().
  enum class Output { kRead, kBroken, kUnread };
  // in_fd: the server reads this instead of the pipe.
  PipeServer(Server& server, StdioOptions options, int in_fd = -1, Output output = Output::kRead) {
    // Two pipes: the client writes to in[1] and the server reads in[0]; the server writes to
    // out[1] and the client reads out[0]. The server's ends are kept too, as this class closes all
    // four.
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    to_server_ = in[1];
    from_server_ = out[0];
    // Closing the only read end makes the server's writes fail with "broken pipe". The descriptor
    // is then replaced by /dev/null, so that the reader thread meets an end of file at once and
    // the destructor still has a valid descriptor to close.
    if (output == Output::kBroken) {
      close(from_server_);
      from_server_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    server_out_ = out[1];
    // A descriptor passed in remains the caller's to close; the input pipe is made in any case,
    // and only its use by the server is replaced.
    int server_in = in_fd >= 0 ? in_fd : in[0];
    server_in_ = in[0];
    // Replaces any error_log the caller has set. It is called from the server's own threads, hence
    // the lock.
    options.error_log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(line);
      cv_.notify_all();
    };
    // The server is captured by reference and must outlive this object. ServeStdio runs without
    // mu_ held, since its error log takes that lock. result_ is stored before done_ under one
    // lock, so whoever sees done_ also sees the result.
    serve_ = std::thread([this, &server, options, server_in] {
      auto err = server.ServeStdio(server_in, server_out_, options);
      std::lock_guard<std::mutex> lock(mu_);
      result_ = err;
      done_ = true;
      cv_.notify_all();
    });
    if (output != Output::kUnread) ReadOutput();
  }
  // The order lets each thread come to its end: closing the input gives the server its end of
  // input, and only once it has returned is its output closed, which gives the reader its end of
  // file. The read end goes last, as the reader uses it until joined. After Result() the joins and
  // the close of server_out_ are skipped.
  ~PipeServer() {
    CloseInput();
    if (serve_.joinable()) serve_.join();
    if (server_out_ >= 0) close(server_out_);
    if (reader_.joinable()) reader_.join();
    close(from_server_);
    close(server_in_);
  }

  // A write to a pipe may take only part of the text, so the rest is sent in further rounds. It
  // blocks while the pipe is full and the server is not reading. A failed assertion leaves this
  // function only, not the test that called it.
  void Send(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = write(to_server_, p, left);
      ASSERT_GT(n, 0);
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  void SendLine(const std::string& line) { Send(line + "\n"); }
  // May be called again, as the destructor does after a test has closed the input: the -1 keeps a
  // descriptor number that may have been reused since from being closed.
  void CloseInput() {
    if (to_server_ >= 0) close(to_server_);
    to_server_ = -1;
  }

  // Waits for at least n reply lines; returns them all.
  std::vector<std::string> WaitReplies(size_t n) {
    // The result may hold more than n lines if others have arrived by then, and fewer after a
    // timeout, which is recorded as a failure without ending the test.
    std::unique_lock<std::mutex> lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, kWait, [&] { return replies_.size() >= n; }))
        << "got " << replies_.size() << " of " << n << " replies";
    return replies_;
  }
  bool WaitLog(const std::string& line) {
    // Lines are kept for good, so one logged before this call is found as well. The whole line
    // must match, not a part of it.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] {
      for (const auto& l : log_) {
        if (l == line) return true;
      }
      return false;
    });
  }
  void ReadOutput() {
    // The check makes a second call harmless while a reader runs: Result() calls this whether or
    // not the constructor has started one.
    if (!reader_.joinable()) reader_ = std::thread([this] { ReadReplies(); });
  }
  // Bytes of output the client has not read.
  int OutputPending() {
    // Asks the kernel how many bytes lie in the pipe without taking them, so the output stays as
    // full as it was. A failed query gives -1, which callers can tell from an empty pipe.
    int n = 0;
    return ioctl(from_server_, FIONREAD, &n) == 0 ? n : -1;
  }
  // Whether ServeStdio returns within `limit`.
  bool Returns(std::chrono::milliseconds limit) {
    // Neither joins the thread nor starts the reader, so it can show that serving ends while its
    // output is still blocked; Result() is still to be called for the error.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done_; });
  }
  // Waits for ServeStdio to return; then every reply has been written.
  support::Error Result() {
    // Call it once: a second join of the same thread would throw. Reading starts first, so that
    // replies held back by a full pipe can drain. The lock is dropped before the joins, because
    // both threads take it. Closing the write end then gives the reader its end of file after the
    // last buffered byte, so replies_ is complete when this returns.
    ReadOutput();
    {
      std::unique_lock<std::mutex> lock(mu_);
      EXPECT_TRUE(cv_.wait_for(lock, kWait, [&] { return done_; })) << "ServeStdio did not return";
    }
    serve_.join();
    close(server_out_);
    server_out_ = -1;
    reader_.join();
    return result_;
  }
  std::vector<std::string> replies() {
    std::lock_guard<std::mutex> lock(mu_);
    return replies_;
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

 private:
  // A read may end in the middle of a line or bring several. After "ab\ncd", "ab" becomes a reply
  // and "cd" waits in buf for more. Text without a final line end is never counted as a reply. The
  // loop ends at the end of file or on a read error.
  void ReadReplies() {
    std::string buf;
    char chunk[65536];
    while (true) {
      ssize_t n = read(from_server_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> lock(mu_);
        replies_.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
  }

  int to_server_ = -1, from_server_ = -1, server_out_ = -1, server_in_ = -1;
  // Guards replies_, log_, result_ and done_. Each change of them notifies cv_, on which all the
  // waiting methods sleep with their own conditions.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> replies_;
  std::vector<std::string> log_;
  support::Error result_;
  bool done_ = false;
  std::thread serve_, reader_;
};

// A gate tool handlers wait at until the test opens it.
class Gate {
 public:
  // The gate stays open: calls that arrive later pass at once, which lets queued calls follow the
  // running ones through.
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts an arrival, then waits for the gate (or for `arrivals` callers).
  bool Pass(int arrivals = 0) {
    // With arrivals 0 only Open() lets a caller through. With 5, the fifth arrival frees all five,
    // since the count never goes down. Pass(1) is met by its own arrival and returns at once, so
    // handlers use it just to report that they have started. False means that kWait ran out.
    std::unique_lock<std::mutex> lock(mu_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, kWait, [&] { return open_ || (arrivals > 0 && arrived_ >= arrivals); });
  }
  bool WaitArrived(int n) {
    // Counts every arrival so far, including callers that have already gone through, so n is a
    // total over the gate's life and not the number waiting now.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
};

// Sends no arguments member, so the handler sees null arguments. The numeric id is the one
// CancelNote refers to.
std::string Call(int id, const std::string& tool) {
  return Req(std::to_string(id), "tools/call", "{\"name\":\"" + tool + "\"}");
}
// The text goes in unescaped. JSON inside it must be escaped by the caller, as the echo tests do
// with \\\" for each quote.
std::string TextReply(int id, const std::string& text) {
  return Ok(std::to_string(id), "{\"content\":[{\"text\":\"" + text + "\",\"type\":\"text\"}]}");
}

// A server with a "gate" tool that waits at `gate`, a "barrier" tool that
// waits until `barrier` callers are inside at once, and a "fast" tool.
std::unique_ptr<Server> GateServer(Gate& gate, int barrier = 0) {
  // The handlers hold a reference to the gate, so it must outlive every call. Both waiting tools
  // count on the same gate, so arrivals at one also count for the other. With the default barrier
  // of 0, "barrier" waits for Open() just as "gate" does.
  auto s = FullServer();
  s->AddTool(MakeTool("gate", ""), [&gate](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    // A timeout becomes an error reply with its own text, so a failed comparison of replies shows
    // which wait ran out.
    if (!gate.Pass()) return support::Error::New("gate never opened");
    return TextResult("passed");
  });
  s->AddTool(MakeTool("barrier", ""), [&gate, barrier](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    if (!gate.Pass(barrier)) return support::Error::New("not enough concurrent calls");
    return TextResult("together");
  });
  s->AddTool(MakeTool("fast", ""), [](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    return TextResult("quick");
  });
  return s;
}

// For tests that raise no signal: the process's handling of SIGINT and SIGTERM is left alone.
StdioOptions Quiet() {
  StdioOptions o;
  o.handle_signals = false;
  return o;
}

TEST(ServeStdioTest, FiveWorkersServeCallsAtOnce) {
  Gate gate;
  // Relies on the default of five workers. With four, the fifth call would stay in the queue, the
  // barrier would never fill and the replies would be "not enough concurrent calls" errors.
  auto server = GateServer(gate, 5);
  PipeServer ps(*server, Quiet());
  std::vector<std::string> want;
  for (int i = 1; i <= 5; ++i) {
    ps.SendLine(Call(i, "barrier"));
    want.push_back(TextReply(i, "together"));
  }
  EXPECT_THAT(ps.WaitReplies(5), UnorderedElementsAreArray(want));
  ps.CloseInput();
  EXPECT_TRUE(ps.Result().ok());
}

TEST(ServeStdioTest, RepliesComeOutOfOrderAndOtherRequestsStayInline) {
  Gate gate;
  auto server = GateServer(gate);
  PipeServer ps(*server, Quiet());
  ps.SendLine(Call(1, "gate"));
  // Makes sure that call 1 holds its worker before the others are sent, so that their replies
  // really overtake it.
  ASSERT_TRUE(gate.WaitArrived(1));
  ps.SendLine(Call(2, "fast"));
  ps.SendLine(Req("3", "ping"));
  auto early = ps.WaitReplies(2);
  // The ping is answered by the reading thread and "fast" by a worker, so these two may come in
  // either order. Call 1 cannot be among them, as the gate is still shut.
  EXPECT_THAT(early, UnorderedElementsAreArray({TextReply(2, "quick"), Ok("3", "{}")}));
  gate.Open();
  auto all = ps.WaitReplies(3);
  EXPECT_EQ(all.back(), TextReply(1, "passed"));
  ps.CloseInput();
  EXPECT_TRUE(ps.Result().ok());
}

TEST(ServeStdioTest, FullQueueServesOnReadingThread) {
  Gate gate;
  auto server = GateServer(gate);
  StdioOptions o = Quiet();
  o.workers = 1;
  o.queue_size = 1;
  PipeServer ps(*server, o);
  ps.SendLine(Call(1, "gate"));  // the one worker waits at the gate
  // Without this wait, call 1 might still occupy the single queue slot when call 2 arrives, and
  // call 2 would then run on the reading thread and block it at the gate.
  ASSERT_TRUE(gate.WaitArrived(1));
  ps.SendLine(Call(2, "gate"));  // fills the queue
  ps.SendLine(Call(3, "fast"));  // finds it full
  ps.SendLine(Req("4", "ping"));
  // The order is fixed here, unlike with workers: call 3 runs on the reading thread, so the ping
  // behind it is not even handled until call 3 has answered.
  EXPECT_EQ(ps.WaitReplies(2), (std::vector<std::string>{TextReply(3, "quick"), Ok("4", "{}")}));
  EXPECT_TRUE(ps.WaitLog("Tool call queue full, processing synchronously"));
  gate.Open();
  ps.CloseInput();
  EXPECT_TRUE(ps.Result().ok());
  EXPECT_THAT(ps.replies(), Contains(TextReply(1, "passed")));
  EXPECT_THAT(ps.replies(), Contains(TextReply(2, "passed")));
}

TEST(ServeStdioTest, EndOfInputDrainsQueuedAndRunningCalls) {
  Gate gate;
  auto server = GateServer(gate);
  PipeServer ps(*server, Quiet());
  std::vector<std::string> want;
  std::string batch;
  // Forty calls meet five workers and a queue of 100, so none overflows to the reading thread,
  // which would then hang at the gate before it reached the ping. The gate opens only after the
  // input is closed, so calls are still waiting when the client has finished.
  for (int i = 1; i <= 40; ++i) {
    batch += Call(i, "gate") + "\n";
    want.push_back(TextReply(i, "passed"));
  }
  // The last line has no line end: it still counts.
  batch += Req("41", "ping");
  want.push_back(Ok("41", "{}"));
  ps.Send(batch);
  ps.CloseInput();
  ASSERT_TRUE(gate.WaitArrived(1));
  gate.Open();
  EXPECT_TRUE(ps.Result().ok());
  EXPECT_THAT(ps.replies(), UnorderedElementsAreArray(want));
}

TEST(ServeStdioTest, ThrowingHandlersAndBadLinesDoNotStopServing) {
  auto server = FullServer();
  PipeServer ps(*server, Quiet());
  ps.SendLine(Call(1, "throws"));
  ps.SendLine(Call(2, "throws_int"));
  ps.SendLine("garbage");
  // The empty line and the one of only blanks and a carriage return get no reply at all, not even
  // a parse error: six lines are sent and four replies expected.
  ps.SendLine("");
  ps.SendLine("   \r");
  ps.SendLine(Req("3", "ping"));
  ps.CloseInput();
  EXPECT_TRUE(ps.Result().ok());
  EXPECT_THAT(ps.replies(), UnorderedElementsAreArray({Err("1", -32603, "internal error: kaboom"),
                                                       Err("2", -32603, "internal error: unknown exception"),
                                                       Err("null", -32700, "Parse error"), Ok("3", "{}")}));
}

TEST(ServeStdioTest, LongLinesAndOverlongLines) {
  auto server = FullServer();
  StdioOptions o = Quiet();
  // 8 MiB is the 8388608 in the expected error. The 5 MiB echo request stays below it. The 9 MiB
  // of blanks before ping 2 go over, so that line gets one error with a null id and no reply to
  // its ping, and ping 3 shows that reading resumes at the next line.
  o.max_line_bytes = 8u << 20;
  PipeServer ps(*server, o);
  std::string big(5u << 20, 'x');
  ps.SendLine(Req("1", "tools/call", "{\"name\":\"echo\",\"arguments\":{\"a\":\"" + big + "\"}}"));
  ps.SendLine(std::string(9u << 20, ' ') + Req("2", "ping"));
  ps.SendLine(Req("3", "ping"));
  ps.CloseInput();
  EXPECT_TRUE(ps.Result().ok());
  // The echo runs on a worker, so its reply may come last; compare without
  // printing megabytes on failure.
  auto replies = ps.replies();
  ASSERT_EQ(replies.size(), 3u);
  std::string want_echo = TextReply(1, "{\\\"a\\\":\\\"" + big + "\\\"}");
  EXPECT_EQ(std::count(replies.begin(), replies.end(), want_echo), 1) << "5 MiB echo reply missing";
  EXPECT_EQ(std::count(replies.begin(), replies.end(),
                       Err("null", -32600, "Invalid Request: message longer than 8388608 bytes")),
            1);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), Ok("3", "{}")), 1);
}

// Serving threads have stacks for nesting up to the reader's depth limit,
// whatever the caller's stack; deeper input is refused, not fatal.
TEST(ServeStdioTest, DeepNestingIsServedOrRefused) {
  auto server = FullServer();
  PipeServer ps(*server, Quiet());
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The envelope, params and arguments take three levels of the limit.
  const int deepest = json::ParseOptions{}.max_depth - 3;
  ps.SendLine(Req("1", "tools/call", "{\"name\":\"echo\",\"arguments\":{\"a\":" + nested(deepest) + "}}"));
  // One level more brings the whole message to max_depth + 1. The line then fails as a parse
  // error, and with no parsed message there is no id to answer with, hence null.
  ps.SendLine(Req("2", "tools/call", "{\"name\":\"echo\",\"arguments\":{\"a\":" + nested(deepest + 1) + "}}"));
  ps.CloseInput();
  EXPECT_TRUE(ps.Result().ok());
  EXPECT_THAT(ps.replies(), UnorderedElementsAreArray({TextReply(1, "{\\\"a\\\":" + nested(deepest) + "}"),
                                                       Err("null", -32700, "Parse error")}));
}

TEST(ServeStdioTest, ReadErrorIsLoggedAndReturned) {
  auto server = FullServer();
  // A directory can be opened for reading, but read() on it fails, which gives a dependable read
  // error.
  int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  PipeServer ps(*server, Quiet(), dir);
  // Serving must have returned before the descriptor is closed below, since the server reads it
  // directly. The error names /dev/stdin whatever descriptor was passed.
  auto err = ps.Result();
  close(dir);
  EXPECT_EQ(err.Text(), "read /dev/stdin: is a directory");
  EXPECT_THAT(ps.log(), Contains("Error reading input: read /dev/stdin: is a directory"));
}

TEST(ServeStdioTest, WriteFailureIsLogged) {
  auto server = FullServer();
  PipeServer ps(*server, Quiet(), -1, PipeServer::Output::kBroken);
  ps.SendLine(Call(1, "refuses"));
  // A tool call's reply is written by a worker and logged as a "tool response"; the ping's is
  // written by the reading thread and logged as a plain "response". Neither failure stops serving,
  // so the result at the end of input is still success.
  EXPECT_TRUE(ps.WaitLog("Error writing tool response: write /dev/stdout: broken pipe"));
  ps.SendLine(Req("2", "ping"));
  EXPECT_TRUE(ps.WaitLog("Error writing response: write /dev/stdout: broken pipe"));
  ps.CloseInput();
  EXPECT_TRUE(ps.Result().ok());
}

// Waits until `token` fires (at most `limit`); the text tells whether it did.
support::Expected<CallToolResult> AwaitToken(const support::CancelToken& token, std::chrono::milliseconds limit,
                                             const char* fired, const char* not_fired) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!token.Cancelled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Looks at the token once more, so that one which fires just as the limit runs out still counts
  // as fired.
  return TextResult(token.Cancelled() ? fired : not_fired);
}

// Waits until the call is cancelled.
support::Expected<CallToolResult> AwaitCancel(const RequestContext& ctx, std::chrono::milliseconds limit) {
  // Cancellation() fires on the client's cancel and on a stop of serving alike, so "cancelled"
  // does not tell which it was; tests that care also look at Serving().
  return AwaitToken(ctx.Cancellation(), limit, "cancelled", "not cancelled");
}

std::string CancelNote(int id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) +
         R"(,"reason":"user"}})";
}

// The client cancels a running call and a queued one: both run to their end
// (the running one sees its cancellation) and neither answers; cancels of
// unknown and finished calls change nothing.
TEST(ServeStdioTest, CancelledCallsRunOnWithoutReply) {
  Gate started;
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> saw_stop{false};
  std::atomic<int> counted{0};
  auto server = FullServer();
  server->AddTool(MakeTool("wait_cancel", ""), [&](const RequestContext& ctx, const CallToolRequest&) {
    started.Pass(1);
    auto r = AwaitCancel(ctx, kWait);
    saw_cancel = ctx.Cancelled();
    saw_stop = ctx.Serving().Cancelled();
    return r;
  });
  server->AddTool(MakeTool("count", ""), [&](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    // The number in the text tells how many calls have run: "2" for call 3 proves that call 2,
    // cancelled while queued, ran before it without answering.
    return TextResult(std::to_string(++counted));
  });
  StdioOptions o = Quiet();
  o.workers = 1;
  PipeServer ps(*server, o);
  ps.SendLine(Call(1, "wait_cancel"));
  // The cancel of call 1 is sent after that of call 2 for a reason: as long as call 1 holds the
  // only worker, call 2 is certain to be still queued when its own cancel is read.
  ASSERT_TRUE(started.WaitArrived(1));
  // The one worker is busy: call 2 waits in the queue.
  ps.Send(Call(2, "count") + "\n" + CancelNote(2) + "\n" + CancelNote(99) + "\n" + CancelNote(1) + "\n" +
          Call(3, "count") + "\n");
  EXPECT_EQ(ps.WaitReplies(1), std::vector<std::string>{TextReply(3, "2")});
  // Call 3 has already answered, so this cancel finds nothing to act on. The ping behind it shows
  // that the note was handled and that serving goes on.
  ps.SendLine(CancelNote(3));
  ps.SendLine(Req("4", "ping"));
  ps.WaitReplies(2);
  ps.CloseInput();
  EXPECT_TRUE(ps.Result().ok());
  EXPECT_EQ(ps.replies(), (std::vector<std::string>{TextReply(3, "2"), Ok("4", "{}")}));
  EXPECT_TRUE(saw_cancel.load());
  // The client's cancel is the call's alone: serving goes on.
  EXPECT_FALSE(saw_stop.load());
  EXPECT_EQ(counted.load(), 2);
}

// Waits until the call's Serving() fires.
support::Expected<CallToolResult> AwaitServing(const RequestContext& ctx, std::chrono::milliseconds limit) {
  return AwaitToken(ctx.Serving(), limit, "stopped", "not stopped");
}

// At the end of input nobody waits for the calls the client cancelled: a
// running one sees its Serving() fire (its exchanges end), a queued one
// never runs; a call whose reply is awaited still answers after the end of
// input, and serving then ends without error.
TEST(ServeStdioTest, EndOfInputDoesNotWaitForCancelledCalls) {
  // Two gates, so that arrivals of the waiting call and of the "gate" call are counted apart. Like
  // the flags, they stand before the server because its handlers refer to them.
  Gate started;
  Gate gate;
  std::atomic<bool> returned{false};
  std::atomic<bool> stopped{false};
  std::atomic<int> queued_ran{0};
  auto server = FullServer();
  server->AddTool(MakeTool("wait_serving", ""), [&](const RequestContext& ctx, const CallToolRequest&) {
    started.Pass(1);
    auto r = AwaitServing(ctx, kWait);
    stopped = ctx.Serving().Cancelled();
    returned = true;
    return r;
  });
  server->AddTool(MakeTool("gate", ""), [&](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    if (!gate.Pass()) return support::Error::New("gate never opened");
    return TextResult("passed");
  });
  server->AddTool(MakeTool("count", ""), [&](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    return TextResult(std::to_string(++queued_ran));
  });
  StdioOptions o = Quiet();
  o.workers = 2;
  PipeServer ps(*server, o);
  ps.SendLine(Call(1, "wait_serving"));
  ASSERT_TRUE(started.WaitArrived(1));
  ps.SendLine(Call(2, "gate"));
  ASSERT_TRUE(gate.WaitArrived(1));
  // Both workers are busy: call 3 waits in the queue.
  ps.Send(Call(3, "count") + "\n" + CancelNote(1) + "\n" + CancelNote(3) + "\n" + Req("4", "ping") + "\n");
  // Lines are taken in order, so an answered ping means that both cancels before it have been
  // handled.
  EXPECT_EQ(ps.WaitReplies(1), std::vector<std::string>{Ok("4", "{}")});
  // While the input goes on, the client's cancel leaves the exchanges be.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());
  auto ended = std::chrono::steady_clock::now();
  ps.CloseInput();
  // Call 1 is not waited for; call 2 is.
  EXPECT_FALSE(ps.Returns(std::chrono::milliseconds(300)));
  gate.Open();
  EXPECT_TRUE(ps.Result().ok());
  // Left to itself, call 1 would wait for kWait, 20 seconds. Ending in under 10 therefore shows
  // that its Serving() fired at the end of input.
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(10));
  EXPECT_EQ(ps.replies(), (std::vector<std::string>{Ok("4", "{}"), TextReply(2, "passed")}));
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(queued_ran.load(), 0);
}

// After the end of input the calls get end_of_input_wait: one that answers
// in time is written, one still running then sees its Serving() fire and
// ends without a reply, and serving ends without error.
TEST(ServeStdioTest, EndOfInputWaitsAtMostTheBound) {
  std::atomic<bool> stopped{false};
  auto server = FullServer();
  server->AddTool(MakeTool("hang", ""), [&](const RequestContext& ctx, const CallToolRequest&) {
    auto r = AwaitServing(ctx, kWait);
    stopped = ctx.Serving().Cancelled();
    return r;
  });
  server->AddTool(MakeTool("slow", ""), [](const RequestContext&, const CallToolRequest&) -> support::Expected<CallToolResult> {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return TextResult("slow");
  });
  StdioOptions o = Quiet();
  // A bound that the slow call meets on a loaded machine too; the grace,
  // and the hanging call's own limit, lie far beyond it.
  o.end_of_input_wait = std::chrono::seconds(3);
  // With a grace as long as this, serving ends soon after the 3 seconds only because the hanging
  // call sees Serving() fire and returns; waiting out the grace would break the upper limit below.
  o.cancel_grace = kWait;
  PipeServer ps(*server, o);
  ps.SendLine(Call(1, "hang"));
  ps.SendLine(Call(2, "slow"));
  auto ended = std::chrono::steady_clock::now();
  ps.CloseInput();
  EXPECT_TRUE(ps.Result().ok());
  auto took = std::chrono::steady_clock::now() - ended;
  // The clock starts before the input is closed, so the time measured covers the whole bound: at
  // least 3 seconds because of the hanging call, and under 10 because nothing waits for its 20
  // second limit.
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(ps.replies(), std::vector<std::string>{TextReply(2, "slow")});
  EXPECT_THAT(ps.log(), Contains("Tool calls still running after the end of input given up, without replies"));
}

// One worker behind a queue of `queue_size`, stop signals watched.
StdioOptions OneWorker(size_t queue_size, std::chrono::milliseconds grace) {
  // handle_signals keeps its default of true, unlike in Quiet(), so a raised SIGTERM reaches the
  // server instead of ending the test process.
  StdioOptions o;
  o.workers = 1;
  o.queue_size = queue_size;
  o.cancel_grace = grace;
  return o;
}

// The stop-signal handlers are in place once a ping is answered.
void AwaitSignalWatch(PipeServer& ps) {
  // Raising SIGTERM any earlier would kill the test program by its default action. The reply to
  // this ping stays in the list of replies, so the callers give their own calls ids from 10 up.
  ps.SendLine(Req("1", "ping"));
  ps.WaitReplies(1);
}

// With the queue full the reader itself runs a call; a stop signal still
// ends serving promptly, that call included, and the lines behind it are
// left unread.
TEST(ServeStdioTest, StopSignalWhileTheQueueOverflows) {
  Gate started;
  std::atomic<int> ran{0};
  auto server = FullServer();
  server->AddTool(MakeTool("wait_cancel", ""), [&](const RequestContext& ctx, const CallToolRequest&) {
    ++ran;
    started.Pass(1);
    return AwaitCancel(ctx, kWait);
  });
  // One worker and two queue slots against twenty calls: one runs on the worker, two wait, and the
  // next is run by the reading thread, which then reads no further. The grace of 20 seconds leaves
  // both running calls ample time to answer.
  PipeServer ps(*server, OneWorker(2, std::chrono::seconds(20)));
  AwaitSignalWatch(ps);
  std::string calls;
  for (int id = 10; id < 30; ++id) calls += Call(id, "wait_cancel") + "\n";
  ps.Send(calls);
  ASSERT_TRUE(ps.WaitLog("Tool call queue full, processing synchronously"));
  ASSERT_TRUE(started.WaitArrived(2));  // the worker's call and the reader's
  auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(ps.Result().Text(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
  // Just the worker's call and the reader's have run: the queued ones were dropped and those
  // behind them never started. Both may still reply within the grace period.
  EXPECT_EQ(ran.load(), 2);
  auto replies = ps.replies();
  // The opening quote belongs to the search text, so a reply of "not cancelled" does not match.
  // Counting matches also passes over the reply to the first ping.
  EXPECT_EQ(std::count_if(replies.begin(), replies.end(),
                          [](const std::string& r) { return r.find("\"cancelled\"") != std::string::npos; }),
            2);
}

TEST(ServeStdioTest, StopSignalCancelsServing) {
  Gate started;
  auto server = FullServer();
  server->AddTool(MakeTool("wait_cancel", ""), [&started](const RequestContext& ctx, const CallToolRequest&) -> support::Expected<CallToolResult> {
    started.Pass(1);
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!ctx.Cancelled() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TextResult(ctx.Cancelled() ? "cancelled" : "not cancelled");
  });
  StdioOptions o;
  o.cancel_grace = std::chrono::seconds(20);
  PipeServer ps(*server, o);
  ps.SendLine(Req("1", "ping"));  // handlers are in place once this is answered
  ps.WaitReplies(1);
  ps.SendLine(Call(2, "wait_cancel"));
  ASSERT_TRUE(started.WaitArrived(1));
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(ps.Result().Text(), "context canceled");
  EXPECT_THAT(ps.replies(), Contains(TextReply(2, "cancelled")));
  // With a null new action, sigaction only reports the current one. Serving has returned by now,
  // so the handler in place before it must be back.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);  // restored
}


// The client has stopped reading: replies wait for the output, yet a stop
// signal ends serving within the grace period.
TEST(ServeStdioTest, StopSignalWhileTheOutputIsNotRead) {
  auto server = FullServer();
  StdioOptions o;
  o.cancel_grace = std::chrono::milliseconds(200);
  PipeServer ps(*server, o, -1, PipeServer::Output::kUnread);
  ps.SendLine(Req("0", "ping"));  // handlers are in place once this is answered
  auto deadline = std::chrono::steady_clock::now() + kWait;
  // No thread reads the output here, so WaitReplies cannot be used. Bytes lying in the pipe are
  // the sign that the ping has been answered.
  while (ps.OutputPending() <= 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Twice the replies a pipe holds; the input pipe takes what is not read.
  std::string pings;
  // A reply takes about 40 bytes, so a 64 KiB pipe, the Linux default, is full after some 1640 of
  // the 3000. The requests left over, about 1360 of 44 bytes or 60 KB, fit into the input pipe, so
  // Send() can finish although the server is stuck writing.
  for (int id = 1; id <= 3000; ++id) pings += Req(std::to_string(id), "ping") + "\n";
  ps.Send(pings);
  // The output is full once it has not grown for a while.
  int pending = -1;
  // Two samples taken 300 ms apart that agree mean the server is blocked in a write. Starting at
  // -1 keeps the first sample from matching, unless the query itself fails, which the check after
  // the loop catches.
  while (std::chrono::steady_clock::now() < deadline) {
    int now = ps.OutputPending();
    if (now == pending) break;
    pending = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_GT(pending, 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  // This must come before Result(), which starts reading and would free the blocked write. Here
  // the pipe is still full, so a return proves that the write was given up.
  EXPECT_TRUE(ps.Returns(std::chrono::seconds(5)));
  EXPECT_EQ(ps.Result().Text(), "context canceled");
  // 3001 is the first ping plus the 3000 behind it; fewer replies show that the server stopped
  // with lines still unanswered.
  EXPECT_LT(ps.replies().size(), 3001u);
}

// A call that never looks at the stop (here on the reading thread, the
// queue being full) and one on a worker: serving still returns within the
// grace period, and their late replies are not written.
TEST(ServeStdioTest, StopSignalGivesUpWhatStillRuns) {
  Gate gate;
  std::atomic<int> running{0};
  auto server = FullServer();
  server->AddTool(MakeTool("deaf", ""), [&](const RequestContext&, const CallToolRequest&) {
    // Counts the handlers now inside, so that the test can tell when the ones serving has given up
    // are really done. The handler ignores its context, and only the gate lets it go.
    ++running;
    gate.Pass();
    --running;
    return TextResult("late");
  });
  PipeServer ps(*server, OneWorker(1, std::chrono::milliseconds(200)));
  AwaitSignalWatch(ps);
  // One call for the worker, one for the queue slot and one that overflows to the reading thread,
  // so a deaf call sits in both places where one can run.
  ps.Send(Call(10, "deaf") + "\n" + Call(11, "deaf") + "\n" + Call(12, "deaf") + "\n");
  ASSERT_TRUE(ps.WaitLog("Tool call queue full, processing synchronously"));
  ASSERT_TRUE(gate.WaitArrived(2));  // the worker's call and the reader's
  ASSERT_EQ(raise(SIGTERM), 0);
  // The gate is still shut, so both calls are running when serving returns. Opening it earlier
  // would let them answer and prove nothing about the grace period.
  EXPECT_TRUE(ps.Returns(std::chrono::seconds(5)));
  gate.Open();
  EXPECT_EQ(ps.Result().Text(), "context canceled");
  // The given-up calls end before their gate goes.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  // The given-up handlers go on after ServeStdio has returned and still use gate and running,
  // which live in this function; leaving before they finish would pull those from under them.
  while (running.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(running.load(), 0);
  // Only the first ping has answered: the two "late" results come after serving ended, and the
  // queued call was dropped.
  EXPECT_EQ(ps.replies(), std::vector<std::string>{Ok("1", "{}")});
}

}  // namespace
}  // namespace mcp
