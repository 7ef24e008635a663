#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_DUMP_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_DUMP_H_

// Audio dumps of the audio wrappers: a dump receives 16-bit PCM blocks from
// an audio thread, so starting and writing it must neither block nor
// allocate; a dump that cannot take a block drops it and counts the drop.
// AudioDumpSlot is where a wrapper keeps one dump: installed and removed from
// SDK workers, written from the audio thread, which skips a block rather than
// wait while a worker holds the slot.
//
//   slot.install(&dump);                                   // a worker
//   slot.write(in_format, out_format, samples, count);     // audio thread
//
// MemoryAudioDump keeps the blocks in a buffer of fixed size.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sek_sdk/src/utils/errors/status.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// One side's format; format code 3 is 16-bit PCM.
struct AudioDumpFormat {
  uint32_t bytesPerFrame = 0;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t formatCode = 0;

  static AudioDumpFormat pcm16(uint32_t channels, uint32_t sample_rate) {
    return AudioDumpFormat{2 * channels, channels, sample_rate, 3};
  }
  bool filled() const { return channels != 0 && sampleRate != 0; }
};

// Sees each frame payload as it passes (encoder and decoder dumps).
class IAudioDumpObserver {
 public:
  virtual ~IAudioDumpObserver() = default;
  virtual void onPayload(const uint8_t* data, size_t length) = 0;
};

class IAudioDump {
 public:
  virtual ~IAudioDump() = default;
  // Once, before the first block (audio thread).
  virtual void start(const AudioDumpFormat& input, const AudioDumpFormat& output,
                     int64_t now_ms) = 0;
  // Hands over one block (audio thread); never blocks.
  virtual void write(const void* data, size_t bytes) = 0;
};

// Thread: any; the audio thread writes, a reader takes the contents.
class MemoryAudioDump : public IAudioDump {
 public:
  explicit MemoryAudioDump(size_t capacity_bytes);

  void start(const AudioDumpFormat& input, const AudioDumpFormat& output, int64_t now_ms) override;
  // A block that does not fit whole is dropped and counted.
  void write(const void* data, size_t bytes) override;

  std::vector<int16_t> samples() const;
  AudioDumpFormat outputFormat() const;
  int starts() const;
  uint64_t droppedBlocks() const { return dropped_.load(); }

 private:
  mutable commons::Mutex mutex_;
  std::vector<uint8_t> buffer_ GUARDED_BY(mutex_);
  size_t used_ GUARDED_BY(mutex_) = 0;
  AudioDumpFormat output_ GUARDED_BY(mutex_);
  int starts_ GUARDED_BY(mutex_) = 0;
  std::atomic<uint64_t> dropped_{0};
};

// Thread: SDK workers install and remove the dump, the audio thread writes
// through it.
class AudioDumpSlot {
 public:
  AudioDumpSlot() = default;
  AudioDumpSlot(const AudioDumpSlot&) = delete;
  AudioDumpSlot& operator=(const AudioDumpSlot&) = delete;

  // Takes `*dump` unless one is installed already (kErrInvalidState, the
  // caller keeps it). Once audio has passed, the new dump starts at once.
  Status install(std::unique_ptr<IAudioDump>* dump);
  // Exchanges the installed dump with `*dump` (either may be null).
  void exchange(std::unique_ptr<IAudioDump>* dump);
  // Releases the installed dump; kErrInvalidState when there is none.
  Status remove();
  // The installed dump, for the warning lines that name it.
  const void* installedDump();
  bool hasDump() const { return has_dump_.load(std::memory_order_acquire); }

  // Audio thread: fills the formats that are not yet filled, starts the dump
  // with the first block and writes `count` samples. A block that meets a
  // worker inside the slot is skipped and counted.
  void write(const AudioDumpFormat& input, const AudioDumpFormat& output, const int16_t* samples,
             size_t count);
  uint64_t skippedBlocks() const { return skipped_.load(); }

 private:
  void startIfReady() REQUIRES(mutex_);

  commons::Mutex mutex_;
  std::unique_ptr<IAudioDump> dump_ GUARDED_BY(mutex_);
  AudioDumpFormat input_ GUARDED_BY(mutex_);
  AudioDumpFormat output_ GUARDED_BY(mutex_);
  bool started_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> has_dump_{false};
  std::atomic<bool> formats_filled_{false};
  std::atomic<uint64_t> skipped_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_DUMP_H_
