#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_FRAME_DECODER_NODE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_FRAME_DECODER_NODE_H_

// Decodes the encoded frames an application pushes for local use and hands
// the audio on in 10 ms chunks. One decoder per codec, made on its first
// frame; what does not fill a whole chunk waits for the next frame.
//
//   AudioFrameDecoderNode node(decoder_factory);
//   node.addSink(&source_sink);
//   node.onEncodedAudioFrame(data, size, info);  // sink gets 10 ms chunks
//
// Thread: frames arrive on the application's thread; the mutex serialises
// them. Sinks are called with the mutex held, inside the sink set's gate.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio/audio_node_base.h"
#include "sek_sdk/src/engine_adapter/audio/audio_sender_nodes.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_inputs.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Takes interleaved 16-bit PCM, 10 ms at a time.
class IAudioPcmChunkSink {
 public:
  virtual void onPcmChunk(const int16_t* samples, uint32_t timestamp, size_t samples_per_channel,
                          size_t bytes_per_sample_frame, size_t channels, int sample_rate) = 0;

 protected:
  virtual ~IAudioPcmChunkSink() = default;
};

class AudioFrameDecoderNode : public AudioNodeBase {
 public:
  // 120 ms at 48 kHz stereo: the longest Opus frame decodes whole.
  static constexpr size_t kDecodeSamples = 11520;
  // Less than 10 ms at 48 kHz stereo stays over between frames.
  static constexpr size_t kLeftoverSamples = 960;

  explicit AudioFrameDecoderNode(::rtc::scoped_refptr<webrtc::AudioDecoderFactory> factory);
  ~AudioFrameDecoderNode() override;

  int operation1() override { return 0; }
  int operation2() override { return 0; }
  int operation3() override { return 0; }

  void onEncodedAudioFrame(const uint8_t* data, size_t length,
                           const EncodedAudioFrameDescription& info);

  // Null sinks are ignored; removeSink(nullptr) removes every sink.
  void addSink(IAudioPcmChunkSink* sink);
  void removeSink(IAudioPcmChunkSink* sink);

  // Sample frames waiting for the next frame.
  size_t leftoverFrames() const;
  size_t decoderCount() const;

 private:
  const ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> factory_;
  mutable commons::Mutex mutex_;
  std::unordered_map<int, std::unique_ptr<webrtc::AudioDecoder>> decoders_ GUARDED_BY(mutex_);
  // The leftover sits at the front of the working buffer, the decoder
  // writes right behind it.
  std::unique_ptr<int16_t[]> work_ GUARDED_BY(mutex_);
  size_t leftover_frames_ GUARDED_BY(mutex_) = 0;
  size_t leftover_channels_ GUARDED_BY(mutex_) = 0;
  int leftover_rate_ GUARDED_BY(mutex_) = 0;
  commons::ObserverSet<IAudioPcmChunkSink> sinks_;
};

// A node of its own over `factory` as a track's frame decoder: each output
// gets every 10 ms chunk (16-bit interleaved).
std::unique_ptr<IAudioFrameDecoder> makeAudioFrameDecoder(
    ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> factory);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_FRAME_DECODER_NODE_H_
