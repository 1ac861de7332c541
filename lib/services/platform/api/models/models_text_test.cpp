// The JSON text written straight from records is the text of their tree
// form, byte for byte, for every record of the model and every write option;
// failures are the same failures.
#include "lib/services/platform/api/models/models_text_test.h"

#include <cmath>
#include <limits>
#include <thread>

namespace platform_service::models::detail::text_test {
namespace {

const json::WriteOptions kOptions[] = {
    {.escape_html = true}, {.escape_html = false}, {.escape_html = true, .sort_keys = true}};

}  // namespace

void ExpectTreeTextOf(const void* value, TreeOf treeOf, TextOf textOf, const std::string& what) {
  for (const auto& o : kOptions) {
    SCOPED_TRACE(what + (o.escape_html ? " escape_html" : "") + (o.sort_keys ? " sort_keys" : ""));
    auto tree = treeOf(value);
    auto text = textOf(value, o);
    ASSERT_EQ(text.ok(), tree.ok()) << (tree.ok() ? text.error().Text() : tree.error().Text());
    if (tree.ok())
      EXPECT_EQ(*text, json::Write(*tree, o));
    else
      EXPECT_EQ(text.error().Text(), tree.error().Text());
  }
}

namespace {

// A value of kind `k` read into a member of type `t`: every escape in text,
// extreme numbers, a date-time with its own offset, free values with members
// out of order and numbers kept as written; or the zero value of the kind.
json::Value SampleOf(Kind k, const TypeDesc& t, int levels, bool zero) {
  switch (k) {
    case Kind::Text:
    case Kind::Int64Text: return json::Value(zero ? "" : "a<b>&c\"\\\n\t\x01 \xe2\x80\xa8 \xc3\xa9/");
    case Kind::Bool: return json::Value(!zero);
    case Kind::Int32: return json::Value::NumberText(zero ? "0" : "-2147483648");
    case Kind::Int64: return json::Value::NumberText(zero ? "0" : "9007199254740993");
    case Kind::Float: return json::Value::NumberText(zero ? "-0" : "1.0000001e-7");
    case Kind::Double: return json::Value::NumberText(zero ? "0" : "1e21");
    case Kind::DateTime: return json::Value(zero ? "0001-01-01T00:00:00Z" : "2024-03-04T05:06:07.891234+05:30");
    case Kind::Bytes: return json::Value(zero ? "" : "AP8Q");
    case Kind::Free:
      if (zero) return json::Value::EmptyObject();
      return json::Parse(R"({"z":{"y":[1.50,{"d":0,"c":-0.0,"C":1E2}]},"a":"<x>","m":null,"a":[]})").value();
    case Kind::Enum: return json::Value(zero ? "" : t.en->values().back());
    case Kind::Record: return levels > 0 ? Sample(*t.rec, levels - 1, zero) : json::Value::EmptyObject();
    case Kind::List: {
      json::Array a;
      if (zero) return a;
      a.push_back(json::Value());
      a.push_back(SampleOf(t.elem, t, levels, zero));
      return a;
    }
    case Kind::Map: {
      json::Object o;
      if (zero) return o;
      o.emplace_back("b", SampleOf(t.elem, t, levels, zero));
      o.emplace_back("a<", SampleOf(t.elem, t, levels, zero));
      o.emplace_back("c", json::Value());
      return o;
    }
  }
  return json::Value();
}

}  // namespace

// A JSON object that sets every member of `info`, nested records `levels`
// deep; for the typed free value also members of its own, out of order.
json::Value Sample(const RecordInfo& info, int levels, bool zero) {
  json::Object obj;
  for (const auto& m : info.all()) {
    if (!*m.key) {
      obj.emplace_back("zeta", json::Parse(R"({"b":1.50,"a":[true,null,"<&>"]})").value());
      obj.emplace_back("Alpha&", json::Value("A&B"));
      continue;
    }
    obj.emplace_back(m.key, SampleOf(m.type.kind, m.type, levels, zero));
  }
  return json::Value(std::move(obj));
}

bool ExpectRead(const RecordInfo& info, void* rec, const std::string& in) {
  support::Error err = ReadText(info, rec, in, {});
  EXPECT_TRUE(!err) << info.name << " " << in << ": " << err.Text();
  return !err;
}

namespace {

TEST(ModelText, EveryRecordWritesItsTreeText) {
  CheckRecordsOfPart0();
  CheckRecordsOfPart1();
}

TEST(ModelText, BuiltRecordsWriteTheirTreeText) {
  APIResource bad;
  bad.Name = "invalid \xff\xfe UTF-8 \xed\xa0\x80";
  ExpectTreeText(bad, "invalid UTF-8");

  APIProperty p;
  p.Float = 3.4028235e38f;
  p.Double = -5e-324;
  p.Int32 = 0;
  p.String = "";
  p.Data.emplace().Bytes = {0, 1, 2, 250, 251};
  ExpectTreeText(p, "edge numbers, bytes, null members");
  p.Double = std::nan("");
  ExpectTreeText(p, "NaN");
  p.Double = 1;
  p.Float = -std::numeric_limits<float>::infinity();
  ExpectTreeText(p, "infinity");

  ProtobufAny any;
  any.AtType = "t";
  any.Fields["b"] = json::Parse(R"({"y":1,"x":[{"q":2,"p":1}]})").value();
  any.Fields["a"] = json::Value::NumberText("1.50");
  ExpectTreeText(any, "free members");
}

TEST(ModelText, DepthFailuresAreTheTreeFailures) {
  std::thread([] {
    ServiceWorkflowJob root;
    ServiceWorkflowJob* at = &root;
    for (int i = 0; i < kMaxDepth; ++i) {
      at->ChildJobs.emplace().push_back(ServiceWorkflowJob{});
      at = (*at->ChildJobs)[0].get();
    }
    ExpectTreeText(root, "records too deep");

    // A free value that fits alone but not inside its records.
    std::string nested(kMaxDepth - 2, '[');
    nested += std::string(kMaxDepth - 2, ']');
    GooglerpcStatus st;
    st.Details.emplace().emplace_back(ProtobufAny{});
    (*st.Details)[0]->Fields["x"] = json::Parse(nested).value();
    EXPECT_EQ(Marshal(st).error().Text(), "exceeded max depth");
    ExpectTreeText(st, "free value too deep");
  }).join();
}

}  // namespace
}  // namespace platform_service::models::detail::text_test
