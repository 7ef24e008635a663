#ifndef SEK_SDK_SRC_MAIN_CORE_EXTENSION_CONTROL_IMPL_H_
#define SEK_SDK_SRC_MAIN_CORE_EXTENSION_CONTROL_IMPL_H_

// The process's extension control: the registry of extension providers by
// name (filters and sinks are looked up in it) and the small services that
// extensions use: frames made and copied over the process frame buffer pool,
// idle buffers freed, a frame written to a file, log lines.
//
//   ExtensionControlImpl* control = ExtensionControlImpl::create();
//   control->addProvider("io.qovix.builtin", provider);
//   qovix_refptr<IExtensionProvider> found = control->findExtension("io.qovix.builtin");
//   ExtensionControlImpl::releaseInstance();
//
// Thread: the provider map lives on the major worker (each operation waits
// for it, inline there); frames, files and logs run on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "media_engine2/qovix/video_frame_buffer/plugin_video_frame.h"
#include "sek_sdk/src/main/core/extension_control.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// A video frame handed to extensions: a frame kind (carried unchanged), the
// pixel block of its pixel format and two attributes that copies carry
// over. Used by one thread at a time.
class ExtensionVideoFrame : public ::rtc::RefCountInterface {
 public:
  static qovix_refptr<ExtensionVideoFrame> create(int frame_kind, int pixel_format, int width,
                                                  int height);

  void AddRef() const override { ref_count_.IncRef(); }
  int Release() const override;

  int frameKind() const { return frame_kind_; }
  int pixelFormat() const { return pixels_->kind(); }
  int width() const { return pixels_->width(); }
  int height() const { return pixels_->height(); }
  size_t dataSize() const { return pixels_->size(); }
  const uint8_t* data() const { return pixels_->data(); }
  uint8_t* mutableData() { return pixels_->mutableData(); }
  int32_t attribute32() const { return attribute32_; }
  void setAttribute32(int32_t value) { attribute32_ = value; }
  int64_t attribute64() const { return attribute64_; }
  void setAttribute64(int64_t value) { attribute64_ = value; }
  // The frame the video pipeline takes.
  const webrtc::VideoFrame& frame() const { return pixels_->frame(); }

 private:
  ExtensionVideoFrame(int frame_kind, ::rtc::scoped_refptr<webrtc::PluginVideoFrame> pixels)
      : frame_kind_(frame_kind), pixels_(std::move(pixels)) {}
  ~ExtensionVideoFrame() override = default;

  const int frame_kind_;
  const ::rtc::scoped_refptr<webrtc::PluginVideoFrame> pixels_;
  int32_t attribute32_ = 0;
  int64_t attribute64_ = 0;
  mutable ::rtc::RefCounter ref_count_;
};

// What getFlags reports.
struct ExtensionControlFlags {
  uint8_t first = 0;
  uint8_t second = 0;
};

class ExtensionControlImpl : public IExtensionControl {
 public:
  // Frame kind 1 carries no frame.
  static constexpr int kNoFrameKind = 1;

  // The instance, made when there is none.
  static ExtensionControlImpl* create();
  // The instance or null; never makes one.
  static ExtensionControlImpl* getInstance();
  // Destroys the instance (and releases its providers), if any.
  static void releaseInstance();

  ExtensionControlImpl(const ExtensionControlImpl&) = delete;
  ExtensionControlImpl& operator=(const ExtensionControlImpl&) = delete;

  // Null for a null or empty name (asked of no worker) or one not
  // registered.
  qovix_refptr<IExtensionProvider> findExtension(const char* name);
  // On the major worker: the map's entry, or null.
  qovix_refptr<IExtensionProvider> getExtensionProvider(const char* vendor) override;

  void getFlags(ExtensionControlFlags* flags);
  // -2 for a null or empty name or a null provider, -19 when the name is
  // taken (the first provider stays), else 0; or the major worker's failure.
  int addProvider(const char* name, const qovix_refptr<IExtensionProvider>& provider) override;
  // -2 for a null or empty name, -3 when it is not registered, else 0.
  int removeProvider(const char* name);
  // Null for frame kind 1 and for pixel formats outside 1-6 (logged), or
  // when no buffer can be had; never a frame without a buffer.
  qovix_refptr<ExtensionVideoFrame> makeVideoFrame(int frame_kind, int pixel_format, int width,
                                                   int height);
  // A new frame of the source's shape with its attributes and bytes; null
  // for a null source or when the new frame cannot hold the source's bytes.
  qovix_refptr<ExtensionVideoFrame> duplicateVideoFrame(const ExtensionVideoFrame* source);
  // Frees the pool's idle buffers, unless the kind is 1.
  void releaseIdleFrameBuffers(int frame_kind);
  // Replaces `path` with the frame's bytes through a temporary file beside
  // it renamed into place once every byte is written and the file closed:
  // -2 for a null frame or path or a file that cannot be made, -1 when a
  // write, the close or the rename fails (the old file then stays).
  int writeFrameToFile(const ExtensionVideoFrame* frame, const char* path);
  // Logs "[Extension]: text" at the level for public level 1, 2, 4 or 8
  // (others are not logged); 0.
  int logMessage(int level, const char* text);

 private:
  ExtensionControlImpl() = default;
  ~ExtensionControlImpl() override;
  // Runs `task` on the major worker and waits; the worker's failure code
  // when it cannot.
  static int onMajor(std::function<int()> task);

  // Major worker.
  std::unordered_map<std::string, qovix_refptr<IExtensionProvider>> providers_;
  commons::Mutex file_mutex_;
};

// Makes the process's instance the service's extension control (the makers
// used when no others are installed).
ExtensionControlMakers builtinExtensionControlMakers();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_EXTENSION_CONTROL_IMPL_H_
