#include "testing/media_engine_fakes/file_event_log_output.h"

#include <fstream>
#include <sstream>

namespace qovix {
namespace testing {

FileEventLogOutput::FileEventLogOutput(const std::string& path, size_t max_bytes)
    : file_(std::fopen(path.c_str(), "wb")), max_bytes_(max_bytes) {}

FileEventLogOutput::~FileEventLogOutput() { Close(); }

bool FileEventLogOutput::Write(const std::string& bytes) {
  if (file_ == nullptr) return false;
  if (bytes.size() > max_bytes_ - written_) {
    Close();
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
      std::fflush(file_) != 0) {
    Close();
    return false;
  }
  written_ += bytes.size();
  return true;
}

void FileEventLogOutput::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace testing
}  // namespace qovix
