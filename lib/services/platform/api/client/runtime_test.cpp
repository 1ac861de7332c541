// Tests of the REST runtime: media types, URL forming and what goes on the wire.
#include "lib/services/platform/api/client/runtime.h"

#include <gtest/gtest.h>

#include "tests/support/servers.h"

namespace platform_service::client {
namespace {

// Reads the body as one free value and returns its JSON text.
class TextTarget : public DecodeTarget {
 public:
  // Overwrites text, so one target can serve several Consume calls and holds what the last
  // successful one decoded.
  support::Error SetJSON(const json::Value& v) override {
    text = json::Write(v);
    return {};
  }
  // Takes the body unchanged, where SetJSON would store it re-written as JSON.
  support::Error SetText(std::string_view t) override {
    text = std::string(t);
    return {};
  }
  std::string text;
};

// Builds a GET operation with neither params nor auth writer; a test adds what it needs to the
// copy it gets.
ApiOperation getOperation(std::string pattern) {
  ApiOperation op;
  op.id = "Test_Get";
  op.method = "GET";
  op.path_pattern = std::move(pattern);
  op.produces = {"application/json"};
  op.consumes = {"application/json"};
  // Differs from the "http" that newRuntime gives the runtime, so a test that reaches the fake
  // server also depends on how Submit chooses between the two lists.
  op.schemes = {"https"};
  // Never looks at the status, so a 500 answer with a readable body still counts as a result. An
  // empty body gives empty text. The any holds a std::string, which is the type MediaTypes casts
  // back to.
  op.reader = [](const OperationResponse& r, const ResponseConsumer& c) -> support::Expected<std::any> {
    TextTarget target;
    auto err = c.Consume(r.Body(), target);
    if (err && !IsEndOfInput(err)) return err;
    return std::any(target.text);
  };
  return op;
}

// The runtime stores the consumers as pointers, here to the shared instances. A media type outside
// these three has no consumer, which the "unknown type" cases rely on.
std::shared_ptr<Runtime> newRuntime(const test_support::FakeHttpServer& api) {
  auto rt = std::make_shared<Runtime>("127.0.0.1:" + std::to_string(api.port()), "", std::vector<std::string>{"http"});
  rt->SetConsumer("application/json", &JSONConsumer());
  rt->SetConsumer("application/grpc", &JSONConsumer());
  rt->SetConsumer("text/plain", &TextConsumer());
  return rt;
}

TEST(RuntimeTest, MediaTypes) {
  struct Case {
    const char* name;
    const char* content_type;
    // Must be set wherever want_error is null, since it is then compared with a std::string.
    const char* want_text;  // the consumer's reading
    const char* want_error;
  };
  const Case cases[] = {
      {"none given reads JSON", "", R"({"a":1})", nullptr},
      {"JSON", "application/json", R"({"a":1})", nullptr},
      {"JSON with charset", "application/json; charset=utf-8", R"({"a":1})", nullptr},
      {"upper-case JSON", "Application/JSON", R"({"a":1})", nullptr},
      {"grpc reads JSON", "application/grpc", R"({"a":1})", nullptr},
      {"unknown type", "application/problem+json", nullptr, R"(no consumer: "application/problem+json")"},
      {"unknown type keeps the header text", "application/xml; charset=\"utf-8\"", nullptr,
       R"(no consumer: "application/xml; charset=\"utf-8\"")"},
      {"no type", "/json", nullptr, "parse content type: mime: no media type"},
      {"no slash", "application json", nullptr, "parse content type: mime: expected slash after first token"},
      {"bad parameter", "application/json; charset", nullptr, "parse content type: mime: invalid media parameter"},
      {"trailing semicolon is fine", "application/json;", R"({"a":1})", nullptr},
  };
  test_support::FakeHttpServer api;
  // The fallback captures this by reference, so assigning it in the loop changes the next answer
  // without setting the handler again.
  std::string content_type;
  api.SetFallback([&](const test_support::RecordedRequest&) {
    test_support::Reply r;
    r.status = 500;  // the status is not looked at when the media type fails
    r.body = R"({"a":1})";
    r.content_type = content_type;
    return r;
  });
  auto rt = newRuntime(api);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    content_type = c.content_type;
    auto got = rt->Submit(getOperation("/x"));
    if (c.want_error) {
      ASSERT_FALSE(got.ok());
      // The whole text is compared: a missing consumer quotes the header as sent, parameters
      // included, not the parsed media type.
      EXPECT_EQ(got.error().Text(), c.want_error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(std::any_cast<std::string>(*got), c.want_text);
    }
  }
}

// A large reply is read whole; a small one that expands through its
// aliases is still refused.
TEST(RuntimeTest, YAMLReplySizeAndExpansion) {
  // Comes to 300,001 characters: "[0", then 149,999 times ",0", then "]".
  std::string list = "[0";
  for (int i = 1; i < 150000; ++i) list += ",0";
  list += "]";
  TextTarget target;
  // An Error is true when it holds a failure, so ASSERT_FALSE here means the reading succeeded.
  ASSERT_FALSE(YAMLConsumer().Consume("tags: " + list + "\n", target));
  EXPECT_EQ(target.text, R"({"tags":)" + list + "}");

  // Each list from b to g holds ten aliases of the one before it. The ten scalars of a thus become
  // 100 in b and 10,000,000 in g, out of a text of a few hundred bytes.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'g'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    // For c = 'b' this appends "*a" ten times, with a comma before all but the first.
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  EXPECT_TRUE(YAMLConsumer().Consume(bomb, target));
  // Blank text must give the end-of-input error rather than another failure, because readers let
  // that one pass.
  EXPECT_TRUE(IsEndOfInput(YAMLConsumer().Consume(" \n", target)));

  // A text of many tiny nodes is refused once its tree would pass three
  // times its size and 48 MiB.
  std::string many;
  // Four bytes per element make 4,800,000 bytes in all.
  for (int i = 0; i < 1'200'000; ++i) many += "- 0\n";
  // The limit named is 3 * 4,800,000 + 50,331,648 = 64,731,648 bytes.
  EXPECT_EQ(YAMLConsumer().Consume(many, target).Text(),
            "response body of " + std::to_string(many.size()) + " bytes is too large: reading it would take more than " +
                std::to_string(3 * many.size() + (size_t{48} << 20)) + " bytes of memory");
}

TEST(RuntimeTest, PathValuesStayOneSegment) {
  struct Case {
    std::string value;
    std::string want_path;
  };
  const Case cases[] = {
      {"U", "/v1/organizations/U/extensions"},
      {"", "/v1/organizations//extensions"},
      {"a/b c", "/v1/organizations/a%2Fb%20c/extensions"},
      {"%2e?#", "/v1/organizations/%252e%3F%23/extensions"},
      {"...", "/v1/organizations/.../extensions"},
  };
  for (const auto& c : cases) {
    // The base "/" and the leading slash of the pattern must join into one slash. The percent sign
    // of "%2e" is itself escaped to "%25", so decoding once gives back the text "%2e" and not a
    // dot. Three dots are an ordinary name and pass unchanged.
    auto path = BuildPath("/", "/v1/organizations/{orgId}/extensions", {{"orgId", c.value}});
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, c.want_path);
  }
}

TEST(RuntimeTest, DotSegmentsAreRefusedBeforeAnythingIsSent) {
  test_support::FakeHttpServer api;
  auto rt = newRuntime(api);
  // Staying at zero shows that the path is refused before credentials are asked for.
  int auth_calls = 0;
  rt->SetDefaultAuthWriter([&](OperationRequest&, const FormatRegistry&) {
    ++auth_calls;
    return support::Error();
  });
  for (const char* value : {".", ".."}) {
    auto op = getOperation("/v1/organizations/{orgId}/extensions");
    // The closure keeps its own copy of the string, and the expected message is built from the
    // same one.
    std::string v = value;
    op.params = [v](OperationRequest& r, const FormatRegistry&) { return r.SetPathParam("orgId", v); };
    auto got = rt->Submit(op);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), "path parameter orgId must not be \"" + v + "\": it would change the request path");
  }
  EXPECT_EQ(auth_calls, 0);
  EXPECT_TRUE(api.Requests().empty());
}

TEST(RuntimeTest, WireForm) {
  test_support::FakeHttpServer api;
  api.SetFallback([](const test_support::RecordedRequest&) { return test_support::Reply{}; });
  auto rt = newRuntime(api);
  // Used because the operation brings no auth writer of its own.
  rt->SetDefaultAuthWriter([](OperationRequest& r, const FormatRegistry&) {
    r.SetHeaderParam("User-Agent", {"ua/1"});
    r.SetHeaderParam("Authorization", {"Bearer tok"});
    return support::Error();
  });
  auto op = getOperation("/v1/x/{id}");
  op.method = "POST";
  op.params = [](OperationRequest& r, const FormatRegistry&) {
    // Set before "a.b" on purpose of order: the target must list keys in byte order, not in the
    // order they were set.
    EXPECT_TRUE(r.SetQueryParam("z", {"1"}).ok());
    EXPECT_TRUE(r.SetQueryParam("a.b", {"x y", "&="}).ok());
    EXPECT_TRUE(r.SetQueryParam("empty", {}).ok());
    EXPECT_TRUE(r.SetPathParam("id", "I").ok());
    EXPECT_TRUE(r.SetBody(json::Value{{"t", "<a&b>"}}).ok());
    return support::Error();
  };
  ASSERT_TRUE(rt->Submit(op).ok());
  ASSERT_EQ(api.Requests().size(), 1u);
  const auto req = api.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  // The two values of a.b keep their order, a space becomes "+", "&" and "=" become %26 and %3D,
  // and the name with no values leaves no trace.
  EXPECT_EQ(req.target, "/v1/x/I?a.b=x+y&a.b=%26%3D&z=1");
  EXPECT_EQ(req.Header("Accept").value_or(""), "application/json");
  EXPECT_EQ(req.Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(req.Header("User-Agent").value_or(""), "ua/1");
  EXPECT_EQ(req.Header("Authorization").value_or(""), "Bearer tok");
  // The markup characters go out unescaped, and the JSON text ends with a newline.
  EXPECT_EQ(req.body, "{\"t\":\"<a&b>\"}\n");
}

TEST(RuntimeTest, RequestTimeOutBoundsTheExchange) {
  test_support::FakeHttpServer api;
  test_support::Reply slow;
  // Ten times the 50 ms the request allows, so the answer cannot arrive in time.
  slow.delay = std::chrono::milliseconds(500);
  api.SetFallback([&](const test_support::RecordedRequest&) { return slow; });
  auto rt = newRuntime(api);
  auto op = getOperation("/x");
  op.params = [](OperationRequest& r, const FormatRegistry&) { return r.SetTimeout(std::chrono::milliseconds(50)); };
  auto got = rt->Submit(op);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find("Timeout"), std::string::npos) << got.error().Text();
}

TEST(RuntimeTest, AuthWriterErrorStopsTheCall) {
  test_support::FakeHttpServer api;
  auto rt = newRuntime(api);
  rt->SetDefaultAuthWriter(
      [](OperationRequest&, const FormatRegistry&) { return support::Error::New("refresh token has expired"); });
  auto got = rt->Submit(getOperation("/x"));
  ASSERT_FALSE(got.ok());
  // The writer's error comes back word for word, with nothing put before it.
  EXPECT_EQ(got.error().Text(), "refresh token has expired");
  EXPECT_TRUE(api.Requests().empty());
}

TEST(RuntimeTest, ParseMediaTypeForms) {
  // The escaped quote inside the quoted parameter must not end it; the parameter is checked and
  // then dropped.
  EXPECT_EQ(*ParseMediaType("Text/HTML; charset=\"a\\\"b\""), "text/html");
  EXPECT_EQ(ParseMediaType("").error().Text(), "mime: no media type");
  EXPECT_EQ(ParseMediaType("text/").error().Text(), "mime: expected token after slash");
  EXPECT_EQ(ParseMediaType("text;a=1;a=2").error().Text(), "mime: duplicate parameter name");
  // A parenthesis cannot be part of a token, so the first token ends at "te" and a slash is
  // expected there.
  EXPECT_EQ(ParseMediaType("te(xt").error().Text(), "mime: expected slash after first token");
}

}  // namespace
}  // namespace platform_service::client
