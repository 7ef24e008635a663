// The call context's handlers of the cloud-proxy, UDP port, cross-channel,
// last-mile probe and video keys, and its playout and report helpers.
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/socket/port_allocator.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/cloud_proxy_config_builder.h"
#include "sek_sdk_private/src/call_engine/cross_channel_manager_interface.h"
#include "sek_sdk_private/src/call_engine/lastmile_probe_interface.h"
#include "sek_sdk_private/src/call_engine/report_event_header.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kTag = "[CALLCTX]";

// Cross-channel start failures, as logged.
constexpr int kCrossChannelNotInCall = 5;
constexpr int kCrossChannelTooManyParams = 2;
constexpr int kCrossChannelBusy = 12;
// A relay names at most six values (source and destination: channel,
// token, uid).
constexpr size_t kMaxCrossChannelParams = 6;

constexpr int32_t kMaxPort = 65535;

}  // namespace

void CallContext::installNetworkParameterObservers() {
  CallParameters::Network& network = parameters_.network;
  network.proxyServer.installObserver(this, [this](ProxyServer& candidate) {
    if (parameters_.network.enableProxy.value())
      replaceCloudProxyConfig(candidate.type, candidate.address, candidate.port);
    return 0;
  });
  network.enableProxy.installObserver(this, [this](const bool& on) {
    if (on) {
      const ProxyServer& server = parameters_.network.proxyServer.value();
      replaceCloudProxyConfig(server.type, server.address, server.port);
      return;
    }
    if (services_.resetProxy) services_.resetProxy();
    proxy_config_.reset();
  });
  network.crossChannelParam.installObserver(
      this, [this](const std::vector<std::string>& params) { onCrossChannelParam(params); });
  network.crossChannelEnabled.installObserver(this, [this](const bool& enabled) {
    commons::log(commons::kLogInfo, "%s: crossChannelEnabled connect %d", kTag, enabled ? 1 : 0);
    ICrossChannelManager* manager = ensureCrossChannelManager();
    commons::log(commons::kLogInfo, "%s: crossChannelEnabled connect stopCrossChannel", kTag);
    // Either value stops the relay: a new one starts through the parameters.
    if (manager != nullptr) manager->stopCrossChannel();
  });
  network.lastmileProbeTest.installObserver(
      this, [this](const commons::JsonDocument& document) { onLastmileProbeTest(document); });
  network.udpPortRange.installObserver(this,
                                       [this](IntPair& range) { return onUdpPortRange(range); });
  network.udpPortList.installObserver(
      this, [this](const std::vector<uint16_t>& ports) { onUdpPortList(ports); });
}

void CallContext::installVideoParameterObservers() {
  CallParameters::Video& video = parameters_.video;
  video.capture.installObserver(this, [this](const bool& on) { videoCaptureSignal.emit(on); });
  video.setRemoteVideoStream.installObserver(
      this, [this](const PeerInt& peer) { remoteVideoStreamSignal.emit(peer.uid, peer.value); });
  video.setRemoteDefaultVideoStreamType.installObserver(this, [this](int32_t& type) {
    if (callState_ != CallState::kIdle) {
      commons::log(commons::kLogWarning,
                   "%s: Failed to SetRemoteDefaultVideoStreamType, since it's not in idle", kTag);
      return errorResult(kErrRefused);
    }
    commons::log(commons::kLogInfo, "%s: API call to SetRemoteDefaultVideoStreamType: %d", kTag,
                 type);
    local_stream_state_.refresh();
    default_stream_type_set_ = true;
    reportApiCall("rtc.api.set_remote_default_video_stream_type");
    return 0;
  });
  video.customProfile.installObserver(
      this, [this](const commons::JsonDocument& document) { onCustomVideoProfile(document); });
  parameters_.audio.options.installObserver(this, [this](const commons::JsonDocument& document) {
    audioOptionsSignal.emit(document);
    reportApiCall("rtc.audio.options");
  });
}

void CallContext::reportApiCall(const char* api) {
  if (api_reports_ && notification_ != nullptr) notification_->onApiCallResult(0, api, nullptr);
}

void CallContext::replaceCloudProxyConfig(int32_t type, const std::string& addresses,
                                          int32_t port) {
  auto config = std::make_unique<commons::CloudProxyConfig>();
  buildCloudProxyConfig(type, addresses, port, parameters_, services_.proxyServers, *config);
  commons::log(commons::kLogInfo, "%s: cloud proxy type %d with %d server(s), port %d", kTag,
               config->type, static_cast<int>(config->servers.size()),
               static_cast<int>(config->port));
  proxy_config_ = std::move(config);
  if (callState_ == CallState::kCall || callState_ == CallState::kEchoTest || lastmile_probe_)
    startProxy();
}

void CallContext::onCrossChannelParam(const std::vector<std::string>& params) {
  commons::log(commons::kLogInfo, "%s: crossChannelParam connect", kTag);
  int error = 0;
  ICrossChannelManager* manager = nullptr;
  if (callState_ != CallState::kCall) {
    error = kCrossChannelNotInCall;
  } else if (params.size() > kMaxCrossChannelParams) {
    error = kCrossChannelTooManyParams;
  } else if ((manager = ensureCrossChannelManager()) == nullptr || !manager->isIdle()) {
    // Without a relay maker no relay can start either: it counts as busy.
    error = kCrossChannelBusy;
  }
  if (error != 0) {
    commons::log(commons::kLogError, "%s: crossChannelParam connect error %d", kTag, error);
    return;
  }
  std::vector<std::string> copy = params;
  commons::log(commons::kLogInfo, "%s: crossChannelParam connect requireWorker ", kTag);
  manager->requireWorker(copy);
}

void CallContext::onLastmileProbeTest(const commons::JsonDocument& document) {
  commons::log(commons::kLogInfo, "%s: LastmileProbeTest doc:%s", kTag,
               document.toString().c_str());
  if (document.getBool("enable", false)) {
    LastmileProbeConfig config;
    config.probeUplink = document.getBool("probeUplink", false);
    config.probeDownlink = document.getBool("probeDownlink", false);
    config.expectedUplinkBitrate = document.getUint("expectedUplinkBitrate", 0);
    config.expectedDownlinkBitrate = document.getUint("expectedDownlinkBitrate", 0);
    if (lastmile_probe_ && callState_ == CallState::kCall) return;
    if (parameters_.network.enableProxy.value()) startProxy();
    // The old probe stops before the new one starts measuring.
    lastmile_probe_.reset();
    if (services_.makeLastmileProbe) lastmile_probe_ = services_.makeLastmileProbe(*this, config);
    return;
  }
  if (!lastmile_probe_) return;
  if (callState_ == CallState::kIdle && services_.resetProxy) services_.resetProxy();
  lastmile_probe_.reset();
}

int CallContext::onUdpPortRange(const IntPair& range) {
  if (range.first <= 0 || range.first >= range.second || range.second > kMaxPort)
    return base::kParameterWrongKind;
  if (callState_ == CallState::kCall || port_allocator_) return base::kParameterWrongKind;
  port_allocator_ = std::make_shared<commons::PortAllocator>(static_cast<uint16_t>(range.first),
                                                             static_cast<uint16_t>(range.second));
  if (services_.setPortAllocator) services_.setPortAllocator(port_allocator_);
  return 0;
}

void CallContext::onUdpPortList(const std::vector<uint16_t>& ports) {
  if (callState_ == CallState::kCall || ports.empty() || port_allocator_) return;
  // Distinct ports in ascending order.
  const std::set<uint16_t> distinct(ports.begin(), ports.end());
  port_allocator_ = std::make_shared<commons::PortListAllocator>(distinct);
  if (services_.setPortAllocator) services_.setPortAllocator(port_allocator_);
}

void CallContext::onCustomVideoProfile(const commons::JsonDocument& document) {
  static const char* const kNames[] = {"width",   "height",     "frameRate",
                                       "bitrate", "minBitrate", "orientationMode"};
  bool complete = true;
  for (size_t i = 0; i < custom_profile_.size(); ++i) {
    custom_profile_[i] = document.getInt(kNames[i], kProfileUnset);
    if (custom_profile_[i] != kProfileUnset) effective_profile_[i] = custom_profile_[i];
    complete = complete && effective_profile_[i] != kProfileUnset;
  }
  if (complete) videoProfileChangedSignal.emit();
}

int CallContext::applyPlayoutConfig(const PlayoutConfig& config) {
  if (media_control_ == nullptr) return errorResult(kErrNotInitialized);
  int result = media_control_->applyPlayoutConfig(config);
  if (result != 0) return result;
  if (config.values[1] > 0 && config.values[2] >= 0) {
    constexpr int32_t kSet = 0;
    counterSignal.emit(std::vector<CounterEntry>{CounterEntry{22, config.values[1], kSet},
                                                 CounterEntry{23, config.values[2], kSet}});
  }
  return 0;
}

bool CallContext::isLocalAudioMuted() const {
  if (callState_ == CallState::kCall && callManager_ != nullptr)
    return callManager_->isLocalAudioOff();
  return parameters_.audio.muteMe.value();
}

bool CallContext::isLocalVideoMuted() const {
  if (callState_ == CallState::kCall && callManager_ != nullptr)
    return callManager_->isLocalVideoOff();
  return parameters_.video.muteMe.value();
}

void CallContext::setBillStatsInfo(const BillStatsInfo& info) {
  if (callState_ == CallState::kCall && callManager_ != nullptr)
    callManager_->setBillStatsInfo(info);
}

int64_t CallContext::tickMs() const {
  return services_.tickMs ? services_.tickMs() : static_cast<int64_t>(commons::tickMs());
}

ReportEventHeader makeReportEventHeader(const CallContext& context) {
  ReportEventHeader header;
  header.context = &context;
  header.sessionId = context.sessionId();
  header.gatewayValue = context.gatewayValue();
  header.channelId = context.channelId();
  header.tickMs = context.tickMs();
  const int32_t profile = context.parameters().misc.channelProfile.value();
  const int32_t role = context.getClientRole();
  header.communication = isCommunicationProfile(profile);
  header.liveBroadcaster = isLiveProfile(profile) && role == kClientRoleBroadcaster;
  header.liveAudience = isLiveProfile(profile) && role == kClientRoleAudience;
  header.switchedToBroadcaster = context.switchedToBroadcaster();
  header.mobile2G = context.getNetworkType() == kNetworkMobile2G;
  return header;
}

}  // namespace rtc
}  // namespace qovix
