#include "testing/media_engine_fakes/fake_call_streams.h"

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"

namespace qovix {
namespace testing {

void PacketJournal::addRtp(const webrtc::RtpPacketReceived& packet) {
  rtp_count_.store(rtp_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (!keep_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  rtp_.push_back({packet.Ssrc(), packet.SequenceNumber(), packet.recovered(),
                  packet.arrival_time_ms(), packet.payload_type_frequency(),
                  packet.receive_metadata()});
}

size_t PacketJournal::rtpCount() const { return rtp_count_.load(); }

void PacketJournal::setKeepPackets(bool keep) { keep_ = keep; }

void PacketJournal::addRtcp(const uint8_t* packet, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  rtcp_.emplace_back(packet, packet + length);
}

std::vector<PacketJournal::Rtp> PacketJournal::rtp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rtp_;
}

std::vector<std::vector<uint8_t>> PacketJournal::rtcp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rtcp_;
}

FakeAudioReceiveStream::FakeAudioReceiveStream(const webrtc::AudioReceiveStream::Config& config,
                                               webrtc::RtpStreamReceiverController* controller)
    : config_(config), receiver_(controller->OpenReceiver(config.rtp.remote_ssrc, this)) {}

bool FakeAudioReceiveStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  addRtcp(packet, length);
  return true;
}

FakeVideoReceiveStream::FakeVideoReceiveStream(const webrtc::VideoReceiveStream::Config& config,
                                               webrtc::RtpStreamReceiverController* controller)
    : config_(config) {
  receiver_ = controller->OpenReceiver(config_.rtp.remote_ssrc, this);
  if (config_.rtp.rtx_ssrc != 0) {
    rtx_ = std::make_unique<webrtc::RtxReceiveStream>(
        this, config_.rtp.rtx_associated_payload_types, config_.rtp.remote_ssrc, nullptr);
    rtx_receiver_ = controller->OpenReceiver(config_.rtp.rtx_ssrc, rtx_.get());
  }
}

void FakeVideoReceiveStream::OnRtpPacket(const webrtc::RtpPacketReceived& packet) {
  addRtp(packet);
  for (webrtc::RtpPacketSinkInterface* tap : taps_) tap->OnRtpPacket(packet);
}

bool FakeVideoReceiveStream::AddPacketTap(webrtc::RtpPacketSinkInterface* sink) {
  taps_.push_back(sink);
  return true;
}

void FakeVideoReceiveStream::RemovePacketTap(webrtc::RtpPacketSinkInterface* sink) {
  const auto it = std::find(taps_.begin(), taps_.end(), sink);
  if (it != taps_.end()) taps_.erase(it);
}

bool FakeVideoReceiveStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  addRtcp(packet, length);
  return true;
}

FakeAudioSendStream::FakeAudioSendStream(const webrtc::AudioSendStream::Config& config,
                                         const absl::optional<webrtc::RtpState>& suspended,
                                         webrtc::BitrateAllocator* allocator)
    : suspended_state(suspended), config_(config), allocator_(allocator) {
  webrtc::StreamAllocationConfig allocation;
  allocation.min_bitrate_bps = 6000;
  allocation.max_bitrate_bps = 64000;
  allocation.track_id = "audio_stream_track_id";
  allocator_->AddObserver(this, allocation);
}

FakeAudioSendStream::~FakeAudioSendStream() { allocator_->RemoveObserver(this); }

bool FakeAudioSendStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  addRtcp(packet, length);
  return true;
}

FakeVideoSendStream::FakeVideoSendStream(webrtc::VideoSendStream::Config config,
                                         std::map<uint32_t, webrtc::RtpState> suspended,
                                         std::map<uint32_t, webrtc::RtpPayloadState> payload,
                                         webrtc::BitrateAllocator* allocator, std::string track_id)
    : suspended_states(std::move(suspended)),
      suspended_payload_states(std::move(payload)),
      config_(std::move(config)),
      allocator_(allocator),
      track_id_(std::move(track_id)) {
  webrtc::StreamAllocationConfig allocation;
  allocation.min_bitrate_bps = 30000;
  allocation.max_bitrate_bps = 2000000;
  allocation.enforce_min_bitrate = false;
  allocation.track_id = track_id_;
  allocator_->AddObserver(this, allocation);
}

FakeVideoSendStream::~FakeVideoSendStream() { allocator_->RemoveObserver(this); }

void FakeVideoSendStream::StopPermanentlyAndGetRtpStates(
    std::map<uint32_t, webrtc::RtpState>* rtp_states,
    std::map<uint32_t, webrtc::RtpPayloadState>* payload_states) {
  stopped = true;
  *rtp_states = states;
  *payload_states = this->payload_states;
}

void FakeVideoSendStream::ApplyStreamRate(int32_t value, const uint8_t record[32]) {
  signals.push_back("rate " + std::to_string(value) + " " + std::to_string(record[31]));
}

void FakeVideoSendStream::ForwardSignal(int32_t source, uint16_t identifier, const uint8_t* payload,
                                        size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += " " + std::to_string(payload[i]);
  signals.push_back("signal " + std::to_string(source) + " " + std::to_string(identifier) + bytes);
}

bool FakeVideoSendStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  addRtcp(packet, length);
  return true;
}

FakeFlexfecReceiveStream::FakeFlexfecReceiveStream(const webrtc::FlexfecReceiveConfig& config,
                                                   webrtc::RtpStreamReceiverController* controller,
                                                   webrtc::RecoveredPacketReceiver* recovered)
    : config_(config),
      recovered_(recovered),
      receiver_(controller->OpenReceiver(config.remote_ssrc, this)) {}

void FakeFlexfecReceiveStream::OnRtpPacket(const webrtc::RtpPacketReceived& packet) {
  addRtp(packet);
  if (!recover.empty()) recovered_->OnRecoveredPacket(recover.data(), recover.size());
}

std::unique_ptr<webrtc::CallAudioSendStream> FakeCallStreamFactory::CreateAudioSendStream(
    const webrtc::AudioSendStream::Config& config,
    const absl::optional<webrtc::RtpState>& suspended_state, webrtc::BitrateAllocator* allocator) {
  auto stream = std::make_unique<FakeAudioSendStream>(config, suspended_state, allocator);
  last_audio_send = stream.get();
  return stream;
}

std::unique_ptr<webrtc::CallAudioReceiveStream> FakeCallStreamFactory::CreateAudioReceiveStream(
    const webrtc::AudioReceiveStream::Config& config,
    webrtc::RtpStreamReceiverController* controller) {
  auto stream = std::make_unique<FakeAudioReceiveStream>(config, controller);
  last_audio_receive = stream.get();
  return stream;
}

std::unique_ptr<webrtc::CallVideoSendStream> FakeCallStreamFactory::CreateVideoSendStream(
    webrtc::VideoSendStream::Config config,
    const std::map<uint32_t, webrtc::RtpState>& suspended_states,
    const std::map<uint32_t, webrtc::RtpPayloadState>& suspended_payload_states,
    webrtc::BitrateAllocator* allocator) {
  if (refuse_video) return nullptr;
  auto stream = std::make_unique<FakeVideoSendStream>(std::move(config), suspended_states,
                                                      suspended_payload_states, allocator,
                                                      next_video_track_id);
  last_video_send = stream.get();
  return stream;
}

std::unique_ptr<webrtc::CallVideoReceiveStream> FakeCallStreamFactory::CreateVideoReceiveStream(
    const webrtc::VideoReceiveStream::Config& config,
    webrtc::RtpStreamReceiverController* controller) {
  if (refuse_video) return nullptr;
  auto stream = std::make_unique<FakeVideoReceiveStream>(config, controller);
  stream->setKeepPackets(keep_packets);
  last_video_receive = stream.get();
  return stream;
}

std::unique_ptr<webrtc::CallFlexfecReceiveStream> FakeCallStreamFactory::CreateFlexfecReceiveStream(
    const webrtc::FlexfecReceiveConfig& config, webrtc::RtpStreamReceiverController* controller,
    webrtc::RecoveredPacketReceiver* recovered) {
  auto stream = std::make_unique<FakeFlexfecReceiveStream>(config, controller, recovered);
  last_flexfec = stream.get();
  return stream;
}

void FakeCallTransportController::SetTargetRateObserver(TargetRateObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

void FakeCallTransportController::SetNetworkAvailable(bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.network_available.push_back(available);
}

void FakeCallTransportController::SetSendBitrateLimits(int32_t min_bps, int32_t padding_bps,
                                                       int32_t total_bps) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.limits.push_back({min_bps, padding_bps, total_bps});
}

void FakeCallTransportController::SetPacketFeedbackAvailable(bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.feedback_available.push_back(available);
}

void FakeCallTransportController::HandleSentPacket(int64_t packet_id, int64_t send_time_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.sent_packets.emplace_back(packet_id, send_time_ms);
}

void FakeCallTransportController::NotifySequenceSent(int32_t sequence_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.sequences.push_back(sequence_number);
}

void FakeCallTransportController::OnReceiveBitrateChanged(const std::vector<uint32_t>&,
                                                          uint32_t bitrate_bps) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.remote_estimates.push_back(bitrate_bps);
}

bool FakeCallTransportController::SendTransportFeedback(webrtc::rtcp::TransportFeedback*) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++record_.transport_feedback_packets;
  return true;
}

void FakeCallTransportController::announce(const webrtc::TargetTransferRate& rate) {
  TargetRateObserver* observer = this->observer();
  if (observer != nullptr) observer->HandleTargetRateUpdate(rate);
}

FakeCallTransportController::Record FakeCallTransportController::record() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_;
}

webrtc::CallTransportController::TargetRateObserver* FakeCallTransportController::observer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_;
}

}  // namespace testing
}  // namespace qovix
