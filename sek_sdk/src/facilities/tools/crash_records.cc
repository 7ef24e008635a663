#include "sek_sdk/src/facilities/tools/crash_records.h"

#include <stdio.h>

#include <algorithm>
#include <limits>

#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace util {
namespace {

std::string stringMember(const commons::JsonDocument& document, const char* name) {
  std::string value;
  return document.tryGetString(name, value) ? value : std::string();
}

uint64_t decimalMember(const commons::JsonDocument& document, const char* name) {
  return parseUint64(stringMember(document, name));
}

std::string forwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool readable(const std::string& path) {
  if (path.empty()) return false;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

}  // namespace

uint64_t parseUint64(const std::string& text) {
  if (text.empty()) return 0;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

void CrashInfo::fromJson(const std::string& text) {
  *this = CrashInfo();
  commons::JsonDocument document;
  if (!document.parse(text) || !document.isObject()) return;
  crashVer = document.getInt("crashVer", 0);
  crashTs = decimalMember(document, "crashTs");
  crashAddr = decimalMember(document, "crashAddr");
  loadAddrBegin = decimalMember(document, "loadAddrBegin");
  loadAddrEnd = decimalMember(document, "loadAddrEnd");
  crashId = stringMember(document, "crashId");
  logFile = stringMember(document, "logFile");
  dumpFile = stringMember(document, "dumpFile");
  dmpType = document.getInt("dmpType", 0);
  isDumpFile = stringMember(document, "isDumpFile") == "true";
}

std::string CrashInfo::toJson() const {
  commons::JsonDocument document;
  document.setObject();
  document.setInt("crashVer", crashVer);
  document.setString("crashTs", std::to_string(crashTs).c_str());
  document.setString("crashAddr", std::to_string(crashAddr).c_str());
  document.setString("loadAddrBegin", std::to_string(loadAddrBegin).c_str());
  document.setString("loadAddrEnd", std::to_string(loadAddrEnd).c_str());
  document.setString("crashId", crashId.c_str());
  document.setString("logFile", forwardSlashes(logFile).c_str());
  document.setString("dumpFile", forwardSlashes(dumpFile).c_str());
  document.setInt("dmpType", dmpType);
  document.setString("isDumpFile", readable(dumpFile) ? "true" : "false");
  return document.toString();
}

std::string CrashContextInfo::toJson() const {
  commons::JsonDocument document;
  document.setObject();
  document.setString("serviceId", serviceId.c_str());
  document.setString("sessionId", sessionId.c_str());
  document.setString("channelName", channelName.c_str());
  document.setString("sdkVersion", sdkVersion.c_str());
  document.setString("deviceId", deviceId.c_str());
  document.setString("appId", appId.c_str());
  document.setInt("networkType", networkType);
  document.setInt("channelMode", channelMode);
  document.setInt("clientType", clientType);
  document.setInt("clientRole", clientRole);
  document.setInt("buildNo", buildNo);
  return document.toString();
}

void CrashContextInfo::fromJson(const std::string& text) {
  *this = CrashContextInfo();
  commons::JsonDocument document;
  if (!document.parse(text) || !document.isObject()) return;
  sessionId = stringMember(document, "sessionId");
  channelName = stringMember(document, "channelName");
  networkType = document.getInt("networkType", 0);
  clientRole = document.getInt("clientRole", 0);
  serviceId = stringMember(document, "serviceId");
  sdkVersion = stringMember(document, "sdkVersion");
  deviceId = stringMember(document, "deviceId");
  appId = stringMember(document, "appId");
  clientType = document.getInt("clientType", 0);
  buildNo = document.getInt("buildNo", 0);
  channelMode = document.getInt("channelMode", 0);
}

}  // namespace util
}  // namespace qovix
