#include "sek_sdk/src/main/core/media_player/ffmpeg/ffmpeg_format_library.h"

#include <dlfcn.h>

#include <cstddef>
#include <string>

extern "C" {
#include <libavutil/mem.h>
}

#include "common/sanitizers/sanitizers.h"
#include "sek_sdk/src/utils/log/logger.h"

#if defined(QOVIX_ADDRESS_SANITIZER) || defined(QOVIX_THREAD_SANITIZER)
#define QOVIX_SANITIZER_RUNTIME 1
#endif

namespace qovix {
namespace rtc {
namespace {

#define QOVIX_STRINGIFY_INNER(x) #x
#define QOVIX_STRINGIFY(x) QOVIX_STRINGIFY_INNER(x)
constexpr char kLibraryName[] = "libavformat.so." QOVIX_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr size_t kLargestMediaBlock = 64u << 20;

template <typename Function>
bool take(void* handle, const char* name, Function* out, std::string* missing) {
  *out = reinterpret_cast<Function>(dlsym(handle, name));
  if (*out == nullptr) *missing += std::string(missing->empty() ? "" : ", ") + name;
  return *out != nullptr;
}

const FfmpegFormatLibrary* load() {
#ifdef QOVIX_SANITIZER_RUNTIME
  const int flags = RTLD_NOW | RTLD_LOCAL;
#else
  const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif
  void* handle = dlopen(kLibraryName, flags);
  if (handle == nullptr) {
    const char* reason = dlerror();
    commons::logStartFailure("[MPSF]: no media can be played: %s cannot be loaded (%s)",
                             kLibraryName, reason != nullptr ? reason : "unknown");
    return nullptr;
  }
  // A file is outside input: a few KB whose tables claim millions of
  // entries would otherwise have the demuxer allocate hundreds of MB at
  // once. No block a playable file needs comes near this (an 8K picture's
  // plane is 33 MB).
  av_max_alloc(kLargestMediaBlock);
  auto* library = new FfmpegFormatLibrary();  // kept for the process's life
  std::string missing;
  take(handle, "avformat_alloc_context", &library->alloc_context, &missing);
  take(handle, "avformat_open_input", &library->open_input, &missing);
  take(handle, "avformat_find_stream_info", &library->find_stream_info, &missing);
  take(handle, "avformat_close_input", &library->close_input, &missing);
  take(handle, "avformat_seek_file", &library->seek_file, &missing);
  take(handle, "av_find_best_stream", &library->find_best_stream, &missing);
  take(handle, "av_read_frame", &library->read_frame, &missing);
  take(handle, "avio_alloc_context", &library->avio_alloc_context, &missing);
  take(handle, "avio_context_free", &library->avio_context_free, &missing);
  take(handle, "avio_feof", &library->avio_feof, &missing);
  if (!missing.empty()) {
    commons::logStartFailure("[MPSF]: no media can be played: %s lacks %s", kLibraryName,
                             missing.c_str());
    delete library;
    return nullptr;
  }
  commons::log(commons::kLogInfo, "[MPSF]: %s loaded", kLibraryName);
  return library;
}

}  // namespace

const FfmpegFormatLibrary* ffmpegFormatLibrary() {
  static const FfmpegFormatLibrary* const kLibrary = load();
  return kLibrary;
}

const char* ffmpegFormatLibraryName() { return kLibraryName; }

}  // namespace rtc
}  // namespace qovix
