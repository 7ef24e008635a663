#ifndef TESTING_RUNTIME_SCOPED_TEMP_DIR_H_
#define TESTING_RUNTIME_SCOPED_TEMP_DIR_H_

// A private folder under /tmp for one test, removed with everything in it
// when the object goes, also when an assertion ended the test early.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "gtest/gtest.h"

namespace qovix {
namespace testing {

class ScopedTempDir {
 public:
  // The folder is "/tmp/<prefix>_XXXXXX" with a unique suffix.
  explicit ScopedTempDir(const std::string& prefix = "qovix_test") {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
      return;
    }
    path_ = pattern;
  }
  ~ScopedTempDir() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // Empty when the folder could not be made (the test has failed then).
  const std::string& path() const { return path_; }
  bool valid() const { return !path_.empty(); }
  // A path inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_SCOPED_TEMP_DIR_H_
