#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_DUMP_FILE_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_DUMP_FILE_H_

// One stream of audio (16-bit PCM frames or encoded payloads) written to a
// new file in the log folder for diagnosis. Producers only copy and post:
// every file operation runs on the shared "audio-dump" task queue. A PCM
// dump starts with a 44-byte WAV header whose sizes are filled in when the
// file is closed; other dumps are raw bytes.
//
//   auto queue = std::make_shared<::rtc::TaskQueue>("audio-dump", ::rtc::TaskQueue::kLow);
//   auto dump = AudioDumpFile::create(log_folder, "audio_dump_enc_1.pb", 0, queue);
//   if (dump) node->setDumpObserver(dumpObserverOf(std::move(dump)));
//
// Thread: any for start/write (they never block on the file); the file state
// belongs to the "audio-dump" queue. Destroy it anywhere but on that queue.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_dump.h"

namespace qovix {
namespace rtc {

// A byte budget of 0 or less takes this cap.
void setDefaultAudioDumpBudget(int64_t bytes);
int64_t defaultAudioDumpBudget();

class AudioDumpFile : public IAudioDump {
 public:
  static constexpr const char* kQueueName = "audio-dump";
  static constexpr int64_t kDefaultBudgetBytes = 100LL * 1024 * 1024;
  // Bytes posted and not yet written beyond which a buffer is dropped.
  static constexpr size_t kMaxPendingBytes = 4 * 1024 * 1024;
  static constexpr int kCloseWaitMs = 5000;
  static constexpr size_t kWavHeaderBytes = 44;

  // A new file `name` (a plain name, no "/" nor "..") inside `folder`; null
  // when it is refused, already there, or cannot be created.
  static std::unique_ptr<AudioDumpFile> create(const std::string& folder, const std::string& name,
                                               int64_t budget_bytes,
                                               std::shared_ptr<::rtc::TaskQueue> queue);
  ~AudioDumpFile() override;
  AudioDumpFile(const AudioDumpFile&) = delete;
  AudioDumpFile& operator=(const AudioDumpFile&) = delete;

  // Stores the formats; an output of kind 3 or 4 (16-bit PCM) posts a header.
  void start(const AudioDumpFormat& input, const AudioDumpFormat& output, int64_t now_ms) override;
  void write(const void* data, size_t bytes) override;

  // Buffers dropped because too many bytes were waiting for the queue.
  uint64_t droppedBuffers() const { return dropped_.load(); }
  const std::string& path() const { return path_; }

  struct State;

 private:
  AudioDumpFile(std::shared_ptr<State> state, std::shared_ptr<::rtc::TaskQueue> queue,
                std::string path);
  bool reserve(size_t bytes);

  std::shared_ptr<State> state_;
  std::shared_ptr<::rtc::TaskQueue> queue_;
  const std::string path_;
  std::atomic<uint64_t> dropped_{0};
};

// The dump as a payload observer of the network nodes (encoder and decoder
// dumps).
std::shared_ptr<IAudioDumpObserver> dumpObserverOf(std::unique_ptr<AudioDumpFile> dump);

// The 44-byte WAV header of 16-bit PCM with `data_bytes` of samples.
void buildWavHeader(uint16_t channels, uint32_t sample_rate, uint32_t data_bytes, uint8_t* out);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_DUMP_FILE_H_
