#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_AUDIO_TOOLS_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_AUDIO_TOOLS_H_

// Small audio helpers of the call engine: a pool of recycled audio frames,
// the mixers' output-rate calculator that records which inputs had to be
// resampled, the statistic those records go to, and the WAV header of the
// audio dump files.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/api/output_rate_calculator.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace util {

// Recycled audio frames: frames are taken on the audio threads and returned
// from others. The newest returned frame is handed out first, as it stands
// (the taker overwrites it).
// Thread: any.
class AudioFramePool {
 public:
  static constexpr size_t kMaxFrames = 1000;

  AudioFramePool() = default;
  virtual ~AudioFramePool();
  AudioFramePool(const AudioFramePool&) = delete;
  AudioFramePool& operator=(const AudioFramePool&) = delete;

  // A pooled frame, or a new one in its default state.
  std::unique_ptr<webrtc::AudioFrame> get();
  // Keeps `frame` for a later get(); a full pool deletes it at once.
  void put(std::unique_ptr<webrtc::AudioFrame> frame);
  size_t size() const;

 private:
  mutable commons::Mutex mutex_;
  std::deque<std::unique_ptr<webrtc::AudioFrame>> frames_ GUARDED_BY(mutex_);
};

// The resampling steps of one 10 ms audio cycle: the audio wrappers reset it
// at the cycle's start, add their steps and read the count at its end.
// Thread: any.
class ResampleStatistic : public ::rtc::RefCountInterface {
 public:
  static constexpr size_t kMaxEvents = 64;

  struct Event {
    std::string name;
    int32_t source_rate_hz;
    int32_t target_rate_hz;
  };

  ResampleStatistic();

  void AddRef() const override;
  int Release() const override;
  // The media engine's name, as on its other reference-counted objects.
  virtual bool HasOneRef() const;  // NOLINT(readability-identifier-naming)

  // Forgets every event; 0.
  int reset();
  // Records one step, newest first; past 64 events the oldest is dropped, so
  // a cycle that is never reset cannot grow without bound. 0.
  int add(const std::string& name, int32_t source_rate_hz, int32_t target_rate_hz);
  int count() const;
  // Newest first.
  std::vector<Event> events() const;

 protected:
  ~ResampleStatistic() override;

 private:
  mutable std::atomic<int> references_{0};
  mutable commons::Mutex mutex_;
  std::deque<Event> events_ GUARDED_BY(mutex_);
};

// Told every rate a mixer chose.
// Thread: the mixing thread calls it.
class OutputRateListener : public ::rtc::RefCountInterface {
 public:
  virtual void onOutputRate(int sample_rate_hz) = 0;
};

// A mixer's output-rate rule (the default one) that also records every
// preferred rate that differs from the chosen one as a resampling step
// named after the mixer ("rx_mixer", "playback_mixer"). Owned by the mixer.
// Thread: the mixer's thread.
class StatisticRateCalculator : public webrtc::OutputRateCalculator {
 public:
  // `owner` is kept alive with the calculator and not used; `listener` may
  // be null.
  StatisticRateCalculator(std::string name, ::rtc::scoped_refptr<::rtc::RefCountInterface> owner,
                          ::rtc::scoped_refptr<OutputRateListener> listener,
                          ::rtc::scoped_refptr<ResampleStatistic> statistic);
  ~StatisticRateCalculator() override;

  int CalculateOutputRate(const std::vector<int>& preferred_sample_rates) override;
  uint32_t calls() const { return calls_; }

 private:
  const std::string name_;
  webrtc::DefaultOutputRateCalculator inner_;
  ::rtc::scoped_refptr<::rtc::RefCountInterface> owner_;
  ::rtc::scoped_refptr<OutputRateListener> listener_;
  ::rtc::scoped_refptr<ResampleStatistic> statistic_;
  uint32_t calls_ = 0;
};

// A 16-bit PCM WAV file's format.
struct WavFormat {
  char riff[4] = {'R', 'I', 'F', 'F'};
  char wave[4] = {'W', 'A', 'V', 'E'};
  char fmt[4] = {'f', 'm', 't', ' '};
  char data[4] = {'d', 'a', 't', 'a'};
  uint32_t format_chunk_size = 16;
  uint16_t audio_format = 1;  // PCM
  uint16_t channels = 0;
  uint32_t sample_rate_hz = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 16;
  uint32_t data_size = 0;
};

std::unique_ptr<WavFormat> makeWavFormat(uint16_t channels, uint32_t sample_rate_hz);

// The 44-byte little-endian RIFF/WAVE header of `format`.
struct WavHeader {
  static constexpr size_t kSize = 44;
  explicit WavHeader(const WavFormat& format);
  uint8_t bytes[kSize];
};

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_AUDIO_TOOLS_H_
