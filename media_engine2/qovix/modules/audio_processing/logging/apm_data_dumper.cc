#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"

#include <mutex>
#include <unordered_set>
#include <utility>

#include "media_engine2/webrtc/common_audio/wav_file.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/platform_file.h"

namespace webrtc {
namespace {

// The process-wide directory and byte cap, and the ".pcm" paths open in any
// dumper (their names carry no instance, so two dumpers could meet on one).
struct SharedDumpState {
  std::mutex mutex;
  std::string directory;
  size_t max_file_bytes = ApmDataDumper::kDefaultMaxFileBytes;
  std::unordered_set<std::string> open_pcm_paths;
};

SharedDumpState& Shared() {
  static SharedDumpState* const kState = new SharedDumpState();  // never destroyed
  return *kState;
}

size_t MaxFileBytes() {
  SharedDumpState& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.max_file_bytes;
}

// The directory with its separator, or nothing.
std::string DirectoryPrefix() {
  std::string prefix = ApmDataDumper::dumpDirectory();
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  return prefix;
}

std::string CutToLimit(std::string path) {
  if (path.size() >= ApmDataDumper::kOutputDirMaxLength) {
    path.resize(ApmDataDumper::kOutputDirMaxLength - 1);
  }
  return path;
}

std::string RateTaggedBase(std::string_view name, int sample_rate_hz, size_t num_channels) {
  std::string path = DirectoryPrefix();
  path.append(name);
  path += "_" + std::to_string(sample_rate_hz) + "hz_" + std::to_string(num_channels) + "ch";
  return path;
}

}  // namespace

struct ApmDataDumper::RawFile {
  ~RawFile() {
    if (fclose(file) != 0) RTC_LOG_ERRNO(LS_ERROR) << "Cannot close " << path << ".";
  }
  FILE* file = nullptr;
  std::string path;
  size_t bytes = 0;
  size_t max_bytes = 0;
  bool stopped = false;
};

std::atomic<bool> ApmDataDumper::dumping_enabled_{false};

ApmDataDumper::ApmDataDumper(int instance_index) : instance_index_(instance_index) {}

ApmDataDumper::~ApmDataDumper() {
  pcm_files_.clear();
  wav_files_.clear();
  raw_files_.clear();
  if (registered_pcm_paths_.empty()) return;
  SharedDumpState& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  for (const std::string& path : registered_pcm_paths_) shared.open_pcm_paths.erase(path);
}

bool ApmDataDumper::setDumpDirectory(std::string_view output_dir) {
  if (output_dir.size() >= kOutputDirMaxLength) {
    RTC_LOG(LS_ERROR) << "Dump directory of " << output_dir.size()
                      << " characters refused; the limit is " << kOutputDirMaxLength - 1 << ".";
    return false;
  }
  SharedDumpState& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.directory.assign(output_dir);
  return true;
}

std::string ApmDataDumper::dumpDirectory() {
  SharedDumpState& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.directory;
}

void ApmDataDumper::setDumpingEnabled(bool on) {
  dumping_enabled_.store(on, std::memory_order_release);
}

void ApmDataDumper::setMaxFileBytes(size_t max_file_bytes) {
  SharedDumpState& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.max_file_bytes = max_file_bytes;
}

std::string ApmDataDumper::composeFileName(std::string_view name, int instance_index,
                                           int recording_set_index, std::string_view suffix) {
  std::string path = DirectoryPrefix();
  path.append(name);
  path += "_" + std::to_string(instance_index) + "-" + std::to_string(recording_set_index);
  path.append(suffix);
  return CutToLimit(std::move(path));
}

void ApmDataDumper::startNewRecordingSet() {
  rtc::ScopedMutexLock lock(&mutex_);
  ++recording_set_index_;
}

int ApmDataDumper::recordingSetIndex() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return recording_set_index_;
}

ApmDataDumper::RawFile* ApmDataDumper::rawDumpFile(std::string_view name) {
  std::string path = composeFileName(name, instance_index_, recording_set_index_, ".dat");
  auto it = raw_files_.find(path);
  if (it != raw_files_.end()) return it->second.get();
  std::unique_ptr<RawFile> raw;
  const int fd = rtc::EngineFile::Create(path.c_str());
  FILE* file =
      fd == rtc::kInvalidPlatformFileValue ? nullptr : rtc::EngineFile::OpenStream(fd, "wb");
  if (file == nullptr) {
    RTC_LOG_ERRNO(LS_ERROR) << "Cannot write to " << path << ".";
    if (fd != rtc::kInvalidPlatformFileValue) rtc::EngineFile::CloseDescriptor(fd);
  } else {
    raw = std::make_unique<RawFile>();
    raw->file = file;
    raw->path = path;
    raw->max_bytes = MaxFileBytes();
  }
  return raw_files_.emplace(std::move(path), std::move(raw)).first->second.get();
}

WavWriter* ApmDataDumper::wavDumpWriter(std::string_view name, int sample_rate_hz,
                                        size_t num_channels) {
  std::string path = composeFileName(name, instance_index_, recording_set_index_, ".wav");
  auto it = wav_files_.find(path);
  if (it != wav_files_.end()) return it->second.get();
  auto writer = std::make_unique<WavWriter>(path, sample_rate_hz, num_channels);
  writer->SetMaxFileBytes(MaxFileBytes());
  return wav_files_.emplace(std::move(path), std::move(writer)).first->second.get();
}

WavWriter* ApmDataDumper::rateTaggedDumpWriter(std::string_view name, int sample_rate_hz,
                                               size_t num_channels) {
  const std::string base = RateTaggedBase(name, sample_rate_hz, num_channels);
  const std::string key = CutToLimit(base + ".pcm");
  auto it = pcm_files_.find(key);
  if (it != pcm_files_.end()) return it->second.get();

  // Claim the plain name, or this dumper's own variant of it.
  std::string path;
  size_t max_bytes;
  {
    SharedDumpState& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    max_bytes = shared.max_file_bytes;
    for (std::string candidate :
         {key, CutToLimit(base + "_" + std::to_string(instance_index_) + ".pcm")}) {
      if (shared.open_pcm_paths.insert(candidate).second) {
        path = std::move(candidate);
        break;
      }
    }
  }
  std::unique_ptr<WavWriter> writer;
  if (path.empty()) {
    RTC_LOG(LS_ERROR) << "Cannot write to " << key << ": another dumper with instance "
                      << instance_index_ << " writes it.";
  } else {
    if (path != key) {
      RTC_LOG(LS_WARNING) << key << " is written by another dumper; dumping to " << path
                          << " instead.";
    }
    registered_pcm_paths_.push_back(path);
    writer = std::make_unique<WavWriter>(path, sample_rate_hz, num_channels);
    writer->SetMaxFileBytes(max_bytes);
  }
  return pcm_files_.emplace(key, std::move(writer)).first->second.get();
}

void ApmDataDumper::writeRaw(std::string_view name, const void* data, size_t bytes) {
  if (!dumpingEnabled()) return;
  rtc::ScopedMutexLock lock(&mutex_);
  RawFile* raw = rawDumpFile(name);
  if (raw == nullptr || raw->stopped) return;
  if (bytes > raw->max_bytes - raw->bytes) {
    raw->stopped = true;
    RTC_LOG(LS_WARNING) << raw->path << " reached its limit of " << raw->max_bytes
                        << " bytes; later values are dropped.";
    return;
  }
  if (fwrite(data, 1, bytes, raw->file) != bytes) {
    raw->stopped = true;
    RTC_LOG_ERRNO(LS_ERROR) << "Cannot write to " << raw->path << ".";
    return;
  }
  raw->bytes += bytes;
}

void ApmDataDumper::dumpRaw(std::string_view name, float value) {
  writeRaw(name, &value, sizeof(value));
}

void ApmDataDumper::dumpRaw(std::string_view name, int32_t value) {
  writeRaw(name, &value, sizeof(value));
}

void ApmDataDumper::dumpRaw(std::string_view name, bool value) {
  const int32_t as_number = value ? 1 : 0;
  writeRaw(name, &as_number, sizeof(as_number));
}

void ApmDataDumper::dumpRaw(std::string_view name, const float* values, size_t count) {
  writeRaw(name, values, count * sizeof(float));
}

template <typename Sample>
void ApmDataDumper::dumpSamples(bool rate_tagged, std::string_view name, const Sample* samples,
                                size_t count, int sample_rate_hz, size_t num_channels) {
  if (!dumpingEnabled()) return;
  rtc::ScopedMutexLock lock(&mutex_);
  WavWriter* writer = rate_tagged ? rateTaggedDumpWriter(name, sample_rate_hz, num_channels)
                                  : wavDumpWriter(name, sample_rate_hz, num_channels);
  if (writer != nullptr) writer->WriteSamples(samples, count);
}

void ApmDataDumper::dumpWav(std::string_view name, const float* samples, size_t count,
                            int sample_rate_hz, size_t num_channels) {
  dumpSamples(false, name, samples, count, sample_rate_hz, num_channels);
}

void ApmDataDumper::dumpWav(std::string_view name, const int16_t* samples, size_t count,
                            int sample_rate_hz, size_t num_channels) {
  dumpSamples(false, name, samples, count, sample_rate_hz, num_channels);
}

void ApmDataDumper::dumpRateTaggedWav(std::string_view name, const float* samples, size_t count,
                                      int sample_rate_hz, size_t num_channels) {
  dumpSamples(true, name, samples, count, sample_rate_hz, num_channels);
}

void ApmDataDumper::dumpRateTaggedWav(std::string_view name, const int16_t* samples, size_t count,
                                      int sample_rate_hz, size_t num_channels) {
  dumpSamples(true, name, samples, count, sample_rate_hz, num_channels);
}

}  // namespace webrtc
