#include "sek_sdk_private/src/server_channel/kem_client/kem_command_allow_list.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <cjson/cJSON.h>

#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"

namespace qovix {
namespace rtc {

namespace {

// Sorted, for the binary search.
const char* const kAllowedKeys[] = {
    "rtc.audio.codec",
    "rtc.audio.dtx",
    "rtc.audio.frames_per_packet",
    "rtc.audio.high.quality.mode",
    "rtc.audio.interleaves_per_packet",
    "rtc.audio.network_optimized",
    "rtc.audio_quality_indication",
    "rtc.audio_resend",
    "rtc.cc_private",
    "rtc.cc_type",
    "rtc.connection_lost_period",
    "rtc.connection_timeout_period",
    "rtc.dual_signaling_mode",
    "rtc.enable_two_byte_rtp_extension",
    "rtc.force_unified_communication_mode",
    "rtc.kem_timeout_period",
    "rtc.min_playout_delay",
    "rtc.peer.offline_period",
    "rtc.queue_tolerance",
    "rtc.remote_cc_private",
    "rtc.remote_cc_type",
    "rtc.report_level",
    "rtc.transport_quality_indication",
    "rtc.video.bitrate_limit",
    "rtc.video.degradation_preference",
    "rtc.video.downlink_max_retry_times",
    "rtc.video.prefer_frame_rate",
    "rtc.video.rsfec_min_level",
    "rtc.video.uplink_max_retry_times",
    "rtc.video.web_h264_interop_enable",
    "rtc.video_resend",
};

}  // namespace

bool isServerCommandKeyAllowed(const std::string& key) {
  return std::binary_search(std::begin(kAllowedKeys), std::end(kAllowedKeys), key.c_str(),
                            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

void applyServerCommand(IKemCall& context, int32_t link_index, const std::string& payload) {
  commons::JsonDocument document(payload);
  if (!document.isObject()) {
    commons::log(commons::kLogWarning, "[ch%d] command is not a JSON object, dropped", link_index);
    return;
  }
  // Only keys of the allow-list are applied; values are never logged, as
  // they may hold secrets.
  commons::JsonDocument allowed;
  allowed.setObject();
  std::string names;
  for (cJSON* item = document.root()->child; item != nullptr; item = item->next) {
    if (item->string == nullptr) continue;
    if (!isServerCommandKeyAllowed(item->string)) {
      commons::log(commons::kLogWarning, "[ch%d] command key refused: %s", link_index,
                   item->string);
      continue;
    }
    if (!names.empty()) names += ",";
    names += item->string;
    cJSON_AddItemToObject(allowed.root(), item->string, cJSON_Duplicate(item, 1));
  }
  commons::log(commons::kLogInfo, "[ch%d] command: %s", link_index, names.c_str());
  if (names.empty()) return;
  context.setEngineParameters(allowed, false, true);
}

}  // namespace rtc
}  // namespace qovix
