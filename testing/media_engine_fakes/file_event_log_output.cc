#include "testing/media_engine_fakes/file_event_log_output.h"

#include <fstream>
#include <sstream>

namespace qovix {
namespace testing {

FileEventLogOutput::FileEventLogOutput(const std::string& path, size_t max_bytes)
    : file_(std::fopen(path.c_str(), "wb")), max_bytes_(max_bytes) {}

FileEventLogOutput::~FileEventLogOutput() { close(); }

bool FileEventLogOutput::Write(const std::string& bytes) {
  if (file_ == nullptr) return false;
  if (bytes.size() > max_bytes_ - written_) {
    close();
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
      std::fflush(file_) != 0) {
    close();
    return false;
  }
  written_ += bytes.size();
  return true;
}

void FileEventLogOutput::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace testing
}  // namespace qovix
