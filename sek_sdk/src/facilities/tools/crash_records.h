#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_CRASH_RECORDS_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_CRASH_RECORDS_H_

// The crash records of the cache storage, read back at the next run: what
// crashed (CrashInfo, under ("global/crashinfo", "crash_ctx")) and in which
// call (CrashContextInfo, under "crash_general_ctx"). The texts come from a
// file on the device, so parsing trusts nothing: a text that is not JSON, or
// a member of the wrong type, leaves the fields reset.
//
//   CrashInfo info;
//   info.fromJson(text);   // info.crashId, info.dumpFile, ...

#include <cstdint>
#include <string>

namespace qovix {
namespace util {

constexpr char kCrashInfoTable[] = "global/crashinfo";
constexpr char kCrashInfoKey[] = "crash_ctx";
constexpr char kCrashContextKey[] = "crash_general_ctx";

struct CrashInfo {
  int32_t crashVer = 0;
  uint64_t crashTs = 0;  // ms since the Unix epoch
  uint64_t crashAddr = 0;
  uint64_t loadAddrBegin = 0;
  uint64_t loadAddrEnd = 0;
  std::string crashId;
  std::string logFile;
  std::string dumpFile;
  bool isDumpFile = false;
  int32_t dmpType = 0;

  // Resets every field, then reads `text`: numbers from number members,
  // texts from string members, the four 64-bit values from decimal texts,
  // isDumpFile only from the text "true".
  void fromJson(const std::string& text);
  // One JSON object with every value escaped; the 64-bit values as decimal
  // texts, '\\' in the two paths written as '/', and isDumpFile "true" only
  // when dumpFile can be opened for reading now (not taken from the field).
  std::string toJson() const;
};

struct CrashContextInfo {
  std::string sessionId;
  std::string channelName;
  int32_t networkType = 0;
  int32_t clientRole = 0;
  std::string serviceId;
  std::string sdkVersion;
  std::string deviceId;
  // Empty in the records this SDK writes: the app id is a credential and
  // stays off the device; the next run's report names its own application.
  // A record an earlier build wrote may still carry one.
  std::string appId;
  int32_t clientType = 0;
  int32_t buildNo = 0;
  int32_t channelMode = 0;

  void fromJson(const std::string& text);
  std::string toJson() const;
};

// A decimal text of at most 20 digits that fits 64 bits; 0 for anything
// else (empty, signs, blanks, other characters, overflow).
uint64_t parseUint64(const std::string& text);

}  // namespace util

namespace rtc {
// What a connection reports of a crash of an earlier run.
struct CrashEventRecord {
  util::CrashInfo info;
  util::CrashContextInfo context;
};
}  // namespace rtc

}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_CRASH_RECORDS_H_
