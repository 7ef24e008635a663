#include "sek_sdk/src/main/core/extension_control_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/qovix/video_frame_buffer/raw_pixel_buffer.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[Extension]";
constexpr int kMinPixelFormat = webrtc::kRawPixelI420;
constexpr int kMaxPixelFormat = webrtc::kRawPixelBGRA;

commons::Mutex g_instance_mutex;
ExtensionControlImpl* g_instance GUARDED_BY(g_instance_mutex) = nullptr;

// The log level of a public level; 0 for none.
uint32_t logLevelOf(int level) {
  switch (level) {
    case 1:
      return commons::kLogInfo;
    case 2:
      return commons::kLogWarning;
    case 4:
      return commons::kLogError;
    case 8:
      return commons::kLogFatal;
    default:
      return 0;
  }
}

// Writes all of `size` bytes; false on any failure.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

// Frames.

qovix_refptr<ExtensionVideoFrame> ExtensionVideoFrame::create(int frame_kind, int pixel_format,
                                                              int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  ::rtc::scoped_refptr<webrtc::PluginVideoFrame> pixels =
      webrtc::PluginVideoFrame::create(pixel_format, width, height);
  if (!pixels || pixels->mutableData() == nullptr || pixels->size() == 0) return nullptr;
  return qovix_refptr<ExtensionVideoFrame>(new ExtensionVideoFrame(frame_kind, std::move(pixels)));
}

int ExtensionVideoFrame::Release() const {
  if (!ref_count_.DecRef()) return 1;
  delete this;
  return 0;
}

// The instance.

ExtensionControlImpl* ExtensionControlImpl::create() {
  commons::MutexLock lock(&g_instance_mutex);
  if (g_instance == nullptr) g_instance = new ExtensionControlImpl();
  return g_instance;
}

ExtensionControlImpl* ExtensionControlImpl::getInstance() {
  commons::MutexLock lock(&g_instance_mutex);
  return g_instance;
}

void ExtensionControlImpl::releaseInstance() {
  ExtensionControlImpl* instance = nullptr;
  {
    commons::MutexLock lock(&g_instance_mutex);
    instance = g_instance;
    g_instance = nullptr;
  }
  // Destroyed with the slot's lock free: the destruction waits for the major
  // worker, which may itself be asking for the instance.
  delete instance;
}

ExtensionControlImpl::~ExtensionControlImpl() {
  // The providers' references go with the map; a provider's release may
  // touch the worker's state, so it happens there when it can.
  onMajor([this] {
    providers_.clear();
    return 0;
  });
  providers_.clear();
}

int ExtensionControlImpl::onMajor(std::function<int()> task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return errorResult(kErrNotInitialized);
  return worker->syncCall(QOVIX_FROM_HERE, std::move(task), -1)
      .valueOr(errorResult(kErrNotInitialized));
}

// Providers.

qovix_refptr<IExtensionProvider> ExtensionControlImpl::findExtension(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  qovix_refptr<IExtensionProvider> found;
  const std::string key = name;
  onMajor([this, &key, &found] {
    auto entry = providers_.find(key);
    if (entry != providers_.end()) found = entry->second;
    return 0;
  });
  return found;
}

qovix_refptr<IExtensionProvider> ExtensionControlImpl::getExtensionProvider(const char* vendor) {
  if (vendor == nullptr) return nullptr;
  auto entry = providers_.find(vendor);
  return entry != providers_.end() ? entry->second : nullptr;
}

void ExtensionControlImpl::getFlags(ExtensionControlFlags* flags) {
  if (flags == nullptr) return;
  flags->first = 1;
  flags->second = 1;
}

int ExtensionControlImpl::addProvider(const char* name,
                                      const qovix_refptr<IExtensionProvider>& provider) {
  if (name == nullptr || *name == '\0' || !provider) return errorResult(kErrInvalidArgument);
  const std::string key = name;
  return onMajor([this, &key, &provider] {
    if (providers_.count(key) != 0) return errorResult(kErrAlreadyInUse);
    providers_.emplace(key, provider);
    return 0;
  });
}

int ExtensionControlImpl::removeProvider(const char* name) {
  if (name == nullptr || *name == '\0') return errorResult(kErrInvalidArgument);
  const std::string key = name;
  return onMajor([this, &key] {
    auto entry = providers_.find(key);
    if (entry == providers_.end()) return errorResult(kErrNotReady);
    providers_.erase(entry);
    return 0;
  });
}

// Frames.

qovix_refptr<ExtensionVideoFrame> ExtensionControlImpl::makeVideoFrame(int frame_kind,
                                                                       int pixel_format, int width,
                                                                       int height) {
  if (frame_kind == kNoFrameKind) return nullptr;
  if (pixel_format < kMinPixelFormat || pixel_format > kMaxPixelFormat) {
    commons::log(commons::kLogWarning, "%s: no video frame of pixel format %d", kTag, pixel_format);
    return nullptr;
  }
  qovix_refptr<ExtensionVideoFrame> frame =
      ExtensionVideoFrame::create(frame_kind, pixel_format, width, height);
  if (!frame) {
    commons::log(commons::kLogWarning, "%s: no buffer for a %dx%d frame of pixel format %d", kTag,
                 width, height, pixel_format);
  }
  return frame;
}

qovix_refptr<ExtensionVideoFrame> ExtensionControlImpl::duplicateVideoFrame(
    const ExtensionVideoFrame* source) {
  if (source == nullptr) return nullptr;
  qovix_refptr<ExtensionVideoFrame> copy =
      makeVideoFrame(source->frameKind(), source->pixelFormat(), source->width(), source->height());
  if (!copy) return nullptr;
  // The new block must hold every byte of the source.
  if (copy->dataSize() < source->dataSize() || source->data() == nullptr) return nullptr;
  copy->setAttribute32(source->attribute32());
  copy->setAttribute64(source->attribute64());
  std::memcpy(copy->mutableData(), source->data(), source->dataSize());
  return copy;
}

void ExtensionControlImpl::releaseIdleFrameBuffers(int frame_kind) {
  if (frame_kind == kNoFrameKind) return;
  webrtc::FrameBufferPool* pool = webrtc::FrameBufferPool::Instance();
  pool->releaseIdleI420();
  pool->releaseIdleSecond();
  pool->releaseIdleRaw();
}

int ExtensionControlImpl::writeFrameToFile(const ExtensionVideoFrame* frame, const char* path) {
  if (frame == nullptr || path == nullptr || *path == '\0') return errorResult(kErrInvalidArgument);
  commons::MutexLock lock(&file_mutex_);
  // A temporary file beside the target, renamed over it once complete, so
  // that a failed write never leaves a cut file under the name.
  std::string temporary = std::string(path) + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return errorResult(kErrInvalidArgument);
  bool ok = writeAll(fd, frame->data(), frame->data() != nullptr ? frame->dataSize() : 0);
  ok = ::fchmod(fd, 0644) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(name.data(), path) == 0;
  if (!ok) {
    ::unlink(name.data());
    commons::log(commons::kLogError, "%s: writing a frame to a file failed", kTag);
    return errorResult(kErrFailed);
  }
  return 0;
}

int ExtensionControlImpl::logMessage(int level, const char* text) {
  const uint32_t log_level = logLevelOf(level);
  if (log_level != 0) commons::log(log_level, "%s: %s", kTag, text != nullptr ? text : "");
  return 0;
}

ExtensionControlMakers builtinExtensionControlMakers() {
  ExtensionControlMakers makers;
  makers.create = []() -> IExtensionControl* { return ExtensionControlImpl::create(); };
  makers.release = [](IExtensionControl*) { ExtensionControlImpl::releaseInstance(); };
  return makers;
}

}  // namespace rtc
}  // namespace qovix
