#ifndef TESTING_VIDEO_VIDEO_TEST_SUPPORT_H_
#define TESTING_VIDEO_VIDEO_TEST_SUPPORT_H_

// Helpers of the video parser tests: committed bitstream fixtures, running
// ffmpeg (bounded in time) and reading its trace_headers output.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"

namespace qovix {
namespace testing {

// testing/video/fixtures/<name> in the source tree.
std::string VideoFixturePath(const std::string& name);
std::vector<uint8_t> ReadBinaryFile(const std::string& path);
bool WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh folder under /tmp, removed by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Ends a NAL unit body written by `writer` into `raw`: the RBSP stop bit,
// then the bytes up to it with emulation-prevention bytes inserted.
std::vector<uint8_t> finishNalBody(::rtc::BitBufferWriter* writer, const std::vector<uint8_t>& raw);

// Runs `command` through the shell under `timeout` (seconds) and collects its
// standard output and error; the exit status (124 after the time-out, 127
// when the program is missing).
int RunCommand(const std::string& command, std::string* output, int timeout_seconds = 60);

// One NAL unit as ffmpeg's trace_headers prints it: its section title and
// its syntax elements in order (array elements keep their "[i]" suffix).
struct TracedUnit {
  std::string title;
  std::vector<std::pair<std::string, int64_t>> fields;

  absl::optional<int64_t> Get(const std::string& name) const;
  // The value, or `fallback` when the element is absent.
  int64_t GetOr(const std::string& name, int64_t fallback) const;
};

// The units of the packets (the "Extradata" block before the first packet
// is skipped).
std::vector<TracedUnit> ParseTraceHeaders(const std::string& text);

// `ffmpeg -i file -c copy -bsf:v trace_headers -f null -`, parsed.
std::vector<TracedUnit> TraceHeadersOf(const std::string& file, std::string* error);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_VIDEO_TEST_SUPPORT_H_
