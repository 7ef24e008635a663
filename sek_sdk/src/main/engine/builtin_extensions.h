#ifndef SEK_SDK_SRC_MAIN_ENGINE_BUILTIN_EXTENSIONS_H_
#define SEK_SDK_SRC_MAIN_ENGINE_BUILTIN_EXTENSIONS_H_

// What the engine contributes to the extension scheme: the registry of
// video filters the application enables by name and vendor, and the builtin
// provider registered as "io.qovix.builtin", which offers the video filter
// "beauty" and the video sink "file" (an I420 frame dump into the log
// folder).
//
//   ExtensionFilterRegistry registry(extension_control_source);
//   registry.createExtensionFilter("beauty", nullptr);   // 0
//   for (auto& filter : registry.listExtensionFilters()) track->addVideoFilter(filter, 1);

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class IExtensionControl;

// Thread: any; guarded by its own mutex.
class ExtensionFilterRegistry {
 public:
  using ControlSource = std::function<IExtensionControl*()>;

  explicit ExtensionFilterRegistry(ControlSource extension_control);
  ~ExtensionFilterRegistry();
  ExtensionFilterRegistry(const ExtensionFilterRegistry&) = delete;
  ExtensionFilterRegistry& operator=(const ExtensionFilterRegistry&) = delete;

  // A null or empty vendor means "io.qovix.builtin" in every operation.
  // -2 for a null filter; else 0 (an empty name adds nothing, an existing
  // key keeps its filter).
  int addExtensionFilter(const char* name, const char* vendor, qovix_refptr<IVideoFilter> filter);
  // -8 without an extension control; -1 when the vendor has no provider or
  // it makes no such filter; else 0.
  int createExtensionFilter(const char* name, const char* vendor);
  int removeExtensionFilter(const char* name, const char* vendor);
  qovix_refptr<IVideoFilter> findExtensionFilter(const char* name, const char* vendor);
  // In insertion order.
  std::vector<qovix_refptr<IVideoFilter>> listExtensionFilters();

 private:
  static bool keyOf(const char* name, const char* vendor, std::string* key);

  commons::Mutex mutex_;
  std::unordered_map<std::string, int32_t> positions_ GUARDED_BY(mutex_);
  std::vector<qovix_refptr<IVideoFilter>> filters_ GUARDED_BY(mutex_);
  ControlSource extension_control_;
};

// A video filter that leaves frames as they are (the beauty effect itself
// is an extension's work).
class BuiltinBeautyFilter : public IVideoFilter {
 public:
  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) override;
  bool isEnabled() override { return true; }
};

struct DumpSinkSettings {
  // Where dump files land; empty: the log folder of the moment.
  std::string folder;
  // Writing stops before a frame that would take the file past this.
  uint64_t maxFileBytes = uint64_t{1} << 30;
  // Frames counted from 0; the first of the window opens the file.
  uint32_t firstFrame = 3599;
  uint32_t lastFrame = 5199;
};

// Dumps the frames of a window as raw I420 into one file of the log folder,
// "<prefix>_dumper_W<w>_H<h>_TIME<h>_<m>_<s>_<random>.i420" (created, never
// reused or followed through a link).
// Thread: the track's delivery thread brings the frames.
class I420FileDumpSink : public IVideoSinkBase {
 public:
  static constexpr size_t kMaxPrefix = 10;

  explicit I420FileDumpSink(const std::string& prefix,
                            DumpSinkSettings settings = DumpSinkSettings());
  ~I420FileDumpSink() override;

  int onFrame(const media::base::VideoFrame& frame) override;

  // The open file's path, "" before one was opened.
  std::string path();
  uint64_t bytesWritten();

 private:
  void openFile(int width, int height) REQUIRES(mutex_);
  void writeFrame(const media::base::VideoFrame& frame) REQUIRES(mutex_);

  const std::string prefix_;
  const DumpSinkSettings settings_;
  commons::Mutex mutex_;
  FILE* file_ GUARDED_BY(mutex_) = nullptr;
  std::string path_ GUARDED_BY(mutex_);
  uint64_t written_ GUARDED_BY(mutex_) = 0;
  bool limit_logged_ GUARDED_BY(mutex_) = false;
  // Counted on the frame thread alone.
  uint32_t frames_ = 0;
};

class BuiltinVideoExtensionProvider : public IExtensionProvider {
 public:
  explicit BuiltinVideoExtensionProvider(DumpSinkSettings dump = DumpSinkSettings())
      : dump_(std::move(dump)) {}
  qovix_refptr<IAudioFilter> createAudioFilter(const char* name) override;
  qovix_refptr<IVideoFilter> createVideoFilter(const char* name) override;
  qovix_refptr<IVideoSinkBase> createVideoSink(const char* name) override;

 private:
  const DumpSinkSettings dump_;
};

// A new provider holding the caller's reference.
qovix_refptr<IExtensionProvider> createBuiltinVideoExtensionProvider();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_BUILTIN_EXTENSIONS_H_
