#ifndef TESTING_RUNTIME_THREAD_STATS_H_
#define TESTING_RUNTIME_THREAD_STATS_H_

// The fields the system gives of each live thread of this process (its
// stat file under /proc/self/task), for tests and benchmarks that look at
// how the threads ran or are scheduled:
//
//   for (const ThreadStat& t : threadStats()) use(t.name, t.field(41));

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace qovix {
namespace testing {

struct ThreadStat {
  int tid = 0;
  std::string name;
  // The values after the name, field 3 first.
  std::vector<std::string> fields;
  // Field `n` as the manual numbers them (14 utime, 40 rt_priority, 41
  // policy); empty when the line has no such field.
  std::string field(size_t n) const { return n >= 3 && n - 3 < fields.size() ? fields[n - 3] : ""; }
};

inline std::vector<ThreadStat> threadStats() {
  std::vector<ThreadStat> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name may hold spaces and parentheses: it ends at the last ')'.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 > line.size()) {
      continue;
    }
    ThreadStat t;
    t.tid = std::atoi(entry.path().filename().c_str());
    t.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    for (std::string value; rest >> value;) t.fields.push_back(value);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_THREAD_STATS_H_
