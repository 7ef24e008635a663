#include "sek_sdk_private/src/call_types/call_parameter_helper.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

using commons::JsonDocument;

namespace {

constexpr const char* kTag = "[Call_Parameter]";
constexpr int32_t kEncryptionModeSm4 = 4;
constexpr char kDefaultEncryptionMode[] = "aes-128-gcm";
constexpr char kWeakEncryptionMode[] = "sm4-128-ecb";

// A whole decimal uid; false for anything else.
bool parseUid(const char* text, uint32_t& uid) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
  uid = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

int CallParameterHelper::apply(const char* key, JsonDocument value) {
  if (key == nullptr || *key == '\0') return base::kParameterWrongKind;
  if (engine_ == nullptr) return kParameterNoEngine;
  JsonDocument document;
  document.setObject();
  document.setMember(key, value);
  return engine_->setParameters(nullptr, document, /*keepUnmatched=*/false, /*quiet=*/true);
}

int CallParameterHelper::setBool(const char* key, bool value) {
  JsonDocument json;
  json.setBool(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setInt(const char* key, int32_t value) {
  JsonDocument json;
  json.setInt(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setUint(const char* key, uint32_t value) {
  JsonDocument json;
  json.setUint(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setNumber(const char* key, double value) {
  JsonDocument json;
  json.setDouble(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setString(const char* key, const char* value) {
  if (value == nullptr) return base::kParameterWrongKind;
  JsonDocument json;
  json.setString(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setJson(const char* key, const JsonDocument& value) {
  if (!value.isValid()) return base::kParameterWrongKind;
  return apply(key, JsonDocument(value));
}

int CallParameterHelper::setChannelProfile(uint32_t profile) {
  return base::ParameterHelper(this).setInt("rtc.channel_profile", static_cast<int>(profile));
}

int CallParameterHelper::setClientRole(uint32_t role) {
  return base::ParameterHelper(this).setInt("rtc.client_role", static_cast<int>(role));
}

int CallParameterHelper::setClientType(int32_t type) {
  return base::ParameterHelper(this).setInt("rtc.client_type", type);
}

int CallParameterHelper::enableAudio(bool enabled) {
  return base::ParameterHelper(this).setBool("rtc.audio.enabled", enabled);
}

int CallParameterHelper::enableVideo(bool enabled) {
  return base::ParameterHelper(this).setBool("rtc.video.enabled", enabled);
}

int CallParameterHelper::muteLocalAudio(bool mute) {
  return base::ParameterHelper(this).setBool("rtc.audio.mute_me", mute);
}

int CallParameterHelper::muteAllRemoteAudio(bool mute) {
  return base::ParameterHelper(this).setBool("rtc.audio.mute_peers", mute);
}

int CallParameterHelper::pauseAudio(bool paused) {
  return base::ParameterHelper(this).setBool("rtc.audio.paused", paused);
}

int CallParameterHelper::muteLocalVideo(bool mute) {
  return base::ParameterHelper(this).setBool("rtc.video.mute_me", mute);
}

int CallParameterHelper::muteAllRemoteVideo(bool mute) {
  return base::ParameterHelper(this).setBool("rtc.video.mute_peers", mute);
}

int CallParameterHelper::setPeerValue(const char* key, const char* uid, const JsonDocument& value) {
  uint32_t number = 0;
  if (!parseUid(uid, number)) return base::kParameterWrongKind;
  cJSON* pair = cJSON_CreateArray();
  cJSON_AddItemToArray(pair, cJSON_CreateNumber(number));
  cJSON_AddItemToArray(pair, cJSON_Duplicate(value.root(), /*recurse=*/1));
  JsonDocument array;
  array.reset(pair);
  std::string text = array.toString();
  return base::ParameterHelper(this).setArray(key, text.c_str());
}

int CallParameterHelper::muteRemoteAudio(const char* uid, bool mute) {
  JsonDocument value;
  value.setBool(mute);
  return setPeerValue("rtc.audio.mute_peer", uid, value);
}

int CallParameterHelper::muteRemoteVideo(const char* uid, bool mute) {
  JsonDocument value;
  value.setBool(mute);
  return setPeerValue("rtc.video.mute_peer", uid, value);
}

int CallParameterHelper::setRemoteVideoStreamType(const char* uid, int32_t stream_type) {
  JsonDocument value;
  value.setInt(stream_type);
  return setPeerValue("rtc.video.set_remote_video_stream", uid, value);
}

int CallParameterHelper::setRemoteDefaultVideoStreamType(int32_t stream_type) {
  return base::ParameterHelper(this).setInt("rtc.video.set_remote_default_video_stream_type",
                                            stream_type);
}

void CallParameterHelper::setKemList(const char* host, int32_t port) {
  if (host == nullptr) return;
  JsonDocument list;
  list.setArray();
  std::string entry = std::string(host) + ":" + std::to_string(port);
  list.append(entry.c_str());
  base::ParameterHelper(this).setArray("rtc.kem_list", list.toString().c_str());
}

void CallParameterHelper::writeProbe(bool enable, const LastmileProbeConfig& config) {
  JsonDocument probe;
  probe.setObject();
  probe.setBool("enable", enable);
  probe.setBool("probeUplink", config.probeUplink);
  probe.setBool("probeDownlink", config.probeDownlink);
  probe.setUint("expectedUplinkBitrate", config.expectedUplinkBitrate);
  probe.setUint("expectedDownlinkBitrate", config.expectedDownlinkBitrate);
  std::string text = probe.toString();
  commons::log(commons::kLogInfo, "%s: lastmile probe %s", kTag, text.c_str());
  base::ParameterHelper(this).setObject("rtc.lastmile_probe_test", text.c_str());
}

void CallParameterHelper::startLastmileProbeTest(const LastmileProbeConfig& config) {
  commons::log(commons::kLogInfo, "%s: API call to startLastmileProbeTest", kTag);
  writeProbe(true, config);
}

void CallParameterHelper::stopLastmileProbeTest() {
  commons::log(commons::kLogInfo, "%s: API call to stopLastmileProbeTest", kTag);
  writeProbe(false, LastmileProbeConfig());
}

int CallParameterHelper::enableEncryption(bool enabled, const EncryptionConfig& config) {
  if (config.mode != kEncryptionModeSm4) return base::kParameterNotTaken;
  base::ParameterHelper helper(this);
  if (enabled) {
    if (config.key == nullptr || *config.key == '\0') return base::kParameterWrongKind;
    // The application's own choice of the older SM4 form stays; otherwise
    // the call gets its authenticated default. Only the application can have
    // written the mode: servers may not set encryption parameters.
    const std::string mode = currentEncryptionMode();
    if (mode == kWeakEncryptionMode) {
      if (!weak_mode_logged_) {
        weak_mode_logged_ = true;
        commons::log(commons::kLogWarning,
                     "%s: encryption mode %s kept as the application set it; it is weak", kTag,
                     kWeakEncryptionMode);
      }
    } else {
      int result = helper.setString("rtc.encryption.mode", kDefaultEncryptionMode);
      if (result != 0) {
        commons::log(commons::kLogError, "%s: set INTERNAL_KEY_RTC_ENCRYPTION_MODE failed: %d",
                     kTag, result);
        return result;
      }
    }
  }
  return helper.setString("rtc.encryption.master_key", enabled ? config.key : "");
}

std::string CallParameterHelper::currentEncryptionMode() {
  JsonDocument values;
  if (getParameters("[\"rtc.encryption.mode\"]", values) != 0) return std::string();
  return values.getString("rtc.encryption.mode", "");
}

int CallParameterHelper::setParameters(const char* text) {
  if (engine_ == nullptr) return kParameterNoEngine;
  return engine_->routeSet(text);
}

int CallParameterHelper::getParameters(const char* text, JsonDocument& output) {
  if (engine_ == nullptr) return kParameterNoEngine;
  return engine_->routeGet(text, output);
}

}  // namespace rtc
}  // namespace qovix
