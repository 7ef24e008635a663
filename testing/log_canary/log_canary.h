#ifndef TESTING_LOG_CANARY_LOG_CANARY_H_
#define TESTING_LOG_CANARY_LOG_CANARY_H_

// Canary secrets of the end-to-end tests: the test plants distinctive values
// (a token, an app id, a channel key) and, after the run, scans everything
// the SDK wrote: log files, cache files, cache-storage entries. Any run of
// kCanaryWindow characters of a planted value found in the clear is a leak:
// the masked forms the SDK shows (first character, "****", last character)
// pass, a value printed whole, cut short or cut in the middle does not.
//
//   LogCanary canary;
//   canary.plant("token", kCanaryToken);
//   ... run ...
//   canary.scanFolder(log_folder);
//   canary.scanText("cache " + table + "/" + key, bytes);
//   EXPECT_TRUE(canary.leaks().empty()) << canary.report();

#include <cstddef>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

// Fragments this long are taken to be the secret.
constexpr size_t kCanaryWindow = 8;

// Owned by the test thread.
class LogCanary {
 public:
  struct Leak {
    std::string where;    // a file path or the label given to scanText
    std::string name;     // the planted secret's name
    size_t offset = 0;    // where the fragment starts
    std::string excerpt;  // the text around it, printable characters only
  };

  // `value` must be at least kCanaryWindow long (false otherwise).
  bool plant(const std::string& name, const std::string& value);

  // Each scan records the leaks it finds (at most one per secret and
  // place, the first) and answers how many it found.
  int scanText(const std::string& where, const std::string& text);
  // A file that cannot be read is recorded as unreadable, not passed.
  int scanFile(const std::string& path);
  // Every regular file below `folder`, sub-folders included.
  int scanFolder(const std::string& folder);

  const std::vector<Leak>& leaks() const { return leaks_; }
  const std::vector<std::string>& scanned() const { return scanned_; }
  const std::vector<std::string>& unreadable() const { return unreadable_; }
  // The leaks and unreadable files, one per line, for a failure message.
  std::string report() const;

 private:
  struct Secret {
    std::string name;
    std::string value;
  };

  std::vector<Secret> secrets_;
  std::vector<Leak> leaks_;
  std::vector<std::string> scanned_;
  std::vector<std::string> unreadable_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_LOG_CANARY_LOG_CANARY_H_
