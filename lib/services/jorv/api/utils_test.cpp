// The writers of the request path: parameter values of every kind, media
// types, bodies, forms and files, and the request prepareRequest builds.
#include "lib/services/jorv/api/utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "lib/services/jorv/api/client.h"

namespace jorv_service::api {
namespace {

using namespace std::chrono;

struct Unnamed {};

// Covers one value for each way the writer treats a kind, using the key "k". The wanted maps also
// show what is left out: empty and null lists and null maps add no key, while no value and a null
// reference add "null".
TEST(ParameterWriterTest, ValueKinds) {
  // Noon UTC. The row with a two-hour offset prints 14:00+02:00, so the stored time is in UTC and
  // the offset shifts just its text.
  const sys_seconds noon = sys_days{year{2024} / May / 1} + hours{12};
  // Target of the reference row, which expects the number 5 and not an address.
  int five = 5;
  const struct {
    const char* name;
    Value value;
    std::string style;
    QueryValues want;
  } cases[] = {
      {"no value", Value(), "", {{"k", {"null"}}}},
      {"true", ValueOf(true), "", {{"k", {"true"}}}},
      {"false", ValueOf(false), "", {{"k", {"false"}}}},
      {"negative int8", ValueOf(int8_t{-8}), "", {{"k", {"-8"}}}},
      {"int64", ValueOf(int64_t{-9007199254740993}), "", {{"k", {"-9007199254740993"}}}},
      {"uint64", ValueOf(uint64_t{18446744073709551615u}), "", {{"k", {"18446744073709551615"}}}},
      {"double 0.1", ValueOf(0.1), "", {{"k", {"0.1"}}}},
      {"double 1234567.0", ValueOf(1234567.0), "", {{"k", {"1.234567e+06"}}}},
      {"double in single precision", ValueOf(3.141592653589793), "", {{"k", {"3.1415927"}}}},
      {"float 1e-5", ValueOf(1e-5f), "", {{"k", {"1e-05"}}}},
      {"double past the single range", ValueOf(1e39), "", {{"k", {"+Inf"}}}},
      {"negative double past the single range", ValueOf(-1e39), "", {{"k", {"-Inf"}}}},
      {"text", ValueOf("a b&c"), "", {{"k", {"a b&c"}}}},
      {"reference", ValueOf(&five), "", {{"k", {"5"}}}},
      {"optional", ValueOf(std::optional<std::string>("x")), "", {{"k", {"x"}}}},
      {"null reference", ValueOf(static_cast<const int*>(nullptr)), "", {{"k", {"null"}}}},
      {"list", ValueOf(std::vector<int>{1, 2}), "", {{"k", {"1", "2"}}}},
      {"list deepObject", ValueOf(std::vector<std::string>{"a", "b"}), "deepObject", {{"k[0]", {"a"}}, {"k[1]", {"b"}}}},
      {"empty list", ValueOf(std::vector<int>{}), "", {}},
      {"null list", Value::NullList("int"), "", {}},
      {"boxed values", ValueOf(std::vector<Value>{ValueOf(1), ValueOf("x"), Value()}), "", {{"k", {"1", "x", "null"}}}},
      {"bytes", ValueOf(std::vector<uint8_t>{7, 255}), "", {{"k", {"7", "255"}}}},
      {"map", ValueOf(std::map<std::string, int>{{"a", 1}, {"b", 2}}), "", {{"k[a]", {"1"}}, {"k[b]", {"2"}}}},
      {"nested map",
       ValueOf(std::map<std::string, std::vector<std::string>>{{"x", {"1", "2"}}}), "deepObject",
       {{"k[x][0]", {"1"}}, {"k[x][1]", {"2"}}}},
      {"null map", Value::NullMap("int"), "", {}},
      {"query model", ValueOf(Filter().SetOperand1("o1").SetOperator("eq")), "",
       {{"k[operand1]", {"o1"}}, {"k[operator]", {"eq"}}}},
      {"time UTC", ValueOf(support::Time{noon, 120000000}), "", {{"k", {"2024-05-01T12:00:00.12Z"}}}},
      {"time with offset", ValueOf(support::Time{noon, 0, hours{2}}), "", {{"k", {"2024-05-01T14:00:00+02:00"}}}},
      {"other record", Value::Record("api.Configuration", json::Value::EmptyObject(), true), "",
       {{"k", {"api.Configuration value"}}}},
      {"array", ValueOf(std::array<int, 2>{1, 2}), "", {{"k", {"[2]int value"}}}},
      {"function", ValueOf(std::function<void()>([] {})), "", {{"k", {"func() value"}}}},
      {"complex", ValueOf(std::complex<double>(1, 2)), "", {{"k", {"complex128 value"}}}},
      {"open file", Value::Reader(std::make_shared<std::istringstream>("x")), "", {{"k", {"os.File value"}}}},
  };
  for (const auto& c : cases) {
    QueryValues query;
    // Each row starts from an empty query, since the writer adds to what is already there. The
    // collection format stays empty; the next test covers it.
    parameterAddToHeaderOrQuery(query, "k", c.value, c.style, "");
    EXPECT_EQ(query, c.want) << c.name;
  }
}

// Looks at repeated writes to the same key, where the collection format and the kind of target
// decide whether values join, add up or replace each other.
TEST(ParameterWriterTest, CollectionFormsAndTargets) {
  QueryValues query;
  parameterAddToHeaderOrQuery(query, "csv", ValueOf("a"), "", "csv");
  parameterAddToHeaderOrQuery(query, "csv", ValueOf("b"), "", "csv");
  // "multi" has no branch of its own in the writer: any format other than "csv" appends, which
  // keeps "a" and "b" as separate values.
  parameterAddToHeaderOrQuery(query, "multi", ValueOf("a"), "form", "multi");
  parameterAddToHeaderOrQuery(query, "multi", ValueOf("b"), "form", "multi");
  // A csv value joins only a non-empty first value.
  parameterAddToHeaderOrQuery(query, "empty", ValueOf(""), "", "csv");
  // The first value is empty, so "c" becomes a second value and not ",c".
  parameterAddToHeaderOrQuery(query, "empty", ValueOf("c"), "", "csv");
  EXPECT_EQ(query, (QueryValues{{"csv", {"a,b"}}, {"multi", {"a", "b"}}, {"empty", {"", "c"}}}));

  HeaderParams headers;
  parameterAddToHeaderOrQuery(headers, "X-Id", ValueOf(1), "", "");
  // The "csv" format has no effect on headers: the second write replaces "1" with "2" and does not
  // give "1,2".
  parameterAddToHeaderOrQuery(headers, "X-Id", ValueOf(2), "", "csv");
  parameterAddToHeaderOrQuery(headers, "X-Flag", ValueOf(true), "", "");
  EXPECT_EQ(headers, (HeaderParams{{"X-Flag", "true"}, {"X-Id", "2"}}));
}

// Path parameters use the default text form, which differs from the query form: a list becomes the
// single text "[a b]", a missing value is "<nil>" and not "null", and a float keeps its own width.
// References give text just when they lead to a query model.
TEST(ParameterWriterTest, ValueToString) {
  Filter filter;
  // Sets operand1 alone, so asking for operand2 shows the "<nil>" given for a key the model's map
  // lacks.
  filter.SetOperand1("o1");
  const struct {
    Value value;
    const char* key;
    const char* want;
  } cases[] = {
      {ValueOf("a/b"), "k", "a/b"},
      {ValueOf(42), "k", "42"},
      {ValueOf(0.5), "k", "0.5"},
      {Value::Float(1e39, 32), "k", "+Inf"},
      {ValueOf(true), "k", "true"},
      {Value(), "k", "<nil>"},
      {ValueOf(std::vector<std::string>{"a", "b"}), "k", "[a b]"},
      {ValueOf(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "k", "map[a:1 b:2]"},
      {ValueOf(&filter), "operand1", "o1"},
      {ValueOf(&filter), "operand2", "<nil>"},
      {ValueOf(std::optional<std::string>("x")), "k", ""},
      {ValueOf(static_cast<const Filter*>(nullptr)), "operand1", ""},
  };
  // The rows have no names, so a failure prints the wanted text to identify the row.
  for (const auto& c : cases) EXPECT_EQ(parameterValueToString(c.value, c.key), c.want) << c.want;
}

// The two selectors agree on an empty list and on a list with JSON, whatever its case or position.
// Without JSON they part: Content-Type takes the first entry, Accept joins them all.
TEST(MediaTypeTest, SelectHeaders) {
  using L = std::vector<std::string>;
  const struct {
    L in;
    const char* content_type;
    const char* accept;
  } cases[] = {
      {{}, "", ""},
      {{"text/xml", "Application/JSON"}, "application/json", "application/json"},
      {{"text/xml", "text/plain"}, "text/xml", "text/xml,text/plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectHeaderContentType(c.in), c.content_type);
    EXPECT_EQ(selectHeaderAccept(c.in), c.accept);
  }
}

// Sets apart null, empty and zero. A null list is nil but an empty one is not; an array is nil
// when its elements are all zero, so {0, 0} is and {0, 1} is not; the number 0 and the empty text
// are not.
TEST(ValueTest, IsNil) {
  // Target of the non-null reference row.
  int one = 1;
  const struct {
    Value value;
    bool want;
  } cases[] = {
      {Value(), true},
      {ValueOf(static_cast<const int*>(nullptr)), true},
      {ValueOf(&one), false},
      {ValueOf(std::optional<int>()), true},
      {Value::NullList("int"), true},
      {ValueOf(std::vector<int>{}), false},  // set, though empty
      {Value::NullMap("int"), true},
      {ValueOf(std::map<std::string, int>{}), false},
      {ValueOf(std::function<void()>()), true},
      {ValueOf(std::function<void()>([] {})), false},
      {ValueOf(std::array<int, 2>{0, 0}), true},
      {ValueOf(std::array<int, 2>{0, 1}), false},
      {ValueOf(std::array<std::string, 1>{""}), true},
      {ValueOf(std::array<Filter, 1>{}), true},
      {ValueOf(std::array<Filter, 1>{Filter().SetFilter({})}), false},
      {ValueOf(0), false},
      {ValueOf(""), false},
      {ValueOf(Filter()), false},
  };
  // Prints the row's position on failure, as the rows carry no names.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(IsNil(cases[i].value), cases[i].want) << i;
}

// Rows with an empty err expect the exact bytes, others the exact error text. They show which
// input wins: texts, bytes and streams ignore the content type, while other values need a JSON
// type. Errors from the JSON writer are passed on unchanged, as for a function or an infinite
// float.
TEST(BodyTest, SetBody) {
  // Carries a charset parameter, so these rows also show that a JSON type is recognised with text
  // after it.
  const char* json = "application/json; charset=utf-8";
  const struct {
    const char* name;
    Value body;
    const char* type;
    std::string want;
    std::string err;
  } cases[] = {
      {"text", ValueOf("plain"), "text/plain", "plain", ""},
      {"text under a JSON type", ValueOf("raw"), json, "raw", ""},
      {"reference to text", ValueOf(std::optional<std::string>("ref")), "text/plain", "ref", ""},
      {"bytes", ValueOf(std::vector<uint8_t>{'a', 0, 'b'}), "application/octet-stream", std::string("a\0b", 3), ""},
      {"stream", Value::Reader(std::make_shared<std::istringstream>("from a stream")), "text/plain", "from a stream", ""},
      {"map as JSON", ValueOf(std::map<std::string, std::string>{{"b", "<&>"}, {"a", "1"}}), json,
       "{\"a\":\"1\",\"b\":\"\\u003c\\u0026\\u003e\"}\n", ""},
      {"+json type", ValueOf(std::vector<int>{1, 2}), "application/vnd.api+json", "[1,2]\n", ""},
      {"text/json", ValueOf(1.5), "TEXT/JSON", "1.5\n", ""},
      {"query model", ValueOf(ReleaseFlowRuntimeMapping().SetReleaseId("r")), json, "{\"releaseId\":\"r\"}\n", ""},
      {"record", Value::Record("api.X", json::Value{{"z", 1}, {"a", 2}}, false), json, "{\"z\":1,\"a\":2}\n", ""},
      {"null reference to a record", Value::NullPointer("api.X"), json, "null\n", ""},
      {"empty text", ValueOf(""), "text/plain", "", "invalid body type text/plain\n"},
      {"null reference to text", ValueOf(std::optional<std::string>()), json, "", "invalid body type " + std::string(json) + "\n"},
      {"map without a JSON type", ValueOf(std::map<std::string, int>{{"a", 1}}), "text/plain", "",
       "invalid body type text/plain\n"},
      // No XML form is written.
      {"map under an XML type", ValueOf(std::map<std::string, int>{{"a", 1}}), "application/xml", "",
       "invalid body type application/xml\n"},
      {"function", ValueOf(std::function<void()>([] {})), json, "", "json: unsupported type: func()"},
      {"float32 holding a double past its range", Value::Float(1e39, 32), json, "", "json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    // The expected JSON ends in a line break, which setBody adds; texts, bytes and streams get
    // none.
    auto body = setBody(c.body, c.type);
    if (c.err.empty()) {
      ASSERT_TRUE(body.ok()) << c.name << ": " << body.error().Text();
      EXPECT_EQ(body.value(), c.want) << c.name;
    } else {
      ASSERT_FALSE(body.ok()) << c.name;
      EXPECT_EQ(body.error().Text(), c.err) << c.name;
    }
  }
}

// The type is derived from the kind of value, and for bytes from their content: a "%PDF-" start
// gives application/pdf, and the bytes "hi" give plain text. A list of strings counts as JSON even
// when empty, while a bare number or bool counts as text.
TEST(BodyTest, DetectContentType) {
  const char* json = "application/json; charset=utf-8";
  const char* text = "text/plain; charset=utf-8";
  int one = 1;
  const struct {
    Value body;
    const char* want;
  } cases[] = {
      {Value::Record("api.X", json::Value::EmptyObject(), true), json},
      {ValueOf(Filter()), json},
      {ValueOf(std::map<std::string, int>{}), json},
      {ValueOf(&one), json},
      {ValueOf(std::vector<std::string>{}), json},
      {ValueOf("x"), text},
      {ValueOf(1), text},
      {ValueOf(true), text},
      {ValueOf(std::vector<uint8_t>{'%', 'P', 'D', 'F', '-', '1'}), "application/pdf"},
      {ValueOf(std::vector<uint8_t>{'h', 'i'}), text},
  };
  // On failure the value's type name tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(detectContentType(c.body), c.want) << c.body.type();
}

// Stands in for the transport: it keeps a copy of each request handed to Send and answers 200 with
// an empty body.
struct SentRecorder {
  std::vector<http::Request> sent;
  // The returned configuration holds a lambda that points back to this recorder, so the recorder
  // must stay in place and outlive the clients made from it.
  Configuration config() {
    Configuration cfg = NewConfiguration();
    // A fixed agent makes the header lists in the tests below exact.
    cfg.UserAgent = "agent/1";
    cfg.Send = [this](const http::Request& r, const http::ClientOptions&) -> support::Expected<http::Response> {
      sent.push_back(r);
      return http::Response{200, "200 OK", {}, ""};
    };
    return cfg;
  }
};

// Builds requests without sending them and compares the final URL. Host and scheme from the
// configuration replace those in the path, keys come out sorted, and a blank in a query value is
// written as "+". A query already in the path is kept as written, with its "a=x+y" placed before
// the added "a=2".
TEST(PrepareRequestTest, URLAndQuery) {
  const struct {
    const char* name;
    std::string host;
    std::string scheme;
    std::string path;
    QueryValues query;
    std::string want;
  } cases[] = {
      {"host and scheme set", "h.example:8443", "https", "/rest/v1.0/jobs", {}, "https://h.example:8443/rest/v1.0/jobs"},
      {"host and scheme replace the path's", "h:1", "http", "https://other:2/rest/v1.0/jobs", {}, "http://h:1/rest/v1.0/jobs"},
      {"neither set", "", "", "/rest/v1.0/jobs", {}, "/rest/v1.0/jobs"},
      {"sorted keys", "", "", "/p", {{"request", {"r"}}, {"projectName", {"p"}}, {"maxResults", {"5"}}},
       "/p?maxResults=5&projectName=p&request=r"},
      {"blank and ampersand", "", "", "/p", {{"projectName", {"a b&c"}}}, "/p?projectName=a+b%26c"},
      {"brackets literal in keys, escaped in values", "", "", "/p", {{"filter[operand1]", {"[x]"}}},
       "/p?filter[operand1]=%5Bx%5D"},
      {"the path's own query kept", "", "", "/p?z=1&a=x+y", {{"a", {"2"}}}, "/p?a=x+y&a=2&z=1"},
      {"escaped path kept", "", "", "/rest/v1.0/projects/a%2Fb%20c+d", {}, "/rest/v1.0/projects/a%2Fb%20c+d"},
  };
  for (const auto& c : cases) {
    SentRecorder rec;
    Configuration cfg = rec.config();
    cfg.Host = c.host;
    cfg.Scheme = c.scheme;
    APIClient client = NewAPIClient(cfg);
    // The empty arguments are the context, header parameters, form values and form files; just the
    // path and the query vary.
    auto req = client.prepareRequest({}, c.path, "GET", Value(), {}, c.query, {}, {});
    ASSERT_TRUE(req.ok()) << c.name << ": " << req.error().Text();
    EXPECT_EQ(req->request.url, c.want) << c.name;
    // A request without a body value or form must say that it has none, which is not the same as
    // having an empty one.
    EXPECT_FALSE(req->request.has_body) << c.name;
  }
}

// Compares headers as an ordered list, since order and repeated names are part of the result.
// Default header names given in lower case come out as "Accept" and "Cookie", while the header
// parameter "x-trace" keeps its spelling.
TEST(PrepareRequestTest, HeaderOrderAndCanonicalNames) {
  SentRecorder rec;
  Configuration cfg = rec.config();
  // Names the same header as the parameter below, so that both values must show up.
  cfg.AddDefaultHeader("accept", "application/json");
  cfg.AddDefaultHeader("cookie", "session=s");
  APIClient client = NewAPIClient(cfg);
  auto req = client.prepareRequest({}, "/p", "GET", Value(), {{"Accept", "text/x"}, {"x-trace", "1"}}, {}, {}, {});
  ASSERT_TRUE(req.ok()) << req.error().Text();
  // The header parameter keeps its value; the default header adds a second.
  http::Headers want = {{"User-Agent", "agent/1"},
                        {"Accept", "text/x"},
                        {"Accept", "application/json"},
                        {"Cookie", "session=s"},
                        {"x-trace", "1"}};
  EXPECT_EQ(req->request.headers, want);

  // A User-Agent header parameter is the one sent; an empty agent sends none.
  cfg.UserAgent = "";
  // A new client is made from the changed configuration, so this part does not depend on whether
  // the first client sees later changes to cfg.
  auto none = NewAPIClient(cfg).prepareRequest({}, "/p", "GET", Value(), {}, {}, {}, {});
  EXPECT_EQ(none->request.headers, (http::Headers{{"Accept", "application/json"}, {"Cookie", "session=s"}}));
  cfg.UserAgent = "agent/1";
  auto own = NewAPIClient(cfg).prepareRequest({}, "/p", "GET", Value(), {{"User-Agent", "mine"}}, {}, {}, {});
  // The parameter's agent stands first, in the place where the configured one would be.
  EXPECT_EQ(own->request.headers.front(), (std::pair<std::string, std::string>{"User-Agent", "mine"}));
}

// Goes through the ways to fill a body: a JSON value, a text with a given type, an urlencoded
// form, and the combinations of body and form that are refused.
TEST(PrepareRequestTest, BodiesAndForms) {
  SentRecorder rec;
  APIClient client = NewAPIClient(rec.config());
  // No Content-Type is given, so it is derived from the kind of the value: a map gives the JSON
  // type.
  auto json = client.prepareRequest({}, "/p", "POST", ValueOf(std::map<std::string, int>{{"a", 1}}), {}, {}, {}, {});
  ASSERT_TRUE(json.ok()) << json.error().Text();
  EXPECT_EQ(json->request.body, "{\"a\":1}\n");
  EXPECT_TRUE(json->request.has_body);
  EXPECT_EQ(json->request.headers,
            (http::Headers{{"User-Agent", "agent/1"}, {"Content-Type", "application/json; charset=utf-8"}}));

  auto given = client.prepareRequest({}, "/p", "POST", ValueOf("x"), {{"Content-Type", "text/csv"}}, {}, {}, {});
  // Position 1, because the User-Agent comes first. The given type is kept and not replaced by
  // text/plain, which detection would choose for a text.
  EXPECT_EQ(given->request.headers[1], (std::pair<std::string, std::string>{"Content-Type", "text/csv"}));

  // Used again in the table of conflicts below.
  const HeaderParams urlencoded = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The keys are given as b, a and expected as a, b, because the form is a sorted map. "&" becomes
  // %26 and the blank becomes "+".
  auto form = client.prepareRequest({}, "/p", "POST", Value(), urlencoded, {}, {{"b", {"1 2"}}, {"a", {"&"}}}, {});
  ASSERT_TRUE(form.ok()) << form.error().Text();
  EXPECT_EQ(form->request.body, "a=%26&b=1+2");
  // The body's length is the transport's to send.
  EXPECT_EQ(form->request.headers,
            (http::Headers{{"User-Agent", "agent/1"}, {"Content-Type", "application/x-www-form-urlencoded"}}));

  // Each row passes a body together with a form. The last one has no Content-Type: the form file
  // by itself makes the request a multipart one.
  const struct {
    HeaderParams headers;
    std::vector<FormFile> files;
    const char* err;
  } conflicts[] = {
      {urlencoded, {}, "Cannot specify postBody and x-www-form-urlencoded form at the same time."},
      {{{"Content-Type", "multipart/form-data"}}, {}, "Cannot specify postBody and multipart form at the same time."},
      {{}, {{"data", "f.txt", "file"}}, "Cannot specify postBody and multipart form at the same time."},
  };
  for (const auto& c : conflicts) {
    // The form value "a" is present in each row, so the header and the files alone decide which
    // error is expected.
    auto req = client.prepareRequest({}, "/p", "POST", ValueOf("body"), c.headers, {}, {{"a", {"1"}}}, c.files);
    ASSERT_FALSE(req.ok());
    EXPECT_EQ(req.error().Text(), c.err);
  }
}

// Checks the multipart body byte by byte, including a file read from disk, a file given as content
// and an escaped field name, and then the two ways in which reading a file can fail.
TEST(PrepareRequestTest, MultipartFormWithFiles) {
  // A writable array, because mkdtemp replaces the X characters in place. The directory is new for
  // each run.
  char dir[] = "/tmp/jorv_form_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/notes.txt";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(file) << "file content";

  SentRecorder rec;
  APIClient client = NewAPIClient(rec.config());
  // The key "@upload" makes its value a path to read, and the part is named "upload" without the
  // sign. The "/./" in the path has to be harmless: the part's file name is just "notes.txt".
  auto req = client.prepareRequest({}, "/p", "POST", Value(), {{"Content-Type", "multipart/form-data"}}, {},
                                   {{"name", {"a \"quoted\" value"}}, {"@upload", {std::string(dir) + "/./notes.txt"}}},
                                   {{"bytes", "dir/data.bin", "blob"}, {"", "skipped.bin", "nothing"}});
  ASSERT_TRUE(req.ok()) << req.error().Text();
  const auto& headers = req->request.headers;
  // User-Agent and Content-Type. The size is asserted first because the lines below read position
  // 1.
  ASSERT_EQ(headers.size(), 2u);
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(headers[1].second.rfind(prefix, 0), 0u);
  // The boundary is random, so it is taken from the header and put into the expected body.
  const std::string b = headers[1].second.substr(prefix.size());
  // 30 random bytes, each written as two hex digits.
  EXPECT_EQ(b.size(), 60u);
  // Fields by name ("@upload" before "name"), then the form files; a file
  // without content or name is left out.
  const std::string want = "--" + b + "\r\n" +
                           "Content-Disposition: form-data; name=\"upload\"; filename=\"notes.txt\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\nfile content\r\n--" + b + "\r\n" +
                           "Content-Disposition: form-data; name=\"name\"\r\n\r\na \"quoted\" value\r\n--" + b +
                           "\r\n" +
                           "Content-Disposition: form-data; name=\"blob\"; filename=\"data.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\nbytes\r\n--" + b + "--\r\n";
  // An exact comparison also fixes the line breaks: none before the first boundary, one before
  // each later one, and one after the closing "--".
  EXPECT_EQ(req->request.body, want);
  MultipartWriter quoted;
  // Uses the writer directly to check that a quote and a backslash in a field name are both
  // escaped. In the form above, quotes inside a value stay as they are.
  quoted.WriteField("a\"b\\c", "v");
  EXPECT_NE(quoted.Close().find("name=\"a\\\"b\\\\c\""), std::string::npos);

  // There is no Content-Type here; the extra form file is what makes the request multipart. The
  // missing path fails at open, and the error names the path.
  auto missing = client.prepareRequest({}, "/p", "POST", Value(), {}, {}, {{"@f", {std::string(dir) + "/none"}}},
                                       {{"x", "y", "z"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + std::string(dir) + "/none: no such file or directory");
  // Opening a directory for reading works, so the failure comes from the read. The path ends in
  // "/", yet the error shows it without, because it is cleaned first.
  auto directory = client.prepareRequest({}, "/p", "POST", Value(), {}, {}, {{"@f", {std::string(dir) + "/"}}},
                                         {{"x", "y", "z"}});
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().Text(), "read " + std::string(dir) + ": is a directory");
  // The file has to go first, since rmdir removes only empty directories.
  std::remove(file.c_str());
  rmdir(dir);
}

// Errors found while the request is built: a path that does not parse as a URL, and a method with
// a blank in it. The bad value is quoted in each text.
TEST(PrepareRequestTest, Failures) {
  SentRecorder rec;
  APIClient client = NewAPIClient(rec.config());
  const struct {
    std::string path;
    std::string method;
    std::string err;
  } cases[] = {
      {":x", "GET", "parse \":x\": missing protocol scheme"},
      {"/p", "GE T", "net/http: invalid method \"GE T\""},
  };
  for (const auto& c : cases) {
    auto req = client.prepareRequest({}, c.path, c.method, Value(), {}, {}, {}, {});
    ASSERT_FALSE(req.ok()) << c.path;
    EXPECT_EQ(req.error().Text(), c.err);
  }
  // An empty method is not an error and becomes GET.
  auto get = client.prepareRequest({}, "/p", "", Value(), {}, {}, {}, {});
  EXPECT_EQ(get->request.method, "GET");
}

// Cancels between preparing and sending, so the request is already complete and callAPI has to
// notice the cancellation itself.
TEST(CallAPITest, CancelledContextFailsBeforeSending) {
  SentRecorder rec;
  Configuration cfg = rec.config();
  // Scheme and host are set so that the error text below holds a full URL. Nothing has to listen
  // there, since Send is replaced by the recorder.
  cfg.Scheme = "http";
  cfg.Host = "127.0.0.1:9";
  APIClient client = NewAPIClient(cfg);
  auto cancel = support::CancelToken::New();
  // The context is handed over here and kept with the prepared request; callAPI is given no
  // context of its own.
  auto req = client.prepareRequest(Context(cancel), "/rest/v1.0/jobs", "GET", Value(), {}, {}, {}, {});
  ASSERT_TRUE(req.ok());
  // Has to come after prepareRequest, and must still reach the token inside the prepared request.
  cancel.Cancel();
  auto reply = client.callAPI(*req);
  ASSERT_FALSE(reply.ok());
  // The text has the form of a transport failure: the method written as "Get", the quoted URL,
  // then the cause.
  EXPECT_EQ(reply.error().Text(), "Get \"http://127.0.0.1:9/rest/v1.0/jobs\": context canceled");
  // The recorder saw no request, so the cancellation was checked before the transport was called.
  EXPECT_TRUE(rec.sent.empty());
}

}  // namespace
}  // namespace jorv_service::api
