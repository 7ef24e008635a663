#include "sek_sdk/src/utils/log/log_redaction.h"

#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

TEST(LogRedactionTest, SecretNamesMatchTheNameOrItsLastWordWithoutCase) {
  const struct {
    const char* name;
    SecretKind kind;
  } cases[] = {
      {"token", SecretKind::kToken},
      {"TOKEN", SecretKind::kToken},
      {"access_token", SecretKind::kToken},
      {"accessToken", SecretKind::kToken},
      {"workerToken", SecretKind::kToken},
      {"ticket", SecretKind::kToken},
      {"sid", SecretKind::kToken},
      {"proxy.sid", SecretKind::kToken},
      {"appId", SecretKind::kToken},
      {"rtc.APPID", SecretKind::kToken},
      {"userAccount", SecretKind::kToken},
      {"key", SecretKind::kKey},
      {"rtc.encryption.master_key", SecretKind::kKey},
      {"appKey", SecretKind::kKey},
      {"APIKey", SecretKind::kKey},
      {"lbesChannelKey", SecretKind::kKey},
      {"Password", SecretKind::kKey},
      {"passwd", SecretKind::kKey},
      {"pwd", SecretKind::kKey},
      {"client-secret", SecretKind::kKey},
      // Only whole words count.
      {"keyframe_interval", SecretKind::kNone},
      {"che.key_frame", SecretKind::kNone},
      {"monkey", SecretKind::kNone},
      {"mytoken", SecretKind::kNone},
      {"tokens", SecretKind::kNone},
      {"appIdentity", SecretKind::kNone},
      {"uid", SecretKind::kNone},
      {"channelId", SecretKind::kNone},
      {"", SecretKind::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(secretKindOfName(c.name), c.kind) << c.name;
}

TEST(LogRedactionTest, TextsLoseSecretsUrlQueriesUsersAndStreamNames) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      // name:value and name=value, tokens and ids keep their ends when long.
      {"token:006abcdef1234, uid:42", "token:0****4, uid:42"},
      {"token: abc", "token: ****"},
      {"appId=0123456789abcdef&channel=c1", "appId=0****f&channel=c1"},
      {"sid = abcdefgh12)", "sid = a****2)"},
      {"password:hunter22 next", "password:**** next"},
      {"'secret':'xyz'", "'secret':'****'"},
      {"keyframe_interval:2 mytoken:abc", "keyframe_interval:2 mytoken:abc"},
      {"token:", "token:"},
      {"token:,x", "token:,x"},
      // JSON, also escaped inside a string; non-string values become strings.
      {R"({"ticket":"t1234567890","n":1})", R"({"ticket":"t****0","n":1})"},
      {R"({"pwd":12,"key":[1,{"a":"]"}],"x":{"account":12345678}})",
       R"({"pwd":"****","key":"****","x":{"account":"1****8"}})"},
      {R"({\"token\":\"abcdefghij\",\"pwd\":7})", R"({\"token\":\"a****j\",\"pwd\":\"****\"})"},
      {R"(cut "token":"abc)", R"(cut "token":"****)"},
      {R"("key":{"unclosed":)", R"("key":"****")"},
      // URLs.
      {"url:https://user:pass@example.com:8443/path/x?token=abc&sig=1#frag, next",
       "url:https://example.com:8443/path/x, next"},
      {"rtmp://push.example.com/live/streamKey123?auth=1", "rtmp://push.example.com/live/****"},
      {"RTMPS://h:443/app/inst/name/ ok", "RTMPS://h:443/app/inst/****/ ok"},
      {"rtmp://h/live", "rtmp://h/live"},
      {"(http://h/a/b)", "(http://h/a/b)"},
      {"http://h?q=(1)", "http://h)"},
      {"http://h/p?a=1,2;b=3&c=4; uid:5", "http://h/p; uid:5"},
      {"see www.example.com/?token=abcdefghi", "see www.example.com/?token=a****i"},
      // Signs inside a value or URL are passed over; a name right after one
      // is still found, blanks before its sign allowed.
      {R"(token:"a:b=c d" key:1)", R"(token:"****" key:****)"},
      {R"(account:{"token":"x:y"}pwd:1)", R"(account:****pwd:****)"},
      {R"("pwd" : 1234, token :abcdefghij)", R"("pwd" : "****", token :a****j)"},
      {"x=rtmp://h/app/name token=abcdefghij", "x=rtmp://h/app/**** token=a****j"},
      {"url:http://u:p@h/x?a=b:c token:abcdefghij", "url:http://h/x token:a****j"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactForLog(c.text), c.logged) << c.text;
}

TEST(LogRedactionTest, ValuesAreMaskedByKind) {
  EXPECT_EQ(maskSecretValue(SecretKind::kToken, "abcdefgh"), "a****h");
  EXPECT_EQ(maskSecretValue(SecretKind::kToken, "abcdefg"), "****");
  EXPECT_EQ(maskSecretValue(SecretKind::kKey, "0123456789abcdef"), "****");
  EXPECT_EQ(maskSecretValue(SecretKind::kNone, "plain"), "plain");
  std::string out = "kept ";
  redactForLog("pwd=1", &out);
  EXPECT_EQ(out, "kept pwd=****");
}

}  // namespace
}  // namespace commons
}  // namespace qovix
