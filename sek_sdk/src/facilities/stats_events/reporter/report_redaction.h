#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_REDACTION_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_REDACTION_H_

// What the report events do to personal data before it leaves the device:
// reports sit in the disk cache for days and travel to the operator's
// servers, so device and install ids go as a keyed hash, URLs lose their
// query and user info, and tokens never go at all.
//
//   m.did = reportIdHash(record.did);   // "3f9c0a..." (16 hex characters)

#include <string>

namespace qovix {
namespace rtc {

// HMAC-SHA-256 of `id` under the deployment's report id key, as the first
// 16 lower-case hex characters; an empty id stays empty.
std::string reportIdHash(const std::string& id);
// The same under an explicit key.
std::string reportIdHashWithKey(const std::string& key, const std::string& id);

// `url` without its query, fragment and user info:
// "https://user:pw@host:443/path?token=x" -> "https://host:443/path".
std::string reportUrl(const std::string& url);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_REDACTION_H_
