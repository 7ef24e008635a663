#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_FRAME_PROCESSOR_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_FRAME_PROCESSOR_H_

// A named stage of the audio paths ("pre_apm_proc" before the processing
// module, "pre_send_proc" before the send streams, "pre_play_proc" before
// playout). Each 10 ms frame passes the application's audio filter, then the
// mix input's frame is mixed in (converted to the frame's format first), then
// the sinks see the result (output mode 1) or the frame as it came (mode 0),
// and a dump, when installed, records the result.
//
//   auto proc = std::make_shared<AudioFrameProcessor>("pre_apm_proc", stats);
//   proc->setTarget(filter);
//   proc->processFrame(&frame);  // audio thread
//
// Thread: processFrame runs on the audio thread of its path, one call at a
// time, and allocates nothing; the setters run on the tracks' workers and
// never make the audio thread wait: the filter is an atomic shared pointer,
// the sets are skipped for a block while they change, and a dump block that
// meets a worker inside the dump slot is dropped and counted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_callback_set.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_dump.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/facilities/tools/audio_tools.h"
#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

class AudioFrameProcessor : public IAudioFrameProcessor {
 public:
  static constexpr int kOk = 0;

  AudioFrameProcessor(std::string name, ::rtc::scoped_refptr<util::ResampleStatistic> statistic);
  ~AudioFrameProcessor() override;
  AudioFrameProcessor(const AudioFrameProcessor&) = delete;
  AudioFrameProcessor& operator=(const AudioFrameProcessor&) = delete;

  // 1: sinks see the processed frame; 0: the frame as it came. Others -2.
  int setOption(int32_t output_mode) override;
  void setTarget(const ::rtc::scoped_refptr<IAudioFilter>& target) override;
  void setMixInput(IAudioMixInput* input) override;
  void removeMixInput(IAudioMixInput* input) override;
  void addSink(IAudioFrameSink* sink) override;
  void removeSink(IAudioFrameSink* sink) override;
  void processFrame(webrtc::AudioFrame* frame) override;

  // The channel count an empty frame takes from the mix input: 1 or 2, else
  // -2 and a warning.
  int setOutputChannels(uint32_t channels);
  // Exchanges the dump with `*dump`; once a frame has passed, a new dump
  // starts at once.
  void setDump(std::unique_ptr<IAudioDump>* dump);
  void stopDump();

  const std::string& name() const { return name_; }
  uint64_t processedFrames() const { return processed_frames_.load(); }
  uint64_t processedMs() const { return processed_ms_.load(); }
  uint64_t skippedDumpBlocks() const { return dump_.skippedBlocks(); }

 private:
  // Mixes the mix input's frame into `frame`; true when it changed it.
  bool mixInput(webrtc::AudioFrame* frame);
  void applyFilter(webrtc::AudioFrame* frame);

  const std::string name_;
  const ::rtc::scoped_refptr<util::ResampleStatistic> statistic_;
  std::shared_ptr<const ::rtc::scoped_refptr<IAudioFilter>> target_;  // atomic access only
  AudioCallbackSet<IAudioFrameSink> sinks_;
  AudioCallbackSet<IAudioMixInput> inputs_;
  std::atomic<int32_t> output_mode_{0};
  std::atomic<uint32_t> output_channels_{2};
  std::atomic<uint64_t> processed_frames_{0};
  std::atomic<uint64_t> processed_ms_{0};
  AudioDumpSlot dump_;

  // Audio thread only.
  webrtc::PushResampler<int16_t> resampler_;
  webrtc::AudioFrame converted_;
  webrtc::AudioFrame input_copy_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_FRAME_PROCESSOR_H_
