// Tests of token decoding, token-source choice and the refresh-token
// exchange against a fake identity service.
#include "lib/platform/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/logging/logging.h"
#include "lib/platform/settings.h"
#include "lib/support/strings.h"
#include "tests/support/helpers.h"
#include "tests/support/servers.h"
#include "tests/support/tokens.h"

namespace platform {
namespace {

using test_support::FakeClock;
using test_support::FakeHttpServer;
using test_support::MakeJWT;
using test_support::Reply;
using test_support::RecordedRequest;

// Checks the token code with a fake clock fixed near kNow and, where an exchange is needed, an
// in-process HTTP server that counts requests. The first tests cover pure decoding and the choice
// of source; the later ones drive RefreshAccessTokenRetriever through caching, renewal, waiting,
// cancellation and failure. The request count is the main evidence: it tells a cached answer from
// a new exchange, which the returned token alone would not always show. Expiries are written
// relative to kNow, so 1800000600 in a literal means ten minutes ahead.
constexpr int64_t kNow = 1800000000;

// Failure texts are compared in full, including byte offsets and the struct and field named in
// JSON errors, so a change of wording in the decoder shows up here.
TEST(DecodeJWT, Table) {
  std::string claims = std::string(R"({"exp":1800000600,"iss":"https://issuer","email":"a@b.c","name":"Ann",")") +
                       kUserMetadataClaim + R"(":{"userId":"u-1"},"other":[1]})";
  std::string good = MakeJWT(claims);
  // Cuts out the middle part, between the first and second dots. The padding case reuses it with
  // one "=" added, so the text is valid up to that point and the reported offset must equal the
  // payload's length.
  std::string payload = good.substr(good.find('.') + 1);
  payload = payload.substr(0, payload.find('.'));
  // The base64 offsets count from zero within the payload: in "ab+c" the "+" is at 2, and in
  // "abcde" four characters form a full group, leaving the one at 4 with only six bits, too few
  // for a byte. In "nope" the "n" starts the literal null, so the parser fails at "o", where it
  // wants "u".
  struct Case {
    const char* name;
    std::string token;
    std::string error;  // empty: success
  } cases[] = {
      {"readable", good, ""},
      {"two parts", "abc.def", "invalid token format"},
      {"four parts", "a.b.c.d", "invalid token format"},
      {"padding refused", "h." + payload + "=.s",
       "error decoding token: illegal base64 data at input byte " + std::to_string(payload.size())},
      {"standard alphabet refused", "h.ab+c.s", "error decoding token: illegal base64 data at input byte 2"},
      {"lone final character", "h.abcde.s", "error decoding token: illegal base64 data at input byte 4"},
      {"not JSON", "h." + test_support::base64URL("nope") + ".s",
       "error unmarshalling claims: invalid character 'o' in literal null (expecting 'u')"},
      {"exp as text", MakeJWT(R"({"exp":"soon"})"),
       "error unmarshalling claims: json: cannot unmarshal string into Go struct field jwtClaims.exp of type int64"},
      {"exp out of int64 range", MakeJWT(R"({"exp":99999999999999999999})"),
       "error unmarshalling claims: json: cannot unmarshal number 99999999999999999999 into Go struct field "
       "jwtClaims.exp of type int64"},
      {"exp with fraction", MakeJWT(R"({"exp":1.5})"),
       "error unmarshalling claims: json: cannot unmarshal number 1.5 into Go struct field jwtClaims.exp of type int64"},
      {"array payload", MakeJWT("[1]"),
       "error unmarshalling claims: json: cannot unmarshal array into Go value of type platform.jwtClaims"},
      {"metadata as text", MakeJWT(std::string(R"({")") + kUserMetadataClaim + R"(":"u-1"})"),
       std::string("error unmarshalling claims: json: cannot unmarshal string into Go struct field jwtClaims.") +
           kUserMetadataClaim + " of type platform.jwtMetadata"},
      {"user id as number: the innermost struct is named",
       MakeJWT(std::string(R"({")") + kUserMetadataClaim + R"(":{"userId":7}})"),
       std::string("error unmarshalling claims: json: cannot unmarshal number into Go struct field jwtMetadata.") +
           kUserMetadataClaim + ".userId of type string"},
      {"first failure in document order", MakeJWT(R"({"name":true,"exp":"soon"})"),
       "error unmarshalling claims: json: cannot unmarshal bool into Go struct field jwtClaims.name of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeJWT(c.token);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the lines below read the value, which exists only on
      // success.
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r->Exp, 1800000600);
      EXPECT_EQ(r->Iss, "https://issuer");
      EXPECT_EQ(r->Email, "a@b.c");
      EXPECT_EQ(r->Name, "Ann");
      EXPECT_EQ(r->Metadata.UserId, "u-1");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

// Members are taken as they come: keys match without regard to case, so a
// later spelling of a key wins, and null leaves a member as it is.
TEST(DecodeJWT, ReadInDocumentOrder) {
  // Each pair tests one rule: exp goes from 5 to 7 because the later spelling wins, while iss
  // keeps "a" and the metadata keeps "u" because the null that follows changes nothing.
  auto r = decodeJWT(MakeJWT(std::string(R"({"EXP":5,"exp":7,"Iss":"a","iss":null,")") + kUserMetadataClaim +
                             R"(":{"userId":"u"},")" + support::ToUpper(kUserMetadataClaim) +
                             R"(":null,"name":"x","Name":"y"})"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->Exp, 7);
  EXPECT_EQ(r->Iss, "a");
  EXPECT_EQ(r->Metadata.UserId, "u");
  EXPECT_EQ(r->Name, "y");
  // A payload of plain null is accepted and leaves the defaults, so Exp is 0. Rejecting a missing
  // expiry is left to checkJWT.
  auto none = decodeJWT(MakeJWT("null"));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Exp, 0);
}

// Runs without an identity service: the personal source answers from its stored text, and the
// refresh case stops at the type check because asking it for a token would need an exchange.
TEST(CreateAccessTokenRetriever, ChoosesTheSource) {
  FakeClock clock(kNow);
  std::string apiToken = MakeJWT(std::string(R"({"exp":1800000600,"iss":")") + kPlatformAPIIssuer + R"("})");
  std::string refresh = MakeJWT(R"({"exp":1800000600,"iss":"https://id.example/realms/tolvern"})");
  // Expired since 1970 as far as the fake clock is concerned. The issuer alone decides here, so
  // the token still yields a personal source.
  std::string expiredApi = MakeJWT(std::string(R"({"exp":1,"iss":")") + kPlatformAPIIssuer + R"("})");
  struct Case {
    const char* name;
    std::string credential;
    const char* kind;  // "personal", "refresh" or the error
    std::string token;
  } cases[] = {
      {"personal prefix", std::string(kPersonalTokenPrefix) + "abcdef", "personal",
       std::string(kPersonalTokenPrefix) + "abcdef"},
      {"prefix alone", kPersonalTokenPrefix, "personal", kPersonalTokenPrefix},
      {"trimmed", std::string("  ") + kPersonalTokenPrefix + "x\n", "personal", std::string(kPersonalTokenPrefix) + "x"},
      {"API-issued token", apiToken, "personal", apiToken},
      {"expired API-issued token still used", expiredApi, "personal", expiredApi},
      {"other issuer", " " + refresh + "\r\n", "refresh", refresh},
      {"two parts", "abc.def", "failed to decode JWT: invalid token format", ""},
      {"garbage", "not a token", "failed to decode JWT: invalid token format", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CreateAccessTokenRetriever("http://127.0.0.1:1", c.credential, false, clock.clock());
    std::string kind = c.kind;
    // The kind column doubles as the expected error text: anything other than the two source names
    // means that creation must fail, and there is then no source left to examine.
    if (kind != "personal" && kind != "refresh") {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), kind);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Text();
    if (kind == "personal") {
      ASSERT_NE(dynamic_cast<PersonalAccessTokenRetriever*>(r->get()), nullptr);
      // The returned token is compared with the trimmed credential, so whitespace kept by mistake
      // would fail here even though the right type was chosen.
      auto token = (*r)->GetAccessToken({});
      ASSERT_TRUE(token.ok());
      EXPECT_EQ(*token, c.token);
      auto user = (*r)->GetUser({});
      ASSERT_TRUE(user.ok());
      // A personal source answers with a default UserInfo: the expiry of -1 means none, and the
      // user fields stay empty.
      EXPECT_EQ(user->refresh_expiry, -1);
      EXPECT_EQ(user->user.ID, "");
    } else {
      EXPECT_NE(dynamic_cast<RefreshAccessTokenRetriever*>(r->get()), nullptr);
    }
  }
}

// An identity service that hands out access tokens with the given expiry.
struct Identity {
  // These are atomic because a test changes them while the server's handler reads them on another
  // thread.
  std::atomic<int> exchanges{0};
  std::atomic<int> status{200};
  std::atomic<int64_t> exp{kNow + 600};
  std::atomic<bool> garbage{false};
  // Declared last on purpose: members are built in order and destroyed in reverse, so the counters
  // and switches exist before the first request can arrive and outlive the server that uses them.
  FakeHttpServer service{[this](const RecordedRequest&) {
    // Counted before the switches are looked at, so refused and unreadable answers count as
    // exchanges too.
    int n = ++exchanges;
    if (status != 200) return Reply{status, R"({"error":"invalid_grant"})"};
    if (garbage) return Reply{200, R"({"access_token":"not-a-jwt","expires_in":600})"};
    // The exchange number goes into the user ID, so two tokens differ even when their expiry is
    // the same, and a test can tell which exchange a token came from: "id-2" is from the second.
    std::string token = MakeJWT(R"({"exp":)" + std::to_string(exp.load()) + R"(,"email":"u@x.io","name":"U",")" +
                                kUserMetadataClaim + R"(":{"userId":"id-)" + std::to_string(n) + R"("}})");
    return Reply{200, R"({"access_token":")" + token + R"(","expires_in":600})"};
  }};
};

// Valid for one day past kNow by default, far longer than the clock moves in these tests; passing
// an earlier time gives an expired token.
std::string refreshToken(int64_t exp = kNow + 86400) {
  return MakeJWT(R"({"exp":)" + std::to_string(exp) + R"(,"iss":"https://id.example/realms/tolvern"})");
}

TEST(RefreshAccessTokenRetriever, ExchangeRequestIsExact) {
  Identity id;
  FakeClock clock(kNow);
  std::string refresh = refreshToken();
  RefreshAccessTokenRetriever r(id.service.url(), refresh, false, clock.clock());
  auto token = r.GetAccessToken({});
  ASSERT_TRUE(token.ok()) << token.error().Text();
  auto seen = id.service.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/realms/tolvern/protocol/openid-connect/token");
  // The refresh token appears as it is: base64url text and dots need no percent-encoding in a form
  // body.
  EXPECT_EQ(seen[0].body, "client_id=zuriduz-ez&grant_type=refresh_token&refresh_token=" + refresh);
  std::vector<std::string> names;
  for (const auto& h : seen[0].headers) names.push_back(h.first + ": " + h.second);
  // The whole header list is compared, in order, so an additional header fails the test just as a
  // missing one does.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Length: " + std::to_string(seen[0].body.size()),
                                             "Content-Type: application/x-www-form-urlencoded",
                                             "Host: 127.0.0.1:" + std::to_string(id.service.port())}));
  EXPECT_FALSE(seen[0].Header("User-Agent").has_value());
  EXPECT_FALSE(seen[0].Header("Authorization").has_value());
  EXPECT_FALSE(seen[0].Header("Accept").has_value());
}

TEST(RefreshAccessTokenRetriever, CachedAndRenewedThirtySecondsBeforeExpiry) {
  Identity id;
  FakeClock clock(kNow);
  RefreshAccessTokenRetriever r(id.service.url(), refreshToken(), false, clock.clock());
  // The first token expires at kNow+600, so its renewal time is 30 seconds earlier, at kNow+570.
  // The steps sit on both sides of that limit, one nanosecond apart, which also shows that the
  // sub-second part of the clock counts.
  struct Step {
    int64_t at_nanos;  // since kNow
    int want_exchanges;
  } steps[] = {
      {0, 1},                                   // first request fetches
      {int64_t(60) * 1000000000, 1},            // cached
      {int64_t(569) * 1000000000, 1},           // 9 min 29 s: cached
      {int64_t(570) * 1000000000, 1},           // exactly at the renewal time: not after it
      {int64_t(570) * 1000000000 + 1, 2},       // just after: renewed
      {int64_t(571) * 1000000000, 2},           // the new token (exp kNow+1200) is cached
  };
  std::string previous;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_nanos);
    // The sum is about 1.8e18 nanoseconds, within the int64_t limit of about 9.2e18.
    clock.SetNanos(kNow * 1000000000 + s.at_nanos);
    // Set before the call that renews, so the second token carries kNow+1200 and stays cached
    // until kNow+1170. Setting it again in the last step has no effect, as no exchange runs there.
    if (s.want_exchanges == 2) id.exp = kNow + 1200;
    auto token = r.GetAccessToken({});
    ASSERT_TRUE(token.ok()) << token.error().Text();
    EXPECT_EQ(id.exchanges.load(), s.want_exchanges);
    previous = *token;
  }
  // GetUser is answered from the token already cached: a further exchange would have produced
  // "id-3". The expiry returned with it is the refresh token's, not the access token's.
  auto user = r.GetUser({});
  ASSERT_TRUE(user.ok()) << user.error().Text();
  EXPECT_EQ(user->user.ID, "id-2");
  EXPECT_EQ(user->user.Email, "u@x.io");
  EXPECT_EQ(user->user.Name, "U");
  EXPECT_EQ(user->refresh_expiry, kNow + 86400);
}

// No expiry in the access token reads as 1970: it is never reused.
TEST(RefreshAccessTokenRetriever, AccessTokenWithoutExpiryIsRenewedOnEveryCall) {
  Identity id;
  // With an expiry of 0 the renewal time falls before the fake clock's present, so a token just
  // fetched is already due for renewal at the next call.
  id.exp = 0;
  FakeClock clock(kNow);
  RefreshAccessTokenRetriever r(id.service.url(), refreshToken(), false, clock.clock());
  for (int call = 1; call <= 3; call++) {
    ASSERT_TRUE(r.GetAccessToken({}).ok());
    EXPECT_EQ(id.exchanges.load(), call);
  }
}

TEST(RefreshAccessTokenRetriever, TenConcurrentRequestsCauseOneExchange) {
  Identity id;
  FakeClock clock(kNow);
  RefreshAccessTokenRetriever r(id.service.url(), refreshToken(), false, clock.clock());
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes only its own element and the vector never
  // reallocates, so the results need no lock. They are read after all joins.
  std::vector<std::string> tokens(10);
  for (int i = 0; i < 10; i++) {
    threads.emplace_back([&, i] {
      auto t = r.GetAccessToken({});
      tokens[i] = t.ok() ? *t : "error: " + t.error().Text();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(id.exchanges.load(), 1);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
  // Ten identical failures would pass the equality check above, so this makes sure that the shared
  // text is a token and not an error.
  EXPECT_EQ(tokens[0].rfind("error", 0), std::string::npos);
}

// A cancellation ends the exchange under way at once, and the wait of
// another caller for it; neither touches the cache, so the next call
// exchanges again.
TEST(RefreshAccessTokenRetriever, CancellationEndsTheExchangeAndTheWaitForIt) {
  // Counts requests as they reach the service, before any reply is sent, so the test can tell that
  // the first exchange is under way while its answer is still held back.
  std::atomic<int> arrived{0};
  FakeHttpServer service([&](const RecordedRequest&) {
    std::string token = MakeJWT(R"({"exp":)" + std::to_string(kNow + 600) + "}");
    Reply reply{200, R"({"access_token":")" + token + R"(","expires_in":600})"};
    // The first exchange is held until its client gives up.
    if (++arrived == 1) reply.delay = std::chrono::minutes(1);
    return reply;
  });
  FakeClock clock(kNow);
  RefreshAccessTokenRetriever r(service.url(), refreshToken(), false, clock.clock());
  const std::string want =
      "Post \"" + service.url() + "/realms/tolvern/protocol/openid-connect/token\": context canceled";
  using Clock = std::chrono::steady_clock;
  // Clock in this test is the steady clock, hiding the token clock of the same name. The delays
  // are real elapsed time, which the fake clock does not follow.
  struct Outcome {
    std::string text;
    Clock::duration after_cancel{};
  };
  // The cancel time is passed by pointer because it is not known when the thread starts. It is
  // read only after GetAccessToken returns, so it must be stored before Cancel is called.
  auto run = [&](const support::CancelToken& cancel, Clock::time_point* cancelled_at, Outcome* out) {
    auto got = r.GetAccessToken(cancel);
    out->after_cancel = Clock::now() - *cancelled_at;
    out->text = got.ok() ? "token" : got.error().Text();
  };
  support::CancelToken first = support::CancelToken::New(), second = support::CancelToken::New();
  // Holds the largest time until the real one is stored. A call that returned before its
  // cancellation would get a hugely negative delay, so it is the text comparison that catches it.
  Clock::time_point first_at = Clock::time_point::max(), second_at = Clock::time_point::max();
  Outcome a, b;
  std::thread ta([&] { run(first, &first_at, &a); });
  // On failure the thread still has to be joined, since destroying a running std::thread ends the
  // program. Cancelling first keeps that join from waiting for the exchange.
  if (!test_support::WaitFor([&] { return arrived.load() == 1; })) {
    first.Cancel();
    ta.join();
    FAIL() << "the exchange never reached the identity service";
  }
  // Started only after the first request has arrived, so the first caller is sure to hold the turn
  // and this one has to wait for it.
  std::thread tb([&] { run(second, &second_at, &b); });
  test_support::WaitFor([&] { return r.Waiting() == 1; });  // b waits for the lock
  second_at = Clock::now();
  second.Cancel();
  // Joined while the first exchange is still held: the waiter must return on its own cancellation,
  // without the turn ever being passed to it.
  tb.join();
  first_at = Clock::now();
  first.Cancel();
  ta.join();
  // The waiter gets the same text as the caller whose request was sent, although it sent none
  // itself; the count of one below confirms that.
  EXPECT_EQ(b.text, want);
  EXPECT_EQ(a.text, want);
  // At once, with room for a loaded machine: far below the hold.
  EXPECT_LT(b.after_cancel, std::chrono::seconds(5));
  EXPECT_LT(a.after_cancel, std::chrono::seconds(5));
  EXPECT_EQ(arrived.load(), 1);
  // This also proves that the cancelled caller gave up its turn, for otherwise the call would wait
  // forever. Only the first request is delayed, so this one is answered at once.
  auto next = r.GetAccessToken({});
  EXPECT_TRUE(next.ok()) << next.error().Text();
  EXPECT_EQ(arrived.load(), 2);
}

TEST(RefreshAccessTokenRetriever, Failures) {
  // One clock serves all the blocks, and the second leaves it at kNow+580. The later blocks still
  // reach their exchange, because their refresh tokens last a day and their caches start empty.
  FakeClock clock(kNow);
  {
    SCOPED_TRACE("expired refresh token: nothing is sent");
    Identity id;
    RefreshAccessTokenRetriever r(id.service.url(), refreshToken(kNow - 1), false, clock.clock());
    auto token = r.GetAccessToken({});
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().Text(), "refresh token has expired");
    EXPECT_EQ(id.exchanges.load(), 0);
  }
  {
    SCOPED_TRACE("failed exchange leaves the cache, the next call tries again");
    Identity id;
    RefreshAccessTokenRetriever r(id.service.url(), refreshToken(), false, clock.clock());
    auto first = r.GetAccessToken({});
    ASSERT_TRUE(first.ok());
    // Past the renewal time of kNow+570 but before the expiry at kNow+600: a failed renewal is
    // reported even though the old token has 20 seconds left.
    clock.SetSeconds(kNow + 580);
    id.status = 401;
    auto failed = r.GetAccessToken({});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().Text(), "bad response: 401 Unauthorized");
    id.status = 200;
    id.garbage = true;
    auto unreadable = r.GetAccessToken({});
    ASSERT_FALSE(unreadable.ok());
    // A 200 answer is not enough: the new token must decode before it replaces the cached one.
    EXPECT_EQ(unreadable.error().Text(), "invalid token format");
    EXPECT_EQ(id.exchanges.load(), 3);
    // Back before the renewal time, the old token is still the cached one.
    clock.SetSeconds(kNow + 100);
    auto cached = r.GetAccessToken({});
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(*cached, *first);
    EXPECT_EQ(id.exchanges.load(), 3);
    clock.SetSeconds(kNow + 580);
    id.garbage = false;
    // The new token again expires at kNow+600, so it is already due for renewal, yet the caller
    // gets it. It differs from the first by its user ID, "id-4" against "id-1".
    auto renewed = r.GetAccessToken({});
    ASSERT_TRUE(renewed.ok());
    EXPECT_NE(*renewed, *first);
    EXPECT_EQ(id.exchanges.load(), 4);
  }
  {
    SCOPED_TRACE("unreadable answer");
    // Uses its own server because Identity's successful answers always carry the token as text.
    FakeHttpServer service{[](const RecordedRequest&) { return Reply{200, R"({"expires_in":600,"access_token":5})"}; }};
    RefreshAccessTokenRetriever r(service.url(), refreshToken(), false, clock.clock());
    auto token = r.GetAccessToken({});
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().Text(),
              "json: cannot unmarshal number into Go struct field accessTokenResponse.access_token of type string");
  }
  {
    SCOPED_TRACE("unreachable identity service");
    const test_support::ClosedPort closed;
    RefreshAccessTokenRetriever r(closed.url(), refreshToken(), false, clock.clock());
    auto token = r.GetAccessToken({});
    // A connection failure names the method and URL before the cause, unlike the bad status above,
    // which gives only the status.
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().Text(), "Post \"" + closed.url() + "/realms/tolvern/protocol/openid-connect/token\": dial "
                                    "tcp 127.0.0.1:" + std::to_string(closed.port()) + ": connect: connection refused");
  }
}

TEST(TokenSources, Log) {
  auto sink = std::make_shared<logging::MemorySink>();
  // The sink is shared by the whole program, so the old one is kept and put back before the first
  // ASSERT, which could leave the test early.
  auto old = logging::GetSink();
  logging::SetSink(sink);
  Identity id;
  FakeClock clock(kNow);
  std::string refresh = refreshToken();
  RefreshAccessTokenRetriever r(id.service.url(), refresh, false, clock.clock());
  // Nothing is cached yet, so Log has to run an exchange itself to report the access token; hence
  // "id-1" below.
  auto info = r.Log();
  // Five characters, fewer than the eight that are shown: the message then ends empty instead of
  // revealing the whole token. The twelve-character token below shows its last eight.
  PersonalAccessTokenRetriever personal("short");
  auto none = personal.Log();
  PersonalAccessTokenRetriever longer("abcdefghijkl");
  (void)longer.Log();
  logging::SetSink(old);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->user.ID, "id-1");
  EXPECT_EQ(info->refresh_expiry, kNow + 86400);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->refresh_expiry, -1);
  std::vector<std::string> msgs;
  for (const auto& line : sink->Lines()) {
    // Takes the text between msg=" (five characters) and the last quote on the line. For msg="ab"
    // at position 0 the last quote is at 7, so the length is 7-0-5 = 2. Lines without a quoted
    // message are skipped.
    size_t at = line.find("msg=\"");
    if (at != std::string::npos) msgs.push_back(line.substr(at + 5, line.rfind('"') - at - 5));
  }
  EXPECT_EQ(msgs, (std::vector<std::string>{
                      "Refresh token last eight:              " + refresh.substr(refresh.size() - 8),
                      "Refresh token expires:   1800086400 (86400 seconds)",
                      "Access token user email: u@x.io",
                      "Access token user ID:    id-1",
                      "Access token expires:    1800000600 (600 seconds)",
                      "Personal access token last eight:              ",
                      "Personal access token last eight:              efghijkl",
                  }));
}

// The limit is inclusive: an expiry equal to the clock's time still passes, while one second
// earlier is refused. No exchange is involved, as checkJWT works only on the token it is given.
TEST(RefreshAccessTokenRetriever, CheckJWT) {
  FakeClock clock(kNow);
  RefreshAccessTokenRetriever r("http://127.0.0.1:1", refreshToken(), false, clock.clock());
  EXPECT_EQ(r.checkJWT(MakeJWT("{}")).error().Text(), "token has no expiration");
  EXPECT_EQ(r.checkJWT(MakeJWT(R"({"exp":1799999999})")).error().Text(), "token has expired");
  EXPECT_TRUE(r.checkJWT(" " + MakeJWT(R"({"exp":1800000000})") + "\n").ok());
}

}  // namespace
}  // namespace platform
