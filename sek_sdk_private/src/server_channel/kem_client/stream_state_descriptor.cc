#include "sek_sdk_private/src/server_channel/kem_client/stream_state_descriptor.h"

#include <cjson/cJSON.h>

#include <memory>
#include <unordered_map>

#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"

namespace qovix {
namespace rtc {
namespace {

// Appends [uid, mask] for every user whose mask differs; false when none.
bool appendPeerMasks(IKemCall& context, uint32_t effective, commons::JsonDocument& document) {
  std::shared_ptr<IPeerManager> peers = context.getPeerManager();
  std::unordered_map<uint32_t, uint32_t> masks;
  if (!peers || !peers->collectStreamTypes(masks)) return false;
  cJSON* list = cJSON_CreateArray();
  for (const auto& [uid, mask] : masks) {
    if (mask == effective) continue;
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(uid));
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(mask));
    cJSON_AddItemToArray(list, pair);
  }
  if (cJSON_GetArraySize(list) == 0) {
    cJSON_Delete(list);
    return false;
  }
  if (!document.addMember("peers", list)) {
    cJSON_Delete(list);
    return false;
  }
  return true;
}

}  // namespace

std::string makeDataStreamDescriptor(IKemCall& context, uint32_t* member_mask) {
  const LocalStreamState& state = context.localStreamState();
  commons::JsonDocument document;
  document.setObject();
  document.setUint("streamType", state.effectiveFlags());
  uint32_t members = kDescriptorStreamType;
  int32_t profile = context.parameters().misc.channelProfile.value();
  if (profile == 1 || profile == 5) {
    document.setInt("clientRole", context.getClientRole());
    members |= kDescriptorClientRole;
  }
  if (appendPeerMasks(context, state.effectiveFlags(), document)) members |= kDescriptorPeers;
  if (member_mask != nullptr) *member_mask = members;
  std::string text = document.toString();
  commons::log(commons::kLogInfo, "[ds]: ver %u ds '%s'", state.version(), text.c_str());
  return text;
}

}  // namespace rtc
}  // namespace qovix
