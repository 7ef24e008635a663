// The engine's JSON views of the audio options and of the audio session,
// and the engine-level keys of a parameter object that act on them.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>
#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/engine_adapter/base/audio_session_configuration.h"
#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/engine/channel_connection.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

// The switch keys and the audio option each one overrides (inverted: a
// switch turned off overrides the processing on, as the scripts read it).
const struct {
  const char* key;
  const char* option;
} kAudioSwitches[] = {
    {"rtc.audio.aec.enable", "apm_override_lua_enable_aec"},
    {"rtc.audio.agc.enable", "apm_override_lua_enable_agc"},
    {"rtc.audio.ans.enable", "apm_override_lua_enable_ns"},
    {"rtc.audio.md.enable", "apm_override_lua_enable_md"},
};

// A decimal integer text ("2", "-1") as an int; false for anything else.
bool decimalInt(const char* text, int* value) {
  if (text == nullptr || text[0] == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long parsed = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// `root` printed formatted into `out`, terminated; -2 when it does not fit.
int writeJson(cJSON* root, char* out, size_t size) {
  char* text = root != nullptr ? cJSON_Print(root) : nullptr;
  cJSON_Delete(root);
  if (text == nullptr) return errorResult(kErrInvalidArgument);
  const size_t length = strlen(text);
  int result = errorResult(kErrInvalidArgument);
  if (length + 1 <= size) {
    memcpy(out, text, length + 1);
    result = 0;
  }
  cJSON_free(text);
  return result;
}

}  // namespace

void RtcEngineImpl::applyEngineParameters(const cJSON* root, bool audio_switches) {
  const cJSON* degradation =
      cJSON_GetObjectItemCaseSensitive(root, "rtc.video.degradation_preference");
  if (degradation != nullptr) {
    int preference = 0;
    // The preference comes as a decimal text (a whole JSON number is taken
    // too); anything else is ignored.
    bool valid = cJSON_IsString(degradation) && decimalInt(degradation->valuestring, &preference);
    if (cJSON_IsNumber(degradation) && degradation->valuedouble >= INT_MIN &&
        degradation->valuedouble <= INT_MAX &&
        degradation->valuedouble == static_cast<int>(degradation->valuedouble)) {
      preference = static_cast<int>(degradation->valuedouble);
      valid = true;
    }
    if (valid) {
      char json[64];
      snprintf(json, sizeof(json), "{\"degradation_preference\": %d}", preference);
      setVideoOptionsJson(json);
    } else {
      commons::log(commons::kLogWarning, "invalid rtc.video.degradation_preference ignored");
    }
  }
  if (!audio_switches) return;
  for (const auto& audio_switch : kAudioSwitches) {
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(root, audio_switch.key);
    if (value == nullptr) continue;
    // Each switch reads its own value; a "false" elsewhere in the text does
    // not turn it off.
    if (!cJSON_IsBool(value)) {
      commons::log(commons::kLogWarning, "%s needs true or false", audio_switch.key);
      continue;
    }
    const std::string option = std::string("{\"") + audio_switch.option +
                               "\":" + (cJSON_IsTrue(value) ? "false" : "true") + "}";
    setAudioOptionParams(option.c_str());
  }
}

int RtcEngineImpl::setAudioOptionParams(const char* params) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (params == nullptr || params[0] == '\0') return errorResult(kErrInvalidArgument);
  commons::JsonDocument document;
  if (!document.parse(params) || !document.isObject()) return errorResult(kErrInvalidArgument);
  AudioOptions options;
  if (!ParseAudioStateJson(document, &options)) return errorResult(kErrInvalidArgument);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection || connection->localUser() == nullptr) return 0;
  // Only the options this system knows go on, rendered from the record.
  const std::string json = renderAudioOptionsJson(options);
  commons::log(commons::kLogInfo, "set audio options params to: %s", json.c_str());
  // The main connection's local user takes them as its application's
  // layer of the audio options.
  connection->setParameters(("{\"rtc.audio.options\":" + json + "}").c_str());
  return 0;
}

int RtcEngineImpl::getAudioOptionParams(char* out, size_t size) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection || connection->localUser() == nullptr) return errorResult(kErrNotInitialized);
  if (out == nullptr || size == 0) return errorResult(kErrInvalidArgument);
  AudioOptions options;
  const int result = connection->getAudioOptions(&options);
  if (result != 0) return result;
  return writeJson(cJSON_Parse(renderAudioOptionsJson(options).c_str()), out, size);
}

int RtcEngineImpl::setAudioSessionParams(const char* params) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (params == nullptr || params[0] == '\0') return errorResult(kErrInvalidArgument);
  cJSON* root = cJSON_Parse(params);
  if (root == nullptr || !cJSON_IsObject(root)) {
    cJSON_Delete(root);
    return errorResult(kErrInvalidArgument);
  }
  AudioSessionConfiguration config;
  auto flag = [root](const char* key, std::optional<bool>* field) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsBool(item)) *field = cJSON_IsTrue(item) != 0;
  };
  auto number = [root](const char* key, double fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsNumber(item) ? item->valuedouble : fallback;
  };
  flag("playbackAndRecord", &config.playbackAndRecord);
  flag("chatMode", &config.chatMode);
  flag("defaultToSpeaker", &config.defaultToSpeaker);
  flag("overrideSpeaker", &config.overrideSpeaker);
  flag("allowMixWithOthers", &config.allowMixWithOthers);
  flag("allowBluetooth", &config.allowBluetooth);
  flag("allowBluetoothA2DP", &config.allowBluetoothA2DP);
  config.sampleRate = number("sampleRate", 48000);
  config.ioBufferDuration = number("ioBufferDuration", 2);
  config.inputNumberOfChannels = static_cast<int32_t>(number("inputNumberOfChannels", 1));
  config.outputNumberOfChannels = static_cast<int32_t>(number("outputNumberOfChannels", 1));
  cJSON_Delete(root);
  base::AudioSessionStore* store = sessionStore();
  if (store == nullptr) return 0;
  commons::log(commons::kLogInfo, "set audio session params to: %s", params);
  return store->setConfiguration(config, true);
}

int RtcEngineImpl::getAudioSessionParams(char* out, size_t size) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (out == nullptr || size == 0) return errorResult(kErrInvalidArgument);
  AudioSessionConfiguration config;
  if (base::AudioSessionStore* store = sessionStore()) {
    const int result = store->getConfiguration(&config);
    if (result != 0) {
      commons::log(commons::kLogWarning, "fail to getAudioSessionConfiguration, return value: %d",
                   result);
    }
  }
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) return errorResult(kErrInvalidArgument);
  cJSON_AddBoolToObject(root, "playbackAndRecord", config.playbackAndRecord.value_or(false));
  cJSON_AddBoolToObject(root, "chatMode", config.chatMode.value_or(false));
  cJSON_AddBoolToObject(root, "defaultToSpeaker", config.defaultToSpeaker.value_or(false));
  cJSON_AddBoolToObject(root, "overrideSpeaker", config.overrideSpeaker.value_or(false));
  cJSON_AddBoolToObject(root, "allowMixWithOthers", config.allowMixWithOthers.value_or(false));
  cJSON_AddBoolToObject(root, "allowBluetooth", config.allowBluetooth.value_or(false));
  cJSON_AddBoolToObject(root, "allowBluetoothA2DP", config.allowBluetoothA2DP.value_or(false));
  cJSON_AddNumberToObject(root, "sampleRate", config.sampleRate.value_or(48000));
  cJSON_AddNumberToObject(root, "ioBufferDuration", config.ioBufferDuration.value_or(2));
  cJSON_AddNumberToObject(root, "inputNumberOfChannels", config.inputNumberOfChannels.value_or(1));
  cJSON_AddNumberToObject(root, "outputNumberOfChannels",
                          config.outputNumberOfChannels.value_or(1));
  return writeJson(root, out, size);
}

}  // namespace rtc
}  // namespace qovix
