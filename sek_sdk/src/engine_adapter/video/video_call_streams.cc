#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"

#include <thread>
#include <utility>

#include "media_engine2/qovix/call/flexfec_receive_stream_impl.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/call/call_stats.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/video_coding/fec_controller.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/video/video_receive_stream_impl.h"
#include "media_engine2/webrtc/video/video_send_stream.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr const char* kTag = "[VCS]";
// Packets the send side keeps for retransmission and the receive side
// asks back (NACK) when the nodes leave it unset: the relay path loses
// packets, and H.264 without them breaks until the next key frame.
constexpr int kNackHistoryMs = 1000;

int cpuCores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

webrtc::DegradationPreference degradationOf(int preference) {
  switch (preference) {
    case 1:
      return webrtc::DegradationPreference::kMaintainFramerate;
    case 2:
      return webrtc::DegradationPreference::kMaintainResolution;
    case 3:
      return webrtc::DegradationPreference::kBalanced;
    default:
      return webrtc::DegradationPreference::kDisabled;
  }
}

// Hands a send stream's packets to the node's transport and tells the call
// of them: the send-side congestion controller pairs the time with the
// peer's transport-wide feedback (told once the transport took the packet)
// or, for a stream whose receivers report its packets by sequence number
// (`sequence_ssrc`, 0 for none), with their back-channel packet maps (told
// just before the packet leaves). Any thread.
class SentNoteTransport final : public webrtc::Transport {
 public:
  SentNoteTransport(webrtc::Transport* out, webrtc::Call* call, webrtc::SendDelayStats* delays,
                    uint32_t sequence_ssrc)
      : out_(out), call_(call), delays_(delays), sequence_ssrc_(sequence_ssrc) {}
  bool SendRtp(const webrtc::RtpPacketToSend& packet,
               const webrtc::PacketOptions& options) override {
    // Noted before it leaves: on a short path the receiver's map of this
    // packet can reach the controller before a note made after the send,
    // and the controller would time it against an older packet.
    if (sequence_ssrc_ != 0 && call_ != nullptr && packet.Ssrc() == sequence_ssrc_) {
      noteSequence(packet.SequenceNumber());
    }
    if (!out_->SendRtp(packet, options)) return false;
    if (options.packet_id >= 0) {
      if (delays_ != nullptr) {
        delays_->OnPacketLeftSocket(options.packet_id,
                                    webrtc::RealTimeClock()->TimeInMilliseconds());
      }
      if (call_ != nullptr) call_->NotifyPacketSent(options.packet_id);
    }
    return true;
  }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    return out_->SendRtcp(data, length);
  }

 private:
  // Numbered as the receivers unwrap them (the raw number in the low 16
  // bits); a packet sent again is not new.
  void noteSequence(uint16_t sequence) {
    int64_t newest = 0;
    {
      commons::MutexLock lock(&mutex_);
      if (has_sequence_) {
        const auto delta =
            static_cast<int16_t>(static_cast<uint16_t>(sequence - (newest_sequence_ & 0xFFFF)));
        if (delta <= 0) return;
        newest_sequence_ += delta;
      } else {
        has_sequence_ = true;
        newest_sequence_ = sequence;
      }
      newest = newest_sequence_;
    }
    call_->NotifySequenceSent(static_cast<int32_t>(static_cast<uint32_t>(newest)));
  }

  webrtc::Transport* const out_;
  webrtc::Call* const call_;
  webrtc::SendDelayStats* const delays_;
  const uint32_t sequence_ssrc_;
  commons::Mutex mutex_;
  bool has_sequence_ GUARDED_BY(mutex_) = false;
  int64_t newest_sequence_ GUARDED_BY(mutex_) = 0;
};

// A real send stream as the call sees it.
class CallSendStream final : public webrtc::CallVideoSendStream {
 public:
  CallSendStream(std::unique_ptr<SentNoteTransport> transport,
                 std::unique_ptr<webrtc::internal::VideoSendStream> stream,
                 webrtc::VideoSendStream::Config config)
      : transport_(std::move(transport)), stream_(std::move(stream)), config_(std::move(config)) {}
  const webrtc::VideoSendStream::Config& config() const override { return config_; }
  void Stop() override { stream_->Stop(); }
  void StopPermanentlyAndGetRtpStates(
      std::map<uint32_t, webrtc::RtpState>* rtp_states,
      std::map<uint32_t, webrtc::RtpPayloadState>* payload_states) override {
    stream_->StopAndCollectRtpStates(rtp_states, payload_states);
  }
  void SetTransportOverhead(int overhead_bytes) override {
    if (overhead_bytes >= 0) {
      stream_->ApplyTransportOverhead(static_cast<size_t>(overhead_bytes));
    }
  }
  // The encoder's target: what the connection's network observers hear as
  // the rate the network allows the video encoder.
  uint32_t RateObserverStatistic() const override {
    const int target_bps = stream_->TargetMediaBitrateBps();
    return target_bps > 0 ? static_cast<uint32_t>(target_bps) : 0;
  }
  std::string track_id() const override { return config_.track_id; }
  // Only the major stream's bandwidth guard acts on these.
  void ApplyStreamRate(int32_t value, const uint8_t record[32]) override {
    if (record == nullptr) return;
    stream_->OnBandwidthFeedback(static_cast<uint32_t>(value),
                                 webrtc::BandwidthFeedbackRecord::FromBytes(record));
  }
  // A receiver's decode feedback, for the stream encoder's reference choice.
  void ForwardSignal(int32_t source, uint16_t identifier, const uint8_t* payload,
                     size_t size) override {
    if (payload == nullptr && size != 0) return;
    stream_->OnFrameFeedback(static_cast<uint32_t>(source), identifier, payload, size);
  }
  bool DeliverRtcp(const uint8_t* packet, size_t length) override {
    return stream_->DeliverRtcp(packet, length);
  }
  webrtc::internal::VideoSendStream* stream() { return stream_.get(); }

 private:
  // Outlives the stream that sends through it.
  const std::unique_ptr<SentNoteTransport> transport_;
  const std::unique_ptr<webrtc::internal::VideoSendStream> stream_;
  const webrtc::VideoSendStream::Config config_;
};

// A real receive stream as the call sees it (it opens its own receivers on
// the call's controller).
class CallReceiveStream final : public webrtc::CallVideoReceiveStream {
 public:
  explicit CallReceiveStream(std::unique_ptr<webrtc::internal::VideoReceiveStream> stream)
      : stream_(std::move(stream)) {}
  const webrtc::VideoReceiveStream::Config& config() const override { return stream_->config(); }
  // Lip sync with the audio stream of the same sync group: the stream's
  // synchroniser moves both playout delays once a second.
  void SetSyncPartner(webrtc::CallAudioReceiveStream* audio_stream) override {
    stream_->AttachAudioSync(audio_stream != nullptr ? audio_stream->sync_source() : nullptr);
  }
  void SignalNetworkState(webrtc::NetworkState state) override {
    stream_->SignalNetworkState(static_cast<int>(state));
  }
  bool DeliverRtcp(const uint8_t* packet, size_t length) override {
    return stream_->DeliverRtcp(packet, length);
  }
  // The call changes taps only while no packet is routed (it holds its
  // delivery lock), so the stream's tap list needs no lock of its own.
  bool AddPacketTap(webrtc::RtpPacketSinkInterface* sink) override {
    stream_->AddPacketTap(sink);
    return true;
  }
  void RemovePacketTap(webrtc::RtpPacketSinkInterface* sink) override {
    stream_->RemovePacketTap(sink);
  }
  void RestartFromKeyFrame() override { stream_->RestartFromKeyFrame(); }
  webrtc::internal::VideoReceiveStream* stream() { return stream_.get(); }

 private:
  const std::unique_ptr<webrtc::internal::VideoReceiveStream> stream_;
};

}  // namespace

VideoCallStreamFactory::VideoCallStreamFactory()
    : send_delays_(webrtc::RealTimeClock()),
      worker_queue_(std::make_unique<::rtc::TaskQueue>("VideoStreamWorker")) {}

VideoCallStreamFactory::~VideoCallStreamFactory() = default;

void VideoCallStreamFactory::bind(webrtc::Call* call) {
  commons::MutexLock lock(&mutex_);
  call_ = call;
  process_thread_ = call != nullptr ? call->module_process_thread() : nullptr;
  call_stats_ = call != nullptr ? call->call_stats() : nullptr;
  transport_ = call != nullptr ? dynamic_cast<webrtc::RtpTransportControllerSendInterface*>(
                                     call->GetSendTransportController())
                               : nullptr;
  event_log_ = call != nullptr ? call->event_log() : nullptr;
}

void VideoCallStreamFactory::setNextEncoderConfig(const webrtc::VideoEncoderConfig& config) {
  commons::MutexLock lock(&mutex_);
  next_encoder_config_ = config;
}

std::unique_ptr<webrtc::CallAudioSendStream> VideoCallStreamFactory::CreateAudioSendStream(
    const webrtc::AudioSendStream::Config& config,
    const absl::optional<webrtc::RtpState>& suspended_state, webrtc::BitrateAllocator* allocator) {
  (void)config;
  (void)suspended_state;
  (void)allocator;
  return nullptr;
}

std::unique_ptr<webrtc::CallAudioReceiveStream> VideoCallStreamFactory::CreateAudioReceiveStream(
    const webrtc::AudioReceiveStream::Config& config,
    webrtc::RtpStreamReceiverController* controller) {
  (void)config;
  (void)controller;
  return nullptr;
}

std::unique_ptr<webrtc::CallVideoSendStream> VideoCallStreamFactory::CreateVideoSendStream(
    webrtc::VideoSendStream::Config config,
    const std::map<uint32_t, webrtc::RtpState>& suspended_states,
    const std::map<uint32_t, webrtc::RtpPayloadState>& suspended_payload_states,
    webrtc::BitrateAllocator* allocator) {
  webrtc::Call* call = nullptr;
  webrtc::ProcessThread* process_thread = nullptr;
  webrtc::CallStats* call_stats = nullptr;
  webrtc::RtpTransportControllerSendInterface* transport = nullptr;
  webrtc::RtcEventLog* event_log = nullptr;
  webrtc::VideoEncoderConfig encoder_config;
  {
    commons::MutexLock lock(&mutex_);
    call = call_;
    process_thread = process_thread_;
    call_stats = call_stats_;
    transport = transport_;
    event_log = event_log_;
    encoder_config = next_encoder_config_;
  }
  if (transport == nullptr) {
    commons::log(commons::kLogWarning, "%s: no transport controller for a video send stream", kTag);
    return nullptr;
  }
  // The controller's own queue when it has one: target rates reach the
  // stream there, so its rate state and its configuration work share one
  // thread.
  ::rtc::TaskQueue* worker = transport->GetWorkerQueue();
  if (worker == nullptr) worker = worker_queue_.get();
  webrtc::VideoSendStream::Config kept = config.Copy();
  send_delays_.RegisterSsrcs(config);
  std::unique_ptr<SentNoteTransport> sent_notes;
  if (config.send_transport != nullptr) {
    const uint32_t sequence_ssrc =
        config.rtp.sequence_feedback && !config.rtp.ssrcs.empty() ? config.rtp.ssrcs.front() : 0;
    sent_notes = std::make_unique<SentNoteTransport>(config.send_transport, call, &send_delays_,
                                                     sequence_ssrc);
    config.send_transport = sent_notes.get();
  }
  // Each stream gets its own default FEC controller: without one no
  // protection request ever reaches the RTP sender, and the frame FEC the
  // stream is configured with never sends a parity packet however lossy
  // the link.
  auto stream = std::make_unique<webrtc::internal::VideoSendStream>(
      cpuCores(), process_thread, worker, transport, allocator, event_log, std::move(config),
      std::move(encoder_config), suspended_states, suspended_payload_states,
      webrtc::CreateDefaultFecController(webrtc::RealTimeClock()), nullptr, call_stats,
      &send_delays_);
  if (!stream->ok()) {
    commons::log(commons::kLogWarning, "%s: the video send stream refused its configuration", kTag);
    return nullptr;
  }
  return std::make_unique<CallSendStream>(std::move(sent_notes), std::move(stream),
                                          std::move(kept));
}

std::unique_ptr<webrtc::CallVideoReceiveStream> VideoCallStreamFactory::CreateVideoReceiveStream(
    const webrtc::VideoReceiveStream::Config& config,
    webrtc::RtpStreamReceiverController* controller) {
  webrtc::ProcessThread* process_thread = nullptr;
  webrtc::CallStats* call_stats = nullptr;
  webrtc::PacketRouter* router = nullptr;
  {
    commons::MutexLock lock(&mutex_);
    process_thread = process_thread_;
    call_stats = call_stats_;
    router = transport_ != nullptr ? transport_->packet_router() : nullptr;
  }
  return std::make_unique<CallReceiveStream>(std::make_unique<webrtc::internal::VideoReceiveStream>(
      controller, cpuCores(), router, config, process_thread, call_stats));
}

std::unique_ptr<webrtc::CallFlexfecReceiveStream>
VideoCallStreamFactory::CreateFlexfecReceiveStream(const webrtc::FlexfecReceiveConfig& config,
                                                   webrtc::RtpStreamReceiverController* controller,
                                                   webrtc::RecoveredPacketReceiver* recovered) {
  webrtc::ProcessThread* process_thread = nullptr;
  {
    commons::MutexLock lock(&mutex_);
    process_thread = process_thread_;
  }
  // Receiver reports of the FEC stream carry no round-trip time here.
  return std::make_unique<webrtc::FlexfecReceiveStreamImpl>(controller, config, recovered, nullptr,
                                                            process_thread);
}

// The node's view of a send stream the call owns.
class CallVideoStreamBuilder::SendFace : public IEngineVideoSendStream {
 public:
  SendFace(webrtc::CallVideoSendStream* call_stream, webrtc::internal::VideoSendStream* stream)
      : call_stream_(call_stream), stream_(stream) {}
  void start() override { stream_->Start(); }
  void setSource(webrtc::VideoFrameSource* source, int degradation_preference) override {
    stream_->AttachSource(source, degradationOf(degradation_preference));
  }
  void reconfigureEncoder(const webrtc::VideoEncoderConfig& config) override {
    stream_->ReconfigureEncoder(config);
  }
  webrtc::VideoSendStream::Stats getStats() override { return stream_->GetStats(); }
  void setConnectionSwitch(bool flag) override { (void)flag; }
  void sendKeyFrame() override {
    if (webrtc::VideoStreamEncoder* encoder = stream_->video_stream_encoder()) {
      encoder->SendKeyFrame();
    }
  }
  webrtc::CallVideoSendStream* callStream() const { return call_stream_; }
  webrtc::internal::VideoSendStream* engineStream() const { return stream_; }

 private:
  webrtc::CallVideoSendStream* const call_stream_;
  webrtc::internal::VideoSendStream* const stream_;
};

class CallVideoStreamBuilder::ReceiveFace : public IEngineVideoReceiveStream {
 public:
  ReceiveFace(webrtc::Call* call, webrtc::CallVideoReceiveStream* call_stream,
              webrtc::internal::VideoReceiveStream* stream)
      : call_(call), call_stream_(call_stream), stream_(stream) {}
  void start() override { stream_->Start(); }
  webrtc::VideoReceiveStream::Stats getStats() override { return stream_->GetStats(); }
  // Through the call, which changes taps only while no packet is routed.
  bool addPacketTap(webrtc::RtpPacketSinkInterface* sink) override {
    return call_->AddVideoPacketTap(call_stream_, sink);
  }
  void removePacketTap(webrtc::RtpPacketSinkInterface* sink) override {
    call_->RemoveVideoPacketTap(call_stream_, sink);
  }
  // Through the call too: no packet reaches the stream meanwhile.
  void restartFromKeyFrame() override { call_->RestartVideoReceiveStream(call_stream_); }
  webrtc::CallVideoReceiveStream* callStream() const { return call_stream_; }
  webrtc::internal::VideoReceiveStream* engineStream() const { return stream_; }

 private:
  webrtc::Call* const call_;
  webrtc::CallVideoReceiveStream* const call_stream_;
  webrtc::internal::VideoReceiveStream* const stream_;
};

CallVideoStreamBuilder::CallVideoStreamBuilder(std::shared_ptr<webrtc::Call> call,
                                               std::shared_ptr<VideoCallStreamFactory> streams,
                                               bool nack)
    : call_(std::move(call)),
      streams_(std::move(streams)),
      nack_(nack),
      receiver_(std::make_shared<CallPacketEntry>(call_ != nullptr ? call_->Receiver() : nullptr)) {
}

CallVideoStreamBuilder::~CallVideoStreamBuilder() {
  std::map<IEngineVideoSendStream*, std::unique_ptr<SendFace>> sends;
  std::map<IEngineVideoReceiveStream*, std::unique_ptr<ReceiveFace>> receives;
  {
    commons::MutexLock lock(&mutex_);
    sends.swap(sends_);
    receives.swap(receives_);
  }
  // Streams a node never handed back go with the builder, after they left
  // the statistics registry (a node whose builder went first cannot take
  // them out itself).
  std::shared_ptr<IVideoNodeStatsRegistry> registry = videoNodeStatsRegistry();
  for (auto& entry : sends) {
    if (registry != nullptr) registry->unregisterSendStream(entry.first);
    call_->DestroyVideoSendStream(entry.second->callStream());
  }
  for (auto& entry : receives) {
    if (registry != nullptr) registry->unregisterReceiveStream(entry.first);
    call_->DestroyVideoReceiveStream(entry.second->callStream());
  }
}

webrtc::VideoSendStream* CallVideoStreamBuilder::engineStreamOf(IEngineVideoSendStream* face) {
  auto* ours = dynamic_cast<SendFace*>(face);
  return ours != nullptr ? ours->engineStream() : nullptr;
}

webrtc::VideoReceiveStream* CallVideoStreamBuilder::engineStreamOf(
    IEngineVideoReceiveStream* face) {
  auto* ours = dynamic_cast<ReceiveFace*>(face);
  return ours != nullptr ? ours->engineStream() : nullptr;
}

IEngineVideoSendStream* CallVideoStreamBuilder::createVideoSendStream(
    const webrtc::VideoSendStream::Config& config, const webrtc::VideoEncoderConfig& encoder_config,
    const VideoStreamFlags& flags) {
  (void)flags;
  if (config.encoder_settings.encoder_factory == nullptr || config.rtp.ssrcs.empty())
    return nullptr;
  commons::MutexLock lock(&mutex_);
  // The factory takes the encoder configuration for the stream the call
  // asks it for next; the lock keeps another stream from slipping between.
  streams_->setNextEncoderConfig(encoder_config);
  webrtc::VideoSendStream::Config copy = config.Copy();
  copy.rtp.nack.rtp_history_ms = nackHistoryMs(copy.rtp.nack.rtp_history_ms);
  webrtc::CallVideoSendStream* call_stream = call_->CreateVideoSendStream(std::move(copy));
  if (call_stream == nullptr) return nullptr;
  // Only this factory's streams can be driven here.
  auto* ours = dynamic_cast<CallSendStream*>(call_stream);
  if (ours == nullptr) {
    call_->DestroyVideoSendStream(call_stream);
    return nullptr;
  }
  auto face = std::make_unique<SendFace>(call_stream, ours->stream());
  IEngineVideoSendStream* raw = face.get();
  sends_.emplace(raw, std::move(face));
  return raw;
}

int CallVideoStreamBuilder::nackHistoryMs(int configured) const {
  if (!nack_) return 0;
  return configured != 0 ? configured : kNackHistoryMs;
}

void CallVideoStreamBuilder::destroyVideoSendStream(IEngineVideoSendStream* stream) {
  std::unique_ptr<SendFace> face;
  {
    commons::MutexLock lock(&mutex_);
    auto it = sends_.find(stream);
    if (it == sends_.end()) return;
    face = std::move(it->second);
    sends_.erase(it);
  }
  call_->DestroyVideoSendStream(face->callStream());
}

IEngineVideoReceiveStream* CallVideoStreamBuilder::createVideoReceiveStream(
    const webrtc::VideoReceiveStream::Config& config, const VideoStreamFlags& flags) {
  (void)flags;
  for (const auto& decoder : config.decoders) {
    // The receive stream refuses (fatally) a configuration without them.
    if (decoder.decoder == nullptr) return nullptr;
  }
  if (config.renderer == nullptr || config.rtp.remote_ssrc == 0) return nullptr;
  webrtc::VideoReceiveStream::Config copy = config;
  copy.rtp.nack.rtp_history_ms = nackHistoryMs(copy.rtp.nack.rtp_history_ms);
  webrtc::CallVideoReceiveStream* call_stream = call_->CreateVideoReceiveStream(copy);
  if (call_stream == nullptr) return nullptr;
  auto* ours = dynamic_cast<CallReceiveStream*>(call_stream);
  if (ours == nullptr) {
    call_->DestroyVideoReceiveStream(call_stream);
    return nullptr;
  }
  auto face = std::make_unique<ReceiveFace>(call_.get(), call_stream, ours->stream());
  IEngineVideoReceiveStream* raw = face.get();
  commons::MutexLock lock(&mutex_);
  receives_.emplace(raw, std::move(face));
  return raw;
}

void CallVideoStreamBuilder::destroyVideoReceiveStream(IEngineVideoReceiveStream* stream) {
  std::unique_ptr<ReceiveFace> face;
  {
    commons::MutexLock lock(&mutex_);
    auto it = receives_.find(stream);
    if (it == receives_.end()) return;
    face = std::move(it->second);
    receives_.erase(it);
  }
  call_->DestroyVideoReceiveStream(face->callStream());
}

void CallVideoStreamBuilder::deliverSenderFeedback(uint32_t ssrc, uint32_t uid, uint16_t identifier,
                                                   const std::string& data) {
  call_->ForwardVideoStreamSignal(ssrc, static_cast<int32_t>(uid), identifier,
                                  reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void CallVideoStreamBuilder::applyStreamRate(uint32_t ssrc, uint32_t uid,
                                             const webrtc::BandwidthFeedbackRecord& record) {
  uint8_t bytes[webrtc::BandwidthFeedbackRecord::kBytes];
  record.ToBytes(bytes);
  call_->ApplyVideoStreamRate(ssrc, static_cast<int32_t>(uid), bytes);
}

bool CallVideoStreamBuilder::deliverRtcp(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return false;
  return call_->Receiver()->DeliverIncomingPacket(webrtc::MediaKind::kVideo, data, length, -1,
                                                  webrtc::PacketSideInfo()) ==
         webrtc::DeliveryResult::kDelivered;
}

}  // namespace rtc
}  // namespace qovix
