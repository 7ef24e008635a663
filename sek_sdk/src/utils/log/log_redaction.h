#ifndef SEK_SDK_SRC_UTILS_LOG_LOG_REDACTION_H_
#define SEK_SDK_SRC_UTILS_LOG_LOG_REDACTION_H_

// What the SDK's logs never show: the values of secrets (tokens, tickets,
// session and app ids, accounts, keys, passwords), the query and user part of
// URLs and the stream name of RTMP URLs. One list of secret names serves
// every log that prints outside data: the API trace's argument texts, the
// parameter log and the lines that mask one known token.
//
//   redactForLog("token:006abcdef, url:rtmp://u:p@host/live/key123?sig=9")
//     -> "token:0****f, url:rtmp://host/live/****"
//
// Pure functions of their input; any thread.

#include <string>
#include <string_view>

namespace qovix {
namespace commons {

// How a secret's value is shown.
enum class SecretKind {
  kNone,
  // Tokens, tickets and ids: maskTokenForLog().
  kToken,
  // Keys and passwords: "****" whatever the value.
  kKey,
};

// A token, ticket or session id as log lines show it: first character,
// "****", last character; "****" alone when it has fewer than 8 characters,
// where two characters would give too much away.
std::string maskTokenForLog(const std::string& token);

// Whether a field, parameter or argument named `name` holds a secret. The
// name matches, without case, when it or its last word is one of: token,
// ticket, sid, appId, account, workerToken (kToken); key, master_key,
// password, passwd, pwd, secret, lbesChannelKey (kKey). Its last word is the
// part after the last '.', '_' or '-', and the last hump of that part when it
// is camel case ("rtc.encryption.master_key", "access_token", "appKey" and
// "userAccount" match; "keyframe_interval" and "che.key_frame" do not).
SecretKind secretKindOfName(std::string_view name);

// The mask of one value of a secret of `kind`; `value` unchanged for kNone.
std::string maskSecretValue(SecretKind kind, std::string_view value);

// Appends `text` to `out` with every secret it recognises masked:
// - the value after "name:" or "name=" (spaces allowed around the sign, the
//   name optionally quoted, as in JSON) when the name is a secret's: a quoted
//   value keeps its quotes, a bracketed one ({...} or [...]) is masked whole,
//   a bare one ends at white space or one of , ; & ) ] } | < > " ';
//   after a quoted name, the mask is written as a JSON string;
// - in every "scheme://" URL: the user part ("user:pass@") and the query and
//   fragment ("?..." and "#...") are dropped; for rtmp URLs (rtmp, rtmps,
//   rtmpt...) the last path element, the stream name, is masked when the path
//   has two or more elements.
// Everything else is copied as it is. Works on any bytes; never reads past
// `text`.
void redactForLog(std::string_view text, std::string* out);
std::string redactForLog(std::string_view text);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_LOG_LOG_REDACTION_H_
