#include "sek_sdk/src/main/core/audio/audio_remote_track.h"

#include "sek_sdk/src/main/core/audio/audio_local_track.h"
#include "sek_sdk/src/main/core/audio/audio_track_support.h"
#include "sek_sdk/src/main/core/media_packet_observer_wrapper.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

namespace {
constexpr int kReasonDecodingPeer = 4;
constexpr int kReasonDecoding = 6;

// The unsupported operations log at most this often, so an application
// polling them cannot flood the log.
bool logAllowed(std::atomic<uint64_t>* last_ms) {
  const uint64_t now = commons::tickMs();
  uint64_t last = last_ms->load();
  if (last != 0 && now - last < 1000) return false;
  return last_ms->compare_exchange_strong(last, now == 0 ? 1 : now);
}
std::atomic<uint64_t> g_filter_log_ms{0};
}  // namespace

// Hands the receive stream's packets to the observer wrapper.
class RemoteAudioTrackImpl::PacketForwarder : public IReceivedPacketObserver {
 public:
  explicit PacketForwarder(MediaPacketObserverWrapper* wrapper) : wrapper_(wrapper) {}
  void onReceivedPacket(const uint8_t* packet, size_t length, uint8_t kind) override {
    wrapper_->onMediaPacket(packet, length, kind);
  }

 private:
  MediaPacketObserverWrapper* const wrapper_;
};

RemoteAudioTrackImpl::RemoteAudioTrackImpl(std::shared_ptr<IAudioProcessorNode> processor,
                                           bool remote_peer_flag)
    : remote_peer_flag_(remote_peer_flag) {
  runOnMajorWorker([this, &processor] {
    processor_ = std::move(processor);
    if (!processor_) {
      commons::log(commons::kLogWarning, "%s: no audio processor available", kTag);
    }
    std::shared_ptr<commons::BaseWorker> worker;
    if (commons::UtilitiesContext* context = commons::utilitiesContext()) {
      worker = context->threadPool->getOrCreateWorker(kWorkerName, 0);
    }
    packet_observer_.reset(new MediaPacketObserverWrapper(worker));
    forwarder_.reset(new PacketForwarder(packet_observer_.get()));
    return 0;
  });
}

RemoteAudioTrackImpl::~RemoteAudioTrackImpl() {
  runOnMajorWorker([this] {
    forwarder_.reset();
    packet_observer_.reset();
    if (!processor_) {
      commons::log(commons::kLogWarning, "%s: no audio processor available", kTag);
    }
    processor_.reset();
    return 0;
  });
}

int RemoteAudioTrackImpl::adjustPlayoutVolume(int volume) {
  QOVIX_API_TRACE(this, "volume: %d", volume);
  return errorResult(kErrNotSupported);
}

int RemoteAudioTrackImpl::getPlayoutVolume(int* volume) {
  if (volume == nullptr) {
    QOVIX_API_TRACE(this, "volume: nullptr");
    commons::log(commons::kLogError,
                 "%s: input volume ptr is nullptr when trying to get playout volume", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "volume: %p", static_cast<void*>(volume));
  return runOnMajorWorker([this, volume] {
    if (stream_.load() == nullptr) return errorResult(kErrInvalidState);
    int32_t level = last_audio_level_;
    *volume = level < 0 ? 0 : (level > 32767 ? 255 : level >> 7);
    return 0;
  });
}

bool RemoteAudioTrackImpl::addAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) {
  if (!filter) {
    QOVIX_API_TRACE(this, "filter: nullptr");
    if (logAllowed(&g_filter_log_ms)) {
      commons::log(commons::kLogError, "%s: to be added audio filter is nullptr.", kTag);
    }
    return false;
  }
  QOVIX_API_TRACE(this, "filter: %p, position: %d", static_cast<void*>(filter.get()), position);
  return false;
}

bool RemoteAudioTrackImpl::removeAudioFilter(const qovix_refptr<IAudioFilter>& filter,
                                             int position) {
  if (!filter) {
    QOVIX_API_TRACE(this, "filter: nullptr");
    if (logAllowed(&g_filter_log_ms)) {
      commons::log(commons::kLogWarning, "%s: to be removed audio filter is nullptr", kTag);
    }
    return false;
  }
  QOVIX_API_TRACE(this, "filter: %p, position: %d", static_cast<void*>(filter.get()), position);
  return false;
}

qovix_refptr<IAudioFilter> RemoteAudioTrackImpl::getAudioFilter(const char* name) const {
  if (name == nullptr) {
    QOVIX_API_TRACE(this, "name: nullptr");
    if (logAllowed(&g_filter_log_ms)) {
      commons::log(commons::kLogError, "%s: input name is nullptr when trying to get audio filter",
                   kTag);
    }
    return nullptr;
  }
  QOVIX_API_TRACE(this, "name: %s", name);
  if (name[0] == '\0' && logAllowed(&g_filter_log_ms)) {
    commons::log(commons::kLogError,
                 "%s: input name is empty string when trying to get audio filter", kTag);
  }
  return nullptr;
}

bool RemoteAudioTrackImpl::addAudioSink(const qovix_refptr<IAudioSinkBase>& sink,
                                        const AudioSinkWants& wants) {
  (void)sink;
  (void)wants;
  return false;
}

bool RemoteAudioTrackImpl::removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) {
  (void)sink;
  return false;
}

bool RemoteAudioTrackImpl::getStatistics(RemoteAudioTrackStats& stats) {
  return runOnMajorWorker([this, &stats] {
           IAudioReceiveStreamControl* stream = stream_.load();
           if (stream == nullptr) return errorResult(kErrFailed);
           webrtc::AudioReceiveStream::Stats s = stream->stats();
           stats.uid = 0;
           stats.grade = 0;
           stats.peerDelay = 0;
           stats.trackDelay = static_cast<int32_t>(s.jitter_buffer_ms);
           stats.ratioPercentage = 0;
           stats.numChannels = s.codec_channels;
           stats.receivedSampleRate = s.codec_sample_rate_hz;
           stats.receivedBitrate = 0;
           stats.impairedTime = 0;
           stats.impairedTimePercentage = 0;
           stats.receivedBytes = s.bytes_rcvd;
           stats.networkCounter1 = s.mean_waiting_time_ms;
           stats.counterA = static_cast<uint32_t>(s.expanded_speech_samples);
           stats.counterB = static_cast<uint32_t>(s.expanded_noise_samples);
           stats.counterC = static_cast<uint32_t>(s.total_output_samples);
           stats.networkMinimum = s.first_decoded_sequence_number;
           stats.networkMaximum = s.last_decoded_sequence_number;
           if (packets_received_ == 0 && s.packets_rcvd != 0) {
             state_log_.setState(static_cast<int64_t>(commons::tickMs()),
                                 REMOTE_AUDIO_STATE_DECODING,
                                 remote_peer_flag_ ? kReasonDecodingPeer : kReasonDecoding);
           }
           packets_received_ = s.packets_rcvd;
           last_audio_level_ = s.audio_level;
           return 0;
         }) == 0;
}

REMOTE_AUDIO_STATE RemoteAudioTrackImpl::getState() {
  QOVIX_API_TRACE(this, nullptr);
  int32_t state = 0;
  int answer = runOnMajorWorker([this, &state] {
    state = state_log_.state();
    return 0;
  });
  return static_cast<REMOTE_AUDIO_STATE>(answer == 0 ? state : answer);
}

void RemoteAudioTrackImpl::hangObserver(bool on) {
  IAudioReceiveStreamControl* stream = stream_.load();
  if (stream != nullptr) stream->setPacketObserver(on ? forwarder_.get() : nullptr);
}

int RemoteAudioTrackImpl::registerMediaPacketReceiver(IMediaPacketObserver* receiver) {
  return runOnMajorWorker([this, receiver] {
    if (receiver == nullptr) return 0;
    int registrations = packet_observer_->addObserver(receiver);
    if (stream_.load() != nullptr && registrations == 1) hangObserver(true);
    return 0;
  });
}

int RemoteAudioTrackImpl::unregisterMediaPacketReceiver(IMediaPacketObserver* receiver) {
  return runOnMajorWorker([this, receiver] {
    if (receiver == nullptr) return 0;
    int left = packet_observer_->removeObserver(receiver);
    if (stream_.load() != nullptr && left == 0) hangObserver(false);
    return 0;
  });
}

bool RemoteAudioTrackImpl::attach(uint32_t local_ssrc, uint32_t remote_ssrc, uint8_t codec,
                                  const std::string& sync_group, webrtc::Transport* rtcp_transport,
                                  int recv_type) {
  QOVIX_API_TRACE(this, "local_ssrc: %u, remote_ssrc: %u, codec: %u", local_ssrc, remote_ssrc,
                  static_cast<unsigned>(codec));
  return runOnMajorWorker([&]() -> int {
           if (!processor_) {
             commons::log(commons::kLogWarning, "%s: no audio processor available", kTag);
             return errorResult(kErrFailed);
           }
           commons::log(commons::kLogInfo,
                        "%s: Start building remote audio track,local_ssrc:%d, remote_ssrc:%d, "
                        "codec:%d, sync_group:%s",
                        kTag, static_cast<int>(local_ssrc), static_cast<int>(remote_ssrc),
                        static_cast<int>(codec), sync_group.c_str());
           if (stream_.load() == nullptr) {
             IAudioReceiveStreamControl* stream = processor_->createReceiveStream(
                 local_ssrc, remote_ssrc, sync_group, rtcp_transport);
             if (stream == nullptr) return errorResult(kErrFailed);
             stream_.store(stream);
             if (recv_type != 0) hangObserver(true);
             stream->start();
             if (IAudioTransportWrapper* wrapper = processor_->transportWrapper()) {
               wrapper->startLocalPlayback();
             }
             commons::log(commons::kLogInfo,
                          "%s: receive stream %p has been created, ssrc %d, processor %p", kTag,
                          static_cast<void*>(stream), static_cast<int>(remote_ssrc),
                          static_cast<void*>(processor_.get()));
           }
           commons::log(commons::kLogInfo, "[audio] %s: remote track attached\n",
                        "RemoteAudioTrackImpl::attach");
           local_ssrc_ = local_ssrc;
           remote_ssrc_ = remote_ssrc;
           if (std::shared_ptr<StatsCollector> collector = trackStatsCollector()) {
             collector->addRemoteAudioTrack(this);
           }
           packets_received_ = 0;
           state_log_.setState(static_cast<int64_t>(commons::tickMs()), REMOTE_AUDIO_STATE_STARTING,
                               0);
           return 0;
         }) == 0;
}

bool RemoteAudioTrackImpl::detach(int reason) {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajorWorker([this, reason]() -> int {
           if (!processor_) {
             commons::log(commons::kLogWarning, "%s: no audio processor available", kTag);
             return errorResult(kErrFailed);
           }
           IAudioReceiveStreamControl* stream = stream_.load();
           if (stream != nullptr) {
             if (IAudioTransportWrapper* wrapper = processor_->transportWrapper()) {
               wrapper->stopLocalPlayback();
             }
             stream->stop();
             stream->setPacketObserver(nullptr);
             stream_.store(nullptr);
             processor_->destroyReceiveStream(stream);
             commons::log(commons::kLogInfo, "%s: receive stream destroy, = %p", kTag,
                          static_cast<void*>(stream));
           }
           commons::log(commons::kLogInfo, "%s: has been detached", kTag);
           if (std::shared_ptr<StatsCollector> collector = trackStatsCollector()) {
             collector->removeRemoteAudioTrack(this);
           }
           state_log_.setState(static_cast<int64_t>(commons::tickMs()), REMOTE_AUDIO_STATE_STOPPED,
                               reason);
           return 0;
         }) == 0;
}

bool RemoteAudioTrackImpl::setReceiveAudioSink(IAudioFrameSink* sink) {
  return runOnMajorWorker([this, sink] {
           IAudioReceiveStreamControl* stream = stream_.load();
           if (stream == nullptr) return errorResult(kErrFailed);
           stream->setSink(sink);
           return 0;
         }) == 0;
}

}  // namespace rtc
}  // namespace qovix
