#include "sek_sdk/src/engine_adapter/base/audio_options.h"

#include <cjson/cJSON.h>

#include <cmath>

#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace rtc {
namespace {

// A JSON number as an int32 field: truncated toward zero through a 64-bit
// integer, keeping its low 32 bits. NaN, infinities and numbers outside the
// 64-bit range are not taken.
bool readJsonField(const cJSON* item, uint32_t json, std::optional<int32_t>* field) {
  if (json & kAudioOptionJsonBool) {
    if (!cJSON_IsBool(item)) return false;
    *field = cJSON_IsTrue(item) ? 1 : 0;
    return true;
  }
  if (!cJSON_IsNumber(item)) return false;
  const double value = item->valuedouble;
  // -2^63 and 2^63 are exact doubles; NaN fails both tests.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return false;
  const int64_t wide = static_cast<int64_t>(value);
  *field = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
  return true;
}

bool readJsonField(const cJSON* item, uint32_t /*json*/, std::optional<bool>* field) {
  if (!cJSON_IsBool(item)) return false;
  *field = cJSON_IsTrue(item) != 0;
  return true;
}

bool readJsonField(const cJSON*, uint32_t, std::optional<float>*) { return false; }

void writeJsonField(commons::JsonDocument* document, const char* key, uint32_t json,
                    const std::optional<int32_t>& field) {
  if (json & kAudioOptionJsonBool) {
    document->setBool(key, *field != 0);
  } else {
    document->setInt(key, *field);
  }
}

void writeJsonField(commons::JsonDocument* document, const char* key, uint32_t /*json*/,
                    const std::optional<bool>& field) {
  document->setBool(key, *field);
}

void writeJsonField(commons::JsonDocument* document, const char* key, uint32_t /*json*/,
                    const std::optional<float>& field) {
  document->setDouble(key, static_cast<double>(*field));
}

}  // namespace

#define QOVIX_MERGE_FIELD(type, name, ...) mergeOptionalField(destination->name, source.name);
#define QOVIX_CHANGED_FIELD(type, name, ...) changedOptionalField(out.name, before.name, now.name);

bool mergeAudioOptions(AudioOptions* destination, const AudioOptions& source) {
  QOVIX_AUDIO_OPTIONS_FIELDS(QOVIX_MERGE_FIELD)
  return true;
}

bool mergeAudioOptionSet(AudioOptionSet* destination, const AudioOptionSet& source) {
  QOVIX_AUDIO_OPTION_SET_FIELDS(QOVIX_MERGE_FIELD)
  return true;
}

AudioOptions audioOptionsChanges(const AudioOptions& before, const AudioOptions& now) {
  AudioOptions out;
  QOVIX_AUDIO_OPTIONS_FIELDS(QOVIX_CHANGED_FIELD)
  return out;
}

AudioOptionSet audioOptionSetChanges(const AudioOptionSet& before, const AudioOptionSet& now) {
  AudioOptionSet out;
  QOVIX_AUDIO_OPTION_SET_FIELDS(QOVIX_CHANGED_FIELD)
  return out;
}

bool operator==(const AudioOptions& a, const AudioOptions& b) {
#define QOVIX_EQUAL_FIELD(type, name, ...) \
  if (a.name != b.name) return false;
  QOVIX_AUDIO_OPTIONS_FIELDS(QOVIX_EQUAL_FIELD)
#undef QOVIX_EQUAL_FIELD
  return true;
}

AudioOptions defaultAudioOptions() {
  AudioOptions options;
  options.adm_mix_option_selected = 0;
  options.adm_input_sample_rate = 0;
  options.adm_output_sample_rate = 0;
  options.adm_stereo_out = false;
  options.adm_force_use_bluetooth_a2dp = 0;
  options.adm_keep_audio_session = false;
  options.adm_audio_source = 7;
  options.acm_bitrate = 48000;
  options.acm_codec = 0;
  options.acm_dtx = false;
  options.acm_plc = false;
  options.acm_complex_level = 0;
  options.neteq_live_min_delay = 0;
  options.webrtc_enable_aec3 = false;
  options.derived_headset_black_list_device = false;
  return options;
}

AudioOptionSet defaultAudioOptionSet() {
  AudioOptionSet set;
  set.echoCancellation = true;
  set.autoGainControl = true;
  set.noiseSuppression = true;
  set.highpassFilter = true;
  set.typingDetection = true;
  set.echoCancellerOption6 = false;
  set.echoCancellerOption7 = false;
  set.transientSuppression = false;
  set.softwareNoiseSuppression = false;
  set.residualEchoDetector = true;
  return set;
}

bool ParseAudioStateJson(  // NOLINT(readability-identifier-naming)
    const commons::JsonDocument& document, AudioOptions* options) {
  if (options == nullptr || !document.isObject()) return false;
  bool taken = false;
#define QOVIX_READ_FIELD(type, name, json)                                            \
  if ((json)&kAudioOptionJsonIn) {                                                    \
    const cJSON* item = document.getItem(#name);                                      \
    if (item != nullptr && readJsonField(item, (json), &options->name)) taken = true; \
  }
  QOVIX_AUDIO_OPTIONS_FIELDS(QOVIX_READ_FIELD)
#undef QOVIX_READ_FIELD
  return taken;
}

std::string renderAudioOptionsJson(const AudioOptions& options) {
  commons::JsonDocument document;
  document.setObject();
#define QOVIX_WRITE_FIELD(type, name, json)                 \
  if (((json)&kAudioOptionJsonOut) && options.name) {       \
    writeJsonField(&document, #name, (json), options.name); \
  }
  QOVIX_AUDIO_OPTIONS_FIELDS(QOVIX_WRITE_FIELD)
#undef QOVIX_WRITE_FIELD
  return document.toString();
}

}  // namespace rtc
}  // namespace qovix
