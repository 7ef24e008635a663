#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_transport_login.h"

#include <cstdio>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/stream_state_descriptor.h"

namespace qovix {
namespace rtc {
namespace {

bool isGlobalUnicastIpv6(const std::string& text) {
  if (text.empty()) return false;
  commons::SocketAddress address = commons::makeSocketAddress(text, 0);
  if (!address.isIpv6()) return false;
  const uint8_t first = address.ipv6().sin6_addr.s6_addr[0];
  return first >= 0x20 && first <= 0x3F;
}

std::string localAddressText(const KemLoginEnvironment& env, int32_t network) {
  if (commons::isPublicIpv4Address(env.ipv4, env.ipv4Gateway)) return env.ipv4;
  if (isGlobalUnicastIpv6(env.ipv6) && (network == kNetworkLan || network == kNetworkWifi) &&
      (env.ipv4.empty() || !env.ipv6Gateway.empty())) {
    return env.ipv6;
  }
  return env.ipv4;
}

}  // namespace

TransportLoginInputs transportLoginInputs(IKemCall& context) {
  TransportLoginInputs in;
  const CallParameters& params = context.parameters();
  in.loginStrategy = context.loginStrategy();
  in.cid = context.channelId();
  in.uid = context.getLocalUid();
  in.networkType = context.getNetworkType();
  in.sessionId = context.sessionId();
  in.channelName = context.channelName();
  in.joinInfo = context.info();
  in.token = context.key();
  in.userAccount = context.getLocalUserAccount();
  in.echoTest = context.callState() == CallState::kEchoTest;
  in.echoTestIntervalS = params.network.echoTestInterval.value();
  in.clientType = params.misc.clientType.value();
  in.bitrateLimit = params.video.bitrateLimit.value();
  in.channelProfile = params.misc.channelProfile.value();
  in.clientRole = params.misc.clientRole.value();
  in.dualStreamMode = params.misc.dualStreamMode.value();
  LocalStreamState& streams = context.localStreamState();
  in.streamFlags = streams.effectiveFlags();
  in.streamVersion = streams.version();
  uint32_t members = 0;
  (void)makeDataStreamDescriptor(context, &members);
  in.descriptorHasPeers = (members & kDescriptorPeers) != 0;
  in.hasCapabilityManager = context.getCapabilityManager() != nullptr;
  return in;
}

int fillTransportLogin(const TransportLoginInputs& in, const KemLoginEnvironment& env,
                       const std::string& ticket, KemLoginRequest* out, uint32_t* detail_size) {
  if (in.loginStrategy != kLoginSingle && in.loginStrategy != kLoginParallel) {
    return kTransportLoginNotAllowed;
  }
  out->cid = in.cid;
  out->uid = in.uid;
  out->protocolVersion = 11;
  out->time = commons::nowMs();
  out->ticket = ticket;
  KemDetails& detail = out->details;
  detail.clear();
  detail[1] = env.sdkVersion;
  if (in.networkType != kNetworkUnknown) detail[2] = kemNetworkTypeName(in.networkType);
  if (!env.device.empty()) {
    detail[3] = env.device.size() > 63 ? env.device.substr(0, 64) : env.device;
  }
  const std::string address = localAddressText(env, in.networkType);
  if (!address.empty()) detail[4] = address;
  detail[5] = in.sessionId;
  if (in.bitrateLimit > 0) {
    char json[48];
    snprintf(json, sizeof(json), "{\"bitrateLimit\":%d}", in.bitrateLimit);
    detail[10] = json;
  }
  detail[13] = "1";
  detail[11] = std::to_string(in.streamFlags);
  if (in.channelProfile == 0 || in.channelProfile == 2) {
    detail[12] = "0";
  } else if ((in.channelProfile == 1 || in.channelProfile == 5) &&
             (in.clientRole == 1 || in.clientRole == 2)) {
    detail[12] = std::to_string(in.clientRole + (in.dualStreamMode ? 2 : 0));
  }
  detail[14] = in.channelName;
  if (!in.joinInfo.empty()) detail[15] = in.joinInfo;
  if (!env.gatewayText.empty()) detail[16] = env.gatewayText;
  detail[18] = std::to_string(in.streamVersion);
  detail[29] = "23";
  if (!env.dataStreamDescriptor.empty() && in.descriptorHasPeers) {
    detail[19] = env.dataStreamDescriptor;
  }
  if (!in.userAccount.empty()) detail[20] = in.userAccount;
  if (!in.token.empty()) detail[21] = in.token;
  detail[24] = std::to_string(in.clientType < 0 ? 0 : in.clientType);
  if (in.echoTest) detail[28] = std::to_string(static_cast<int64_t>(in.echoTestIntervalS) * 1000);

  uint32_t size = 2;
  for (const auto& entry : detail) size += 6 + static_cast<uint32_t>(entry.second.size());
  size &= 0xFFFF;
  if (in.hasCapabilityManager &&
      size + env.capabilityText.size() + ticket.size() <= kTransportLoginCapabilityLimit) {
    detail[kTransportLoginCapabilityKey] = env.capabilityText;
    size += static_cast<uint32_t>(env.capabilityText.size());
  }
  if (detail_size != nullptr) *detail_size = size;
  return 0;
}

int packTransportLogin(KemLoginRequest* request, std::vector<uint8_t>* out) {
  out->clear();
  for (int round = 0; round < 2; ++round) {
    commons::Packer packer;
    if (request->pack(packer) == 0 && packer.length() <= kTransportLoginMaxBytes) {
      out->assign(packer.data(), packer.data() + packer.length());
      return 0;
    }
    // Only the capability entry may be given up for size.
    if (request->details.erase(kTransportLoginCapabilityKey) == 0) break;
  }
  return kTransportLoginTooLarge;
}

}  // namespace rtc
}  // namespace qovix
