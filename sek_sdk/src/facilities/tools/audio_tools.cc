#include "sek_sdk/src/facilities/tools/audio_tools.h"

#include <cstring>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace util {
namespace {

constexpr char kResampleTag[] = "[RsmpStc]";

void put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

AudioFramePool::~AudioFramePool() = default;

std::unique_ptr<webrtc::AudioFrame> AudioFramePool::get() {
  {
    commons::MutexLock lock(&mutex_);
    if (!frames_.empty()) {
      // The newest returned frame: the one most likely still in the cache.
      std::unique_ptr<webrtc::AudioFrame> frame = std::move(frames_.back());
      frames_.pop_back();
      return frame;
    }
  }
  return std::make_unique<webrtc::AudioFrame>();
}

void AudioFramePool::put(std::unique_ptr<webrtc::AudioFrame> frame) {
  if (frame == nullptr) return;
  commons::MutexLock lock(&mutex_);
  // A frame that does not fit leaves with `frame`, outside the pool.
  if (frames_.size() < kMaxFrames) frames_.push_back(std::move(frame));
}

size_t AudioFramePool::size() const {
  commons::MutexLock lock(&mutex_);
  return frames_.size();
}

ResampleStatistic::ResampleStatistic() {
  commons::log(commons::kLogInfo, "%s: ResampleStatistic::ctor %p", kResampleTag,
               static_cast<const void*>(this));
}

ResampleStatistic::~ResampleStatistic() {
  commons::log(commons::kLogInfo, "%s: ResampleStatistic::~dtor %p", kResampleTag,
               static_cast<const void*>(this));
}

void ResampleStatistic::AddRef() const { references_.fetch_add(1, std::memory_order_relaxed); }

int ResampleStatistic::Release() const {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return 0;
  }
  return 1;
}

bool ResampleStatistic::HasOneRef() const {
  return references_.load(std::memory_order_acquire) == 1;
}

int ResampleStatistic::reset() {
  commons::MutexLock lock(&mutex_);
  events_.clear();
  return 0;
}

int ResampleStatistic::add(const std::string& name, int32_t source_rate_hz,
                           int32_t target_rate_hz) {
  commons::MutexLock lock(&mutex_);
  // Kept oldest first: appending at the back reuses the block that clear()
  // keeps, so a cycle on an audio thread allocates nothing once warm.
  events_.push_back(Event{name, source_rate_hz, target_rate_hz});
  if (events_.size() > kMaxEvents) events_.pop_front();
  return 0;
}

int ResampleStatistic::count() const {
  commons::MutexLock lock(&mutex_);
  return static_cast<int>(events_.size());
}

std::vector<ResampleStatistic::Event> ResampleStatistic::events() const {
  commons::MutexLock lock(&mutex_);
  return std::vector<Event>(events_.rbegin(), events_.rend());
}

StatisticRateCalculator::StatisticRateCalculator(std::string name,
                                                 rtc::scoped_refptr<rtc::RefCountInterface> owner,
                                                 rtc::scoped_refptr<OutputRateListener> listener,
                                                 rtc::scoped_refptr<ResampleStatistic> statistic)
    : name_(std::move(name)),
      owner_(std::move(owner)),
      listener_(std::move(listener)),
      statistic_(std::move(statistic)) {}

StatisticRateCalculator::~StatisticRateCalculator() = default;

int StatisticRateCalculator::CalculateOutputRate(const std::vector<int>& preferred_sample_rates) {
  const int rate = inner_.CalculateOutputRate(preferred_sample_rates);
  if (listener_ && !preferred_sample_rates.empty()) listener_->onOutputRate(rate);
  if (statistic_) {
    for (int preferred : preferred_sample_rates) {
      if (preferred != rate) statistic_->add(name_, preferred, rate);
    }
  }
  ++calls_;
  return rate;
}

std::unique_ptr<WavFormat> makeWavFormat(uint16_t channels, uint32_t sample_rate_hz) {
  auto format = std::make_unique<WavFormat>();
  format->channels = channels;
  format->sample_rate_hz = sample_rate_hz;
  format->byte_rate = sample_rate_hz * channels * 2u;
  format->block_align = static_cast<uint16_t>(channels * 2u);
  return format;
}

WavHeader::WavHeader(const WavFormat& format) {
  std::memset(bytes, 0, sizeof(bytes));
  std::memcpy(bytes, format.riff, 4);
  put32(bytes + 4, format.data_size + 36);
  std::memcpy(bytes + 8, format.wave, 4);
  std::memcpy(bytes + 12, format.fmt, 4);
  put32(bytes + 16, format.format_chunk_size);
  put16(bytes + 20, format.audio_format);
  put16(bytes + 22, format.channels);
  put32(bytes + 24, format.sample_rate_hz);
  put32(bytes + 28, format.byte_rate);
  put16(bytes + 32, format.block_align);
  put16(bytes + 34, format.bits_per_sample);
  std::memcpy(bytes + 36, format.data, 4);
  put32(bytes + 40, format.data_size);
}

}  // namespace util
}  // namespace qovix
