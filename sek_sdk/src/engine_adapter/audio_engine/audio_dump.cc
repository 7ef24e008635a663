#include "sek_sdk/src/engine_adapter/audio_engine/audio_dump.h"

#include <cstring>
#include <utility>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

MemoryAudioDump::MemoryAudioDump(size_t capacity_bytes) {
  commons::MutexLock lock(&mutex_);
  buffer_.resize(capacity_bytes);
}

void MemoryAudioDump::start(const AudioDumpFormat& input, const AudioDumpFormat& output,
                            int64_t now_ms) {
  (void)input;
  (void)now_ms;
  commons::MutexLock lock(&mutex_);
  output_ = output;
  ++starts_;
}

void MemoryAudioDump::write(const void* data, size_t bytes) {
  commons::MutexLock lock(&mutex_);
  if (bytes > buffer_.size() - used_) {
    dropped_.fetch_add(1);
    return;
  }
  std::memcpy(buffer_.data() + used_, data, bytes);
  used_ += bytes;
}

std::vector<int16_t> MemoryAudioDump::samples() const {
  commons::MutexLock lock(&mutex_);
  std::vector<int16_t> out(used_ / sizeof(int16_t));
  if (!out.empty()) std::memcpy(out.data(), buffer_.data(), out.size() * sizeof(int16_t));
  return out;
}

AudioDumpFormat MemoryAudioDump::outputFormat() const {
  commons::MutexLock lock(&mutex_);
  return output_;
}

int MemoryAudioDump::starts() const {
  commons::MutexLock lock(&mutex_);
  return starts_;
}

void AudioDumpSlot::startIfReady() {
  if (dump_ != nullptr && !started_ && output_.filled()) {
    dump_->start(input_, output_, static_cast<int64_t>(commons::nowMs()));
    started_ = true;
  }
}

Status AudioDumpSlot::install(std::unique_ptr<IAudioDump>* dump) {
  if (dump == nullptr || *dump == nullptr) return kErrInvalidState;
  commons::MutexLock lock(&mutex_);
  if (dump_ != nullptr) return kErrInvalidState;
  dump_ = std::move(*dump);
  started_ = false;
  startIfReady();
  has_dump_.store(true, std::memory_order_release);
  return Status::ok();
}

void AudioDumpSlot::exchange(std::unique_ptr<IAudioDump>* dump) {
  if (dump == nullptr) return;
  commons::MutexLock lock(&mutex_);
  dump_.swap(*dump);
  started_ = false;
  startIfReady();
  has_dump_.store(dump_ != nullptr, std::memory_order_release);
}

Status AudioDumpSlot::remove() {
  std::unique_ptr<IAudioDump> removed;
  {
    commons::MutexLock lock(&mutex_);
    if (dump_ == nullptr) return kErrInvalidState;
    removed = std::move(dump_);
    has_dump_.store(false, std::memory_order_release);
  }
  return Status::ok();  // `removed` is destroyed outside the slot
}

const void* AudioDumpSlot::installedDump() {
  commons::MutexLock lock(&mutex_);
  return dump_.get();
}

void AudioDumpSlot::write(const AudioDumpFormat& input, const AudioDumpFormat& output,
                          const int16_t* samples, size_t count) {
  if (!has_dump_.load(std::memory_order_acquire) &&
      formats_filled_.load(std::memory_order_acquire)) {
    return;
  }
  if (!mutex_.try_lock()) {
    skipped_.fetch_add(1);
    return;
  }
  mutex_.assertHeld();
  if (!input_.filled()) input_ = input;
  if (!output_.filled()) output_ = output;
  formats_filled_.store(output_.filled(), std::memory_order_release);
  if (dump_ != nullptr) {
    startIfReady();
    if (count != 0) dump_->write(samples, count * sizeof(int16_t));
  }
  mutex_.unlock();
}

}  // namespace rtc
}  // namespace qovix
