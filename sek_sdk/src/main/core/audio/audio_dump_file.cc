#include "sek_sdk/src/main/core/audio/audio_dump_file.h"

#include <limits>
#include <utility>
#include <vector>

#include "media_engine2/qovix/modules/audio_device/dump_file_writer.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "WTFT";

std::atomic<int64_t>& defaultBudget() {
  static std::atomic<int64_t> budget{AudioDumpFile::kDefaultBudgetBytes};
  return budget;
}

bool isPcmKind(uint32_t kind) { return kind == 3 || kind == 4; }

void putLe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

// The four letters of a chunk name.
void putTag(uint8_t* out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(tag[i]);
}

void putLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A plain file name: no separator, no parent step, nothing hidden behind.
bool plainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
  return name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

void setDefaultAudioDumpBudget(int64_t bytes) {
  defaultBudget().store(bytes > 0 ? bytes : AudioDumpFile::kDefaultBudgetBytes);
}

int64_t defaultAudioDumpBudget() { return defaultBudget().load(); }

void buildWavHeader(uint16_t channels, uint32_t sample_rate, uint32_t data_bytes, uint8_t* out) {
  putTag(out, "RIFF");
  putLe32(out + 4, data_bytes > UINT32_MAX - 36 ? UINT32_MAX : data_bytes + 36);
  putTag(out + 8, "WAVE");
  putTag(out + 12, "fmt ");
  putLe32(out + 16, 16);
  putLe16(out + 20, 1);
  putLe16(out + 22, channels);
  putLe32(out + 24, sample_rate);
  putLe32(out + 28, static_cast<uint32_t>(static_cast<uint64_t>(sample_rate) * channels * 2));
  putLe16(out + 32, static_cast<uint16_t>(channels * 2));
  putLe16(out + 34, 16);
  putTag(out + 36, "data");
  putLe32(out + 40, data_bytes);
}

// What the write tasks share with the dump; the lock keeps a close by the
// destructor (after a bounded wait) from meeting a task still running.
struct AudioDumpFile::State {
  commons::Mutex mutex;
  std::unique_ptr<webrtc::DumpFileWriter> writer GUARDED_BY(mutex);
  int64_t budget GUARDED_BY(mutex) = 0;
  // Where the last WAV header starts and the sample bytes written after it.
  bool hasHeader GUARDED_BY(mutex) = false;
  uint64_t headerOffset GUARDED_BY(mutex) = 0;
  uint16_t headerChannels GUARDED_BY(mutex) = 0;
  uint32_t headerRate GUARDED_BY(mutex) = 0;
  uint64_t dataBytes GUARDED_BY(mutex) = 0;
  std::atomic<size_t> pending{0};

  // False once the budget is used up (the file is then closed).
  bool charge(size_t bytes) REQUIRES(mutex) {
    const uint64_t cost = static_cast<uint64_t>(bytes) + 4;
    if (static_cast<uint64_t>(budget) < cost) {
      closeFile();
      return false;
    }
    budget -= static_cast<int64_t>(cost);
    return true;
  }

  void writeData(const std::vector<uint8_t>& bytes) REQUIRES(mutex) {
    if (!writer || !charge(bytes.size())) return;
    if (bytes.empty()) return;
    if (!writer->Write(bytes.data(), bytes.size())) {
      commons::log(commons::kLogWarning, "%s: Write to file failed", kTag);
      return;
    }
    if (hasHeader) dataBytes += bytes.size();
  }

  void writeHeader(uint16_t channels, uint32_t rate, uint32_t kind) REQUIRES(mutex) {
    if (!writer || !charge(0) || !isPcmKind(kind)) return;
    finishHeader();
    uint8_t header[kWavHeaderBytes];
    buildWavHeader(channels, rate, 0, header);
    const uint64_t offset = writer->BytesWritten();
    if (!writer->Write(header, sizeof(header))) {
      commons::log(commons::kLogWarning, "%s: Write to file WAV header failed", kTag);
      return;
    }
    hasHeader = true;
    headerOffset = offset;
    headerChannels = channels;
    headerRate = rate;
    dataBytes = 0;
  }

  // Fills in the sizes of the last header from what followed it.
  void finishHeader() REQUIRES(mutex) {
    if (!writer || !hasHeader) return;
    const uint32_t data =
        dataBytes > UINT32_MAX - 36 ? UINT32_MAX - 36 : static_cast<uint32_t>(dataBytes);
    uint8_t header[kWavHeaderBytes];
    buildWavHeader(headerChannels, headerRate, data, header);
    if (!writer->Rewrite(headerOffset, header, sizeof(header))) {
      commons::log(commons::kLogWarning, "%s: Write to file WAV header failed", kTag);
    }
    hasHeader = false;
  }

  void closeFile() REQUIRES(mutex) {
    if (!writer) return;
    finishHeader();
    writer->Close();
    writer.reset();
  }
};

std::unique_ptr<AudioDumpFile> AudioDumpFile::create(const std::string& folder,
                                                     const std::string& name, int64_t budget_bytes,
                                                     std::shared_ptr<::rtc::TaskQueue> queue) {
  if (!queue || folder.empty() || !plainName(name)) return nullptr;
  std::string path = commons::joinPath(folder, name);
  std::unique_ptr<webrtc::DumpFileWriter> writer = webrtc::DumpFileWriter::Create();
  // Never over anything already there, never through a link.
  if (!writer->CreateNew(path)) return nullptr;
  const int64_t budget = budget_bytes > 0 ? budget_bytes : defaultAudioDumpBudget();
  // The writer's own limit matches the budget (no 32-bit cut).
  writer->SetMaxFileSize(static_cast<uint64_t>(budget));
  auto state = std::make_shared<State>();
  {
    commons::MutexLock lock(&state->mutex);
    state->writer = std::move(writer);
    state->budget = budget;
  }
  return std::unique_ptr<AudioDumpFile>(
      new AudioDumpFile(std::move(state), std::move(queue), std::move(path)));
}

AudioDumpFile::AudioDumpFile(std::shared_ptr<State> state, std::shared_ptr<::rtc::TaskQueue> queue,
                             std::string path)
    : state_(std::move(state)), queue_(std::move(queue)), path_(std::move(path)) {}

AudioDumpFile::~AudioDumpFile() {
  if (queue_->IsCurrentThread()) {
    // Waiting here for our own queue would never end: close at once.
    commons::log(commons::kLogWarning, "%s: dump %s destroyed on its own queue, closed unflushed",
                 kTag, path_.c_str());
  } else {
    auto drained = std::make_shared<commons::OneShotEvent>();
    queue_->Post([drained] { drained->set(); });
    if (drained->wait(kCloseWaitMs) != commons::kWaitOk) {
      commons::log(commons::kLogWarning, "%s: dump %s still busy after %d ms, closing", kTag,
                   path_.c_str(), kCloseWaitMs);
    }
  }
  commons::MutexLock lock(&state_->mutex);
  state_->closeFile();
}

bool AudioDumpFile::reserve(size_t bytes) {
  size_t pending = state_->pending.load();
  do {
    if (bytes > kMaxPendingBytes || pending > kMaxPendingBytes - bytes) {
      dropped_.fetch_add(1);
      return false;
    }
  } while (!state_->pending.compare_exchange_weak(pending, pending + bytes));
  return true;
}

void AudioDumpFile::start(const AudioDumpFormat& input, const AudioDumpFormat& output,
                          int64_t now_ms) {
  (void)input;
  (void)now_ms;
  if (!isPcmKind(output.formatCode)) return;
  const uint16_t channels = static_cast<uint16_t>(output.channels);
  const uint32_t rate = output.sampleRate;
  const uint32_t kind = output.formatCode;
  std::shared_ptr<State> state = state_;
  queue_->Post([state, channels, rate, kind] {
    commons::MutexLock lock(&state->mutex);
    state->writeHeader(channels, rate, kind);
  });
}

void AudioDumpFile::write(const void* data, size_t bytes) {
  if (data == nullptr && bytes != 0) return;
  if (!reserve(bytes)) return;
  std::vector<uint8_t> copy;
  if (bytes != 0) {
    const auto* begin = static_cast<const uint8_t*>(data);
    copy.assign(begin, begin + bytes);
  }
  std::shared_ptr<State> state = state_;
  queue_->Post([state, copy = std::move(copy)] {
    {
      commons::MutexLock lock(&state->mutex);
      state->writeData(copy);
    }
    state->pending.fetch_sub(copy.size());
  });
}

namespace {

class DumpPayloadObserver : public IAudioDumpObserver {
 public:
  explicit DumpPayloadObserver(std::unique_ptr<AudioDumpFile> dump) : dump_(std::move(dump)) {}
  void onPayload(const uint8_t* data, size_t length) override { dump_->write(data, length); }

 private:
  std::unique_ptr<AudioDumpFile> dump_;
};

}  // namespace

std::shared_ptr<IAudioDumpObserver> dumpObserverOf(std::unique_ptr<AudioDumpFile> dump) {
  if (!dump) return nullptr;
  return std::make_shared<DumpPayloadObserver>(std::move(dump));
}

}  // namespace rtc
}  // namespace qovix
