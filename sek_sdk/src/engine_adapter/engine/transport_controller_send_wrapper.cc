#include "sek_sdk/src/engine_adapter/engine/transport_controller_send_wrapper.h"

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"

namespace qovix {
namespace rtc {

namespace {

webrtc::BitrateConstraints constraintsOf(const webrtc::Call::Config& config) {
  webrtc::BitrateConstraints constraints;
  constraints.min_bitrate_bps = config.min_bitrate_bps;
  constraints.start_bitrate_bps = config.start_bitrate_bps;
  constraints.max_bitrate_bps = config.max_bitrate_bps;
  return constraints;
}

}  // namespace

TransportControllerSendWrapper::TransportControllerSendWrapper(
    webrtc::Clock* clock, webrtc::RtcEventLog* event_log, webrtc::NetworkControllerFactory* factory,
    const webrtc::Call::Config& config)
    : webrtc::RtpTransportControllerSend(clock != nullptr ? clock : webrtc::RealTimeClock(),
                                         event_log, factory, constraintsOf(config)),
      event_log_(event_log),
      factory_(factory),
      min_bitrate_bps_(config.min_bitrate_bps),
      start_bitrate_bps_(config.start_bitrate_bps),
      max_bitrate_bps_(config.max_bitrate_bps),
      clock_(clock != nullptr ? clock : webrtc::RealTimeClock()) {
  commons::MutexLock lock(&mutex_);
  senders_by_ssrc_.max_load_factor(1.0F);
}

// The controller's queue may call into this object (as its network
// observer) until it is stopped, so it stops before anything is torn down.
TransportControllerSendWrapper::~TransportControllerSendWrapper() {
  Stop();
  std::vector<std::unique_ptr<RtpVideoSenderWrapper>> senders;
  {
    commons::MutexLock lock(&mutex_);
    senders.swap(senders_);
    senders_by_ssrc_.clear();
  }
  for (auto& sender : senders) DestroyVideoSender(sender->takeInner());
}

void TransportControllerSendWrapper::SetNetworkAvailable(bool available) {
  {
    commons::MutexLock lock(&mutex_);
    network_available_ = available;
  }
  webrtc::RtpTransportControllerSend::SetNetworkAvailable(available);
}

bool TransportControllerSendWrapper::CreateStreamVideoSender(
    const webrtc::VideoSenderRequest& request, webrtc::ControlledVideoSender* out) {
  if (out == nullptr) return false;
  RtpVideoSenderWrapper* sender = createVideoSenderWrapper(
      request.ssrcs, request.suspended_ssrcs, request.payload_states, request.rtp, request.rtcp,
      request.send_transport, request.observers, request.event_log);
  if (sender == nullptr) return false;
  out->sender = sender->inner();
  out->images = sender;
  return true;
}

void TransportControllerSendWrapper::DestroyStreamVideoSender(webrtc::RtpVideoSender* sender) {
  if (sender == nullptr) return;
  RtpVideoSenderWrapper* wrapper = nullptr;
  {
    commons::MutexLock lock(&mutex_);
    auto it = std::find_if(
        senders_.begin(), senders_.end(),
        [sender](const std::unique_ptr<RtpVideoSenderWrapper>& s) { return s->inner() == sender; });
    if (it == senders_.end()) return;
    wrapper = it->get();
  }
  destroyVideoSenderWrapper(wrapper);
}

bool TransportControllerSendWrapper::networkAvailable() const {
  commons::MutexLock lock(&mutex_);
  return network_available_;
}

RtpVideoSenderWrapper* TransportControllerSendWrapper::createVideoSenderWrapper(
    const std::vector<uint32_t>& ssrcs, const std::map<uint32_t, webrtc::RtpState>& suspended_ssrcs,
    const std::map<uint32_t, webrtc::RtpPayloadState>& payload_states,
    const webrtc::VideoSendStream::Config::Rtp& rtp_config,
    const webrtc::VideoSendStream::Config::Rtcp& rtcp_config, webrtc::Transport* send_transport,
    const webrtc::RtpSenderObservers& observers, webrtc::RtcEventLog* event_log) {
  if (ssrcs.size() != 1) return nullptr;
  webrtc::RtpVideoSender* inner =
      CreateVideoSender(ssrcs, suspended_ssrcs, payload_states, rtp_config, rtcp_config,
                        send_transport, observers, event_log);
  // A wrapper around nothing would fail every image; the caller gets the
  // engine's refusal instead.
  if (inner == nullptr) return nullptr;
  auto sender = std::make_unique<RtpVideoSenderWrapper>(ssrcs[0], clock_, processStatsCollector());
  sender->setInner(inner);
  RtpVideoSenderWrapper* raw = sender.get();
  commons::MutexLock lock(&mutex_);
  senders_.push_back(std::move(sender));
  senders_by_ssrc_[raw->ssrc()] = raw;
  return raw;
}

void TransportControllerSendWrapper::destroyVideoSenderWrapper(RtpVideoSenderWrapper* sender) {
  std::unique_ptr<RtpVideoSenderWrapper> owned;
  {
    commons::MutexLock lock(&mutex_);
    auto it = std::find_if(
        senders_.begin(), senders_.end(),
        [sender](const std::unique_ptr<RtpVideoSenderWrapper>& s) { return s.get() == sender; });
    if (it == senders_.end()) return;
    owned = std::move(*it);
    senders_.erase(it);
    // A newer sender of the same SSRC keeps its entry.
    auto entry = senders_by_ssrc_.find(owned->ssrc());
    if (entry != senders_by_ssrc_.end() && entry->second == sender) senders_by_ssrc_.erase(entry);
  }
  DestroyVideoSender(owned->takeInner());
}

RtpVideoSenderWrapper* TransportControllerSendWrapper::videoSenderWrapper(uint32_t ssrc) const {
  commons::MutexLock lock(&mutex_);
  auto it = senders_by_ssrc_.find(ssrc);
  return it != senders_by_ssrc_.end() ? it->second : nullptr;
}

size_t TransportControllerSendWrapper::videoSenderWrapperCount() const {
  commons::MutexLock lock(&mutex_);
  return senders_by_ssrc_.size();
}

}  // namespace rtc
}  // namespace qovix
