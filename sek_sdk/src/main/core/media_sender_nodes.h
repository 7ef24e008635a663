#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_SENDER_NODES_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_SENDER_NODES_H_

// The sender nodes through which an application pushes its own media: each
// keeps a registry of sinks (the tracks or stream managers that consume what
// is sent) and hands every piece it is given to each distinct sink, on the
// sending thread. Sinks register and clear themselves; a send that finds the
// registry changing delivers nothing.
//
//   qovix_refptr<IMediaPacketSender> sender(new ::rtc::RefCountedObject<MediaPacketSenderImpl>());
//   sender->addSink(&sink);
//   sender->sendMediaPacket(data, size, options);  // sink.onMediaPacket(...)

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/observer/observer_set.h"

namespace qovix {
namespace rtc {

// Thread: any; sends from application threads, sink changes from workers.
template <typename Interface, typename Sink>
class SenderWithSinks : public Interface {
 public:
  void addSink(Sink* sink) override { sinks_.add(sink); }
  void clearSinks() override { sinks_.clear(); }
  // Withdraws one registration of `sink`, leaving every other sink.
  void removeSink(Sink* sink) { sinks_.remove(sink); }

 protected:
  commons::ObserverSet<Sink> sinks_;
};

class AudioPcmDataSenderImpl : public SenderWithSinks<IAudioPcmDataSender, IAudioPcmDataSink> {
 public:
  // Pushes above one second of 48 kHz stereo are refused.
  static constexpr size_t kMaxPushBytes = 48000 * 4;
  static constexpr uint32_t kFormatWarningEvery = 300;

  AudioPcmDataSenderImpl() = default;
  ~AudioPcmDataSenderImpl() override;
  AudioPcmDataSenderImpl(const AudioPcmDataSenderImpl&) = delete;
  AudioPcmDataSenderImpl& operator=(const AudioPcmDataSenderImpl&) = delete;

  // 0 delivered; -1 for an unsupported format (rate rounded down to 100 Hz
  // first; 16-bit mono or stereo at 8..48 kHz); -2 for a null, empty or
  // oversized frame. Both warnings are thinned out.
  int sendAudioPcmData(const void* audio_data, uint32_t capture_timestamp,
                       size_t samples_per_channel, size_t bytes_per_sample,
                       size_t number_of_channels, uint32_t sample_rate) override;

  // Whether a push from another thread than the first pusher's, or from
  // inside a push, reuses the chunk of an earlier one (tests).
  bool holdsSpareChunk() const { return spare_.load() != nullptr; }

  // The calls of all PCM senders of the process, for the trace's thinning.
  static std::atomic<uint32_t> trace_calls_;

 private:
  std::atomic<uint32_t> rejected_frames_{0};
  std::atomic<uint32_t> format_rejections_{0};
  // The chunk of the last push that finished, taken by the next one so that
  // steady pushes copy without allocating; concurrent pushes each take
  // their own.
  std::atomic<std::string*> spare_{nullptr};
  // The thread that pushed first (the application's pushing thread, as a
  // rule) copies into a chunk of its own, without the two atomic exchanges
  // of the spare chunk per push. Chosen once: the claim, then the thread,
  // then the flag that publishes it.
  std::atomic<bool> owner_claimed_{false};
  std::atomic<bool> owner_chosen_{false};
  pthread_t owner_{};
  // The owner's thread only: whether a push of its own uses owner_chunk_
  // (a push from inside it takes a spare chunk).
  bool owner_busy_ = false;
  std::string owner_chunk_;
};

class AudioEncodedFrameSenderImpl
    : public SenderWithSinks<IAudioEncodedFrameSender, IAudioEncodedFrameSink> {
 public:
  // Always true; every sink gets the same copy (none for a null payload
  // with a size, which has nothing to copy).
  bool sendEncodedAudioFrame(const uint8_t* payload, size_t size,
                             const EncodedAudioFrameInfo& info) override;

  // The calls of all encoded-frame senders of the process, for the trace's
  // thinning.
  static std::atomic<uint32_t> trace_calls_;

 private:
  std::atomic<uint32_t> rejected_frames_{0};
};

class VideoFrameSenderImpl : public SenderWithSinks<IVideoFrameSender, IVideoFrameSenderSink> {
 public:
  // Converted to a media-engine frame first; the conversion's error code for
  // a frame that cannot be converted (nothing sent).
  int sendVideoFrame(const util::ExternalVideoFrame& frame) override;
  int sendVideoFrame(const webrtc::VideoFrame& frame) override;

  // Frames of every sender of the process, for the trace's limit.
  static std::atomic<uint32_t> trace_calls_;
};

class VideoImageSenderImpl
    : public SenderWithSinks<IVideoEncodedImageSender, IVideoEncodedImageSink> {
 public:
  bool sendEncodedVideoImage(const uint8_t* image, size_t length,
                             const EncodedVideoFrameInfo& info) override;

  // Images of every sender of the process, for the trace's limit.
  static std::atomic<uint32_t> trace_calls_;
};

class MediaPacketSenderImpl : public SenderWithSinks<IMediaPacketSender, IMediaPacketSink> {
 public:
  int sendMediaPacket(const uint8_t* packet, size_t length,
                      const media::base::PacketOptions& options) override;

  // Calls of every sender of the process, for the trace's rate limit.
  static std::atomic<uint32_t> trace_calls_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_SENDER_NODES_H_
