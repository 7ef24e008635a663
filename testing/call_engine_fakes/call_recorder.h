#ifndef TESTING_CALL_ENGINE_FAKES_CALL_RECORDER_H_
#define TESTING_CALL_ENGINE_FAKES_CALL_RECORDER_H_

// The journal every call-engine fake keeps: one line per call, "name(a,b)",
// in call order, so tests can check what a component asked of its
// neighbours:
//
//   FakeCallManager manager;
//   ...
//   EXPECT_EQ(manager.last(), "setConnectionState(3,1)");
//   EXPECT_EQ(manager.count("renewToken"), 1);
//
// Thread: the thread of the fake's user (the major worker in production).

#include <sstream>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

class CallRecorder {
 public:
  const std::vector<std::string>& calls() const { return calls_; }
  // The last line, or "" when nothing was called.
  std::string last() const { return calls_.empty() ? std::string() : calls_.back(); }
  // Lines whose operation is `name`.
  int count(const std::string& name) const {
    int n = 0;
    for (const std::string& call : calls_) n += call.compare(0, name.size() + 1, name + "(") == 0;
    return n;
  }
  void clearCalls() { calls_.clear(); }

 protected:
  template <typename... Args>
  void record(const char* name, const Args&... args) {
    std::ostringstream line;
    line << name << '(';
    const char* separator = "";
    ((line << separator << printable(args), separator = ","), ...);
    (void)separator;  // unread by calls without arguments
    line << ')';
    calls_.push_back(line.str());
  }

 private:
  template <typename T>
  static const T& printable(const T& value) {
    return value;
  }
  static int printable(bool value) { return value ? 1 : 0; }
  static unsigned printable(uint8_t value) { return value; }
  static const char* printable(const char* text) { return text != nullptr ? text : "(null)"; }

  std::vector<std::string> calls_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_CALL_ENGINE_FAKES_CALL_RECORDER_H_
