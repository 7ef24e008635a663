#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CDS_TDS_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CDS_TDS_H_

// The two remote configuration documents the access points deliver: CDS, a
// flat set of configuration values, and TDS, a set of named plans with
// values in a group "A" and a group "B". Only the known configuration keys
// are taken; every value is kept as text (strings without quotes, any other
// JSON value as its compact text).
//
//   std::map<std::string, std::string> values = ParseCds(text);
//   std::map<std::string, TdsPlan> plans = ParseTds(text);
//   std::string stored = plans["tag.default_ip"].toText();
//   TdsPlan back = TdsPlan::fromText(stored);

#include <cstdint>
#include <map>
#include <string>

namespace qovix {
namespace rtc {

using ConfigValues = std::map<std::string, std::string>;

// Where a document came from. The keys that switch debugging and uploads of
// logs and dumps ("rtc.debug.enable", "rtc.upload_log_request",
// "rtc.enable_xdump_upload") are taken only from a document the config
// client fetched from the operator's servers over a verified (TLS) link, or
// read back from the storage such documents were kept in; anything else
// drops them.
enum class ConfigSource { kUnverified, kVerified };

struct TdsPlan {
  ConfigValues configsA;
  ConfigValues configsB;
  // From the plan key; never stored, so a plan read back has both at 0.
  uint8_t inCall = 0;
  uint8_t store = 0;

  // Reads a plan object: members "A"/"a" and "B"/"b" are the groups; any
  // other member is ignored. Text that is not a JSON object gives an
  // empty plan. The default source is the storage's stored form.
  static TdsPlan fromText(const std::string& text, ConfigSource source = ConfigSource::kVerified);
  // The stored form: {"A":{...},"B":{...}} with every value as a JSON
  // string, escaped, so that every value reads back as it was.
  std::string toText() const;

  bool operator==(const TdsPlan& o) const {
    return inCall == o.inCall && store == o.store && configsA == o.configsA &&
           configsB == o.configsB;
  }
  bool operator!=(const TdsPlan& o) const { return !(*this == o); }
};

// One of the 37 configuration keys the system accepts from either document.
bool isKnownConfigKey(const std::string& key);

// An unverified plan replacing `earlier` keeps the debugging and upload keys
// a verified document set: only such a document may change them.
void keepRemoteDebugKeys(const TdsPlan& earlier, TdsPlan* plan);

// Reads a configured number the way a "%u" scan does: leading blanks, an
// optional sign (a minus negates, wrapping to 32 bits), digits; trailing
// text ignored. False when no digit starts the text.
bool scanConfigUnsigned(const std::string& text, uint32_t* value);

// Prefix of the cache-storage tables of the configuration documents:
// "global/configs" without an app id, else "app-" and a 64-bit digest of the
// app id in hex, then "/configs". The digest keeps one table set per app
// without writing the app id itself into the storage.
std::string configTablePrefix(const std::string& app_id);

// CDS document -> configuration key to value text; empty on any failure.
ConfigValues ParseCds(const std::string& text,  // NOLINT(readability-identifier-naming)
                      ConfigSource source = ConfigSource::kUnverified);
// TDS document -> plan key to plan; empty on any failure.
std::map<std::string, TdsPlan> ParseTds(  // NOLINT(readability-identifier-naming)
    const std::string& text, ConfigSource source = ConfigSource::kUnverified);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CDS_TDS_H_
