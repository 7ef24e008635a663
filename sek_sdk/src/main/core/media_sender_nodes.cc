#include "sek_sdk/src/main/core/media_sender_nodes.h"

#include <memory>
#include <string>

#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

// The first three rejections of a sender are logged, the third saying so.
void logThinned(std::atomic<uint32_t>* count, const char* text) {
  uint32_t seen = count->fetch_add(1, std::memory_order_relaxed);
  if (seen < 2) {
    commons::log(commons::kLogWarning, "%s", text);
  } else if (seen == 2) {
    commons::log(commons::kLogWarning, "%s ... (ignore to avoid too many logs)", text);
  }
}

}  // namespace

std::atomic<uint32_t> VideoFrameSenderImpl::trace_calls_{0};
std::atomic<uint32_t> VideoImageSenderImpl::trace_calls_{0};
std::atomic<uint32_t> MediaPacketSenderImpl::trace_calls_{0};
std::atomic<uint32_t> AudioPcmDataSenderImpl::trace_calls_{0};
std::atomic<uint32_t> AudioEncodedFrameSenderImpl::trace_calls_{0};

int AudioPcmDataSenderImpl::sendAudioPcmData(const void* audio_data, uint32_t capture_timestamp,
                                             size_t samples_per_channel, size_t bytes_per_sample,
                                             size_t number_of_channels, uint32_t sample_rate) {
  commons::ApiCallTracer trace(&trace_calls_, __PRETTY_FUNCTION__, this,
                               "audio_data:%p, capture_timestamp:%u, samples_per_channel:%zu, "
                               "bytes_per_sample:%zu, number_of_channels:%zu, sample_rate:%u",
                               audio_data, capture_timestamp, samples_per_channel, bytes_per_sample,
                               number_of_channels, sample_rate);
  // Rates are taken in steps of 100 Hz.
  const uint32_t rate = sample_rate / 100 * 100;
  const int format = audio_format_checker(samples_per_channel, bytes_per_sample, number_of_channels,
                                          static_cast<int>(rate));
  if (format != kPcmFormatOk) {
    if (format_rejections_.fetch_add(1, std::memory_order_relaxed) % kFormatWarningEvery == 0) {
      commons::log(commons::kLogWarning,
                   "Unsupported format: %d, samples_per_channel:%zu, bytes_per_sample:%zu, "
                   "number_of_channels:%zu, sample_rate:%u",
                   format, samples_per_channel, bytes_per_sample, number_of_channels, rate);
    }
    return errorResult(kErrFailed);
  }
  // bytes_per_sample covers all channels of one sample frame. Nothing beyond
  // one second of 48 kHz stereo is taken in one push.
  if (audio_data == nullptr || samples_per_channel == 0 ||
      samples_per_channel > kMaxPushBytes / bytes_per_sample) {
    logThinned(&rejected_frames_, "AudioPcmDataSenderImpl: invalid audio frame");
    return errorResult(kErrInvalidArgument);
  }
  if (!owner_chosen_.load(std::memory_order_acquire) && !owner_claimed_.exchange(true)) {
    owner_ = pthread_self();
    owner_chosen_.store(true, std::memory_order_release);
  }
  // One copy of the caller's bytes, shared by every sink; its storage is kept
  // for the next push.
  const bool owned = owner_chosen_.load(std::memory_order_acquire) &&
                     pthread_equal(owner_, pthread_self()) != 0 && !owner_busy_;
  std::unique_ptr<std::string> taken;
  std::string* chunk = &owner_chunk_;
  if (owned) {
    owner_busy_ = true;
  } else {
    taken.reset(spare_.exchange(nullptr));
    if (taken == nullptr) taken = std::make_unique<std::string>();
    chunk = taken.get();
  }
  chunk->assign(static_cast<const char*>(audio_data), samples_per_channel * bytes_per_sample);
  struct Push {
    const char* data;
    uint32_t capture_timestamp;
    size_t samples_per_channel;
    size_t bytes_per_sample;
    size_t number_of_channels;
    uint32_t rate;
  } const push{chunk->data(),    capture_timestamp,  samples_per_channel,
               bytes_per_sample, number_of_channels, rate};
  // One captured pointer: the notification's function holds it without
  // allocating.
  const Push* const p = &push;
  sinks_.notify([p](IAudioPcmDataSink* sink) {
    sink->onAudioPcmData(p->data, p->capture_timestamp, p->samples_per_channel, p->bytes_per_sample,
                         p->number_of_channels, p->rate);
  });
  if (owned) {
    owner_busy_ = false;
    return 0;
  }
  std::string* none = nullptr;
  // The spare slot owns the chunk once the exchange succeeds.
  if (spare_.compare_exchange_strong(none, taken.get())) static_cast<void>(taken.release());
  return 0;
}

AudioPcmDataSenderImpl::~AudioPcmDataSenderImpl() { delete spare_.exchange(nullptr); }

bool AudioEncodedFrameSenderImpl::sendEncodedAudioFrame(const uint8_t* payload, size_t size,
                                                        const EncodedAudioFrameInfo& info) {
  commons::ApiCallTracer trace(
      &trace_calls_, __PRETTY_FUNCTION__, this,
      "payload_data:%p, payload_size:%zu, audioFrameInfo:(speech:%d, codec:%d, sampleRateHz:%d, "
      "samplesPerChannel:%d, sendEvenIfEmpty:%d, numberOfChannels:%d)",
      static_cast<const void*>(payload), size, info.speech, info.codec, info.sampleRateHz,
      info.samplesPerChannel, info.sendEvenIfEmpty ? 1 : 0, info.numberOfChannels);
  // The sender checks none of the frame's fields and always answers true;
  // a size without a payload leaves nothing to copy, so that frame goes
  // nowhere.
  if (payload == nullptr && size != 0) {
    logThinned(&rejected_frames_, "AudioEncodedFrameSenderImpl: no payload for its size");
    return true;
  }
  // One counted copy per push; an empty payload still goes out.
  auto record = std::make_shared<const std::string>(
      size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(payload), size));
  const EncodedAudioFrameInfo copied = info;
  sinks_.notify([&](IAudioEncodedFrameSink* sink) {
    sink->onEncodedAudioFrame(reinterpret_cast<const uint8_t*>(record->data()), record->size(),
                              copied);
  });
  return true;
}

int VideoFrameSenderImpl::sendVideoFrame(const util::ExternalVideoFrame& frame) {
  webrtc::VideoFrame converted(nullptr, webrtc::kVideoRotation_0, 0);
  int result = util::ExternalVideoFrame::toVideoFrame(frame, &converted);
  if (result != util::kConvertOk) {
    commons::log(commons::kLogError, "%s: failed to convert external video frame, err:%d", "[VFS]",
                 result);
    return result;
  }
  return sendVideoFrame(converted);
}

int VideoFrameSenderImpl::sendVideoFrame(const webrtc::VideoFrame& frame) {
  commons::ApiCallTracer trace(
      &trace_calls_, __PRETTY_FUNCTION__, this,
      "videoFrame:(width:%d, height:%d, rotation:%d, ntp_time:%lld, is_fake_422:%d)", frame.width(),
      frame.height(), static_cast<int>(frame.rotation()),
      static_cast<long long>(frame.ntp_time_ms()),  // NOLINT(runtime/int)
      frame.is_fake_422().value_or(false) ? 1 : 0);
  sinks_.notify([&](IVideoFrameSenderSink* sink) { sink->onVideoFrame(frame); });
  return 0;
}

bool VideoImageSenderImpl::sendEncodedVideoImage(const uint8_t* image, size_t length,
                                                 const EncodedVideoFrameInfo& info) {
  // Our frame record carries no internal send time: 0 is traced for it.
  commons::ApiCallTracer trace(
      &trace_calls_, __PRETTY_FUNCTION__, this,
      "imageBuffer:%p, length:%lu, videoEncodedFrameInfo:(codecType:%d, width:%d, height:%d, "
      "framesPerSecond:%d, frameType:%d, rotation:%d, trackId:%d, renderTimeMs:%lld, "
      "internalSendTs:%lu, uid:%u)",
      static_cast<const void*>(image), static_cast<unsigned long>(length),  // NOLINT(runtime/int)
      info.codecType, info.width, info.height, info.framesPerSecond, info.frameType, info.rotation,
      info.trackId, static_cast<long long>(info.captureTimeMs),  // NOLINT(runtime/int)
      0UL, static_cast<unsigned>(info.uid));
  // Nothing to send: no sink is handed an empty image.
  if (image == nullptr || length == 0) return false;
  sinks_.notify(
      [&](IVideoEncodedImageSink* sink) { sink->onEncodedVideoImage(image, length, info); });
  return true;
}

int MediaPacketSenderImpl::sendMediaPacket(const uint8_t* packet, size_t length,
                                           const media::base::PacketOptions& options) {
  if (options.audioLevelIndication >= 128) {
    commons::log(commons::kLogError, "Invalid audioLevelIndication[%d], expected [0 ~ 127]",
                 options.audioLevelIndication);
    return 2;
  }
  commons::ApiCallTracer trace(&trace_calls_, __PRETTY_FUNCTION__, this, "packet:%p, length:%lu",
                               static_cast<const void*>(packet),
                               static_cast<unsigned long>(length));  // NOLINT(runtime/int)
  sinks_.notify([&](IMediaPacketSink* sink) { sink->onMediaPacket(packet, length, options); });
  return 0;
}

}  // namespace rtc
}  // namespace qovix
