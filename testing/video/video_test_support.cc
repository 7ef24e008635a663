#include "testing/video/video_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"

namespace qovix {
namespace testing {

std::string VideoFixturePath(const std::string& name) {
  return std::string(QOVIX_VIDEO_FIXTURE_DIR) + "/" + name;
}

std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
  // One read of the whole file: an iterator over a pattern of tens of
  // megabytes takes seconds in an unoptimised build.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
  return bytes;
}

bool WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

ScratchDir::ScratchDir() {
  char folder[] = "/tmp/qovix_video_test_XXXXXX";
  if (mkdtemp(folder) != nullptr) path_ = folder;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  const std::string command = "rm -rf '" + path_ + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path_.c_str());
}

std::vector<uint8_t> finishNalBody(rtc::BitBufferWriter* writer, const std::vector<uint8_t>& raw) {
  writer->WriteBits(1, 1);  // rbsp_stop_one_bit
  size_t byte = 0;
  size_t bit = 0;
  writer->CurrentOffset(&byte, &bit);
  rtc::Buffer escaped;
  webrtc::H264::WriteRbsp(raw.data(), byte + (bit > 0 ? 1 : 0), &escaped);
  return std::vector<uint8_t>(escaped.data(), escaped.data() + escaped.size());
}

int RunCommand(const std::string& command, std::string* output, int timeout_seconds) {
  const std::string bounded =
      "timeout " + std::to_string(timeout_seconds) + " " + command + " 2>&1";
  FILE* pipe = popen(bounded.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    if (output != nullptr) output->append(buffer, n);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

absl::optional<int64_t> TracedUnit::Get(const std::string& name) const {
  for (const auto& [field, value] : fields) {
    if (field == name) return value;
  }
  return absl::nullopt;
}

int64_t TracedUnit::GetOr(const std::string& name, int64_t fallback) const {
  return Get(name).value_or(fallback);
}

std::vector<TracedUnit> ParseTraceHeaders(const std::string& text) {
  std::vector<TracedUnit> units;
  std::istringstream lines(text);
  std::string line;
  bool in_packets = false;
  std::string pending_title;
  while (std::getline(lines, line)) {
    const size_t tag = line.find("[trace_headers @ ");
    if (tag == std::string::npos) continue;
    const size_t close = line.find("] ", tag);
    if (close == std::string::npos) continue;
    const std::string body = line.substr(close + 2);
    if (body.rfind("Packet:", 0) == 0) {
      in_packets = true;
      continue;
    }
    if (!in_packets || body.empty()) continue;
    if (!isdigit(static_cast<unsigned char>(body[0]))) {
      pending_title = body;  // a section title
      continue;
    }
    // "<bit position> <name> <bits> = <value>"
    std::istringstream fields(body);
    std::string position;
    std::string name;
    fields >> position >> name;
    const size_t equals = body.rfind(" = ");
    if (name.empty() || equals == std::string::npos) continue;
    const int64_t value = strtoll(body.c_str() + equals + 3, nullptr, 10);
    if (name == "forbidden_zero_bit") {
      units.push_back(TracedUnit{pending_title, {}});
    }
    if (!units.empty()) units.back().fields.emplace_back(name, value);
  }
  return units;
}

std::vector<TracedUnit> TraceHeadersOf(const std::string& file, std::string* error) {
  std::string output;
  const int status = RunCommand(
      "ffmpeg -hide_banner -nostdin -i '" + file + "' -c copy -bsf:v trace_headers -f null -",
      &output);
  if (status != 0) {
    if (error != nullptr) *error = "ffmpeg exited with " + std::to_string(status) + ": " + output;
    return {};
  }
  return ParseTraceHeaders(output);
}

}  // namespace testing
}  // namespace qovix
