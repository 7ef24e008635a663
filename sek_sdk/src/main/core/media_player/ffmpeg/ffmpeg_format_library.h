#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_FFMPEG_FORMAT_LIBRARY_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_FFMPEG_FORMAT_LIBRARY_H_

// libavformat, loaded at the first open instead of linked. Debian's
// libavformat brings OpenSSL 3 along (through librabbitmq), and two libcrypto
// builds in one process bind each other's symbols without a word: linked,
// OpenSSL 3's own callers would run BoringSSL's code. Loaded with
// RTLD_DEEPBIND, libavformat and everything it brings look up their symbols
// among themselves first, so OpenSSL 3 serves them and the process's
// BoringSSL keeps serving the SDK. The sanitizer runtimes refuse
// RTLD_DEEPBIND; under them the library is opened without it.
//
//   const FfmpegFormatLibrary* avformat = ffmpegFormatLibrary();
//   if (avformat == nullptr) return false;      // logged with the reason
//   avformat->open_input(&context, url, nullptr, &options);
//
// Any thread; loaded once per process and never unloaded.

extern "C" {
#include <libavformat/avformat.h>
}

namespace qovix {
namespace rtc {

// The libavformat functions the reader calls, by their own names.
struct FfmpegFormatLibrary {
  decltype(&::avformat_alloc_context) alloc_context = nullptr;
  decltype(&::avformat_open_input) open_input = nullptr;
  decltype(&::avformat_find_stream_info) find_stream_info = nullptr;
  decltype(&::avformat_close_input) close_input = nullptr;
  decltype(&::avformat_seek_file) seek_file = nullptr;
  decltype(&::av_find_best_stream) find_best_stream = nullptr;
  decltype(&::av_read_frame) read_frame = nullptr;
  decltype(&::avio_alloc_context) avio_alloc_context = nullptr;
  decltype(&::avio_context_free) avio_context_free = nullptr;
  decltype(&::avio_feof) avio_feof = nullptr;
};

// The loaded functions, or null when the library or one of them is
// missing: that is logged once, naming what is missing.
const FfmpegFormatLibrary* ffmpegFormatLibrary();

// The file name looked for ("libavformat.so.<major>" of the headers built
// against).
const char* ffmpegFormatLibraryName();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_FFMPEG_FORMAT_LIBRARY_H_
