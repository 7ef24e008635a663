#include "sek_sdk/src/main/engine/builtin_extensions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/extension_control.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/random.h"

namespace qovix {
namespace rtc {

ExtensionFilterRegistry::ExtensionFilterRegistry(ControlSource extension_control)
    : extension_control_(std::move(extension_control)) {
  positions_.max_load_factor(1.0f);
}

ExtensionFilterRegistry::~ExtensionFilterRegistry() {
  commons::MutexLock lock(&mutex_);
  filters_.clear();
}

bool ExtensionFilterRegistry::keyOf(const char* name, const char* vendor, std::string* key) {
  if (vendor == nullptr || vendor[0] == '\0') vendor = kBuiltinExtensionVendor;
  if (name == nullptr || name[0] == '\0') return false;
  *key = std::string(name) + "." + vendor;
  return true;
}

int ExtensionFilterRegistry::addExtensionFilter(const char* name, const char* vendor,
                                                qovix_refptr<IVideoFilter> filter) {
  if (!filter) return errorResult(kErrInvalidArgument);
  std::string key;
  if (!keyOf(name, vendor, &key)) return 0;
  commons::MutexLock lock(&mutex_);
  if (positions_.count(key) != 0) return 0;
  positions_[key] = static_cast<int32_t>(filters_.size());
  filters_.push_back(std::move(filter));
  return 0;
}

int ExtensionFilterRegistry::createExtensionFilter(const char* name, const char* vendor) {
  IExtensionControl* control = extension_control_ ? extension_control_() : nullptr;
  if (control == nullptr) return errorResult(kErrInvalidState);
  qovix_refptr<IExtensionProvider> provider = lookupExtensionProvider(control, vendor);
  if (!provider) return errorResult(kErrFailed);
  qovix_refptr<IVideoFilter> filter = provider->createVideoFilter(name);
  if (!filter) return errorResult(kErrFailed);
  addExtensionFilter(name, vendor, std::move(filter));
  return 0;
}

int ExtensionFilterRegistry::removeExtensionFilter(const char* name, const char* vendor) {
  std::string key;
  if (!keyOf(name, vendor, &key)) return 0;
  qovix_refptr<IVideoFilter> removed;
  commons::MutexLock lock(&mutex_);
  auto it = positions_.find(key);
  if (it == positions_.end()) return 0;
  int32_t position = it->second;
  positions_.erase(it);
  removed = std::move(filters_[position]);
  filters_.erase(filters_.begin() + position);
  // Every key after the removed filter moves down with its filter.
  for (auto& entry : positions_) {
    if (entry.second > position) --entry.second;
  }
  return 0;
}

qovix_refptr<IVideoFilter> ExtensionFilterRegistry::findExtensionFilter(const char* name,
                                                                        const char* vendor) {
  std::string key;
  if (!keyOf(name, vendor, &key)) return nullptr;
  commons::MutexLock lock(&mutex_);
  auto it = positions_.find(key);
  return it == positions_.end() ? nullptr : filters_[it->second];
}

std::vector<qovix_refptr<IVideoFilter>> ExtensionFilterRegistry::listExtensionFilters() {
  commons::MutexLock lock(&mutex_);
  return filters_;
}

bool BuiltinBeautyFilter::adaptRawFrame(const media::base::VideoFrame& in,
                                        media::base::VideoFrame& out) {
  // The frame passes unchanged: answering with its own description keeps
  // the planes as they are.
  out = in;
  return true;
}

I420FileDumpSink::I420FileDumpSink(const std::string& prefix, DumpSinkSettings settings)
    : prefix_(prefix.substr(0, kMaxPrefix)), settings_(std::move(settings)) {}

I420FileDumpSink::~I420FileDumpSink() {
  commons::MutexLock lock(&mutex_);
  if (file_ != nullptr) fclose(file_);
}

std::string I420FileDumpSink::path() {
  commons::MutexLock lock(&mutex_);
  return path_;
}

uint64_t I420FileDumpSink::bytesWritten() {
  commons::MutexLock lock(&mutex_);
  return written_;
}

int I420FileDumpSink::onFrame(const media::base::VideoFrame& frame) {
  uint32_t n = frames_++;
  if (n < settings_.firstFrame || n > settings_.lastFrame) return 0;
  commons::MutexLock lock(&mutex_);
  if (file_ != nullptr) {
    writeFrame(frame);
  } else {
    // The frame that opens the file is not written.
    openFile(frame.width, frame.height);
  }
  return 0;
}

void I420FileDumpSink::openFile(int width, int height) {
  std::string folder = settings_.folder.empty() ? commons::getLogFolder() : settings_.folder;
  char time_text[32] = "";
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) {
    strftime(time_text, sizeof(time_text), "TIME%H_%M_%S", &local);
  }
  int number =
      static_cast<int>(commons::uniformIntFromEngine(0, std::numeric_limits<int32_t>::max()));
  char name[260];
  snprintf(name, sizeof(name), "%s_dumper_W%d_H%d_%s_%d.i420", prefix_.c_str(), width, height,
           time_text, number);
  int fd = -1;
  if (!folder.empty()) {
    std::string full = folder + (folder.back() == '/' ? "" : "/") + name;
    fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file_ = fdopen(fd, "wb");
      if (file_ == nullptr) {
        ::close(fd);
      } else {
        path_ = full;
      }
    }
  }
  if (file_ == nullptr) {
    commons::log(commons::kLogError, "Failed to open binary i420 dump data file.\n");
    return;
  }
  commons::log(commons::kLogInfo, "Output file: %s has been created.\n", path_.c_str());
}

void I420FileDumpSink::writeFrame(const media::base::VideoFrame& frame) {
  const int w = frame.width;
  const int h = frame.height;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  if (w <= 0 || h <= 0 || frame.yBuffer == nullptr || frame.uBuffer == nullptr ||
      frame.vBuffer == nullptr || frame.yStride < w || frame.uStride < cw || frame.vStride < cw) {
    return;
  }
  const uint64_t bytes = static_cast<uint64_t>(w) * h + 2 * static_cast<uint64_t>(cw) * ch;
  if (written_ + bytes > settings_.maxFileBytes) {
    if (!limit_logged_) {
      limit_logged_ = true;
      commons::log(commons::kLogWarning, "I420 dump file %s reached its limit of %llu bytes",
                   path_.c_str(),
                   static_cast<unsigned long long>(settings_.maxFileBytes));  // NOLINT
    }
    return;
  }
  struct Plane {
    const uint8_t* data;
    int stride;
    int width;
    int rows;
  } planes[] = {{frame.yBuffer, frame.yStride, w, h},
                {frame.uBuffer, frame.uStride, cw, ch},
                {frame.vBuffer, frame.vStride, cw, ch}};
  for (const Plane& plane : planes) {
    for (int row = 0; row < plane.rows; ++row) {
      const uint8_t* line = plane.data + static_cast<size_t>(row) * plane.stride;
      size_t done = fwrite(line, 1, static_cast<size_t>(plane.width), file_);
      written_ += done;
      // A short write ends this frame.
      if (done != static_cast<size_t>(plane.width)) return;
    }
  }
  // Each frame reaches the file whole, for readers while the track runs.
  fflush(file_);
}

qovix_refptr<IAudioFilter> BuiltinVideoExtensionProvider::createAudioFilter(const char* name) {
  (void)name;
  return nullptr;
}

qovix_refptr<IVideoFilter> BuiltinVideoExtensionProvider::createVideoFilter(const char* name) {
  if (name == nullptr || strcmp(name, "beauty") != 0) return nullptr;
  return qovix_refptr<IVideoFilter>(new ::rtc::RefCountedObject<BuiltinBeautyFilter>());
}

qovix_refptr<IVideoSinkBase> BuiltinVideoExtensionProvider::createVideoSink(const char* name) {
  if (name == nullptr || strcmp(name, "file") != 0) return nullptr;
  return qovix_refptr<IVideoSinkBase>(new ::rtc::RefCountedObject<I420FileDumpSink>("", dump_));
}

qovix_refptr<IExtensionProvider> createBuiltinVideoExtensionProvider() {
  return qovix_refptr<IExtensionProvider>(
      new ::rtc::RefCountedObject<BuiltinVideoExtensionProvider>());
}

}  // namespace rtc
}  // namespace qovix
