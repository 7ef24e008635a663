#ifndef TESTING_MEDIA_ENGINE_FAKES_FAKE_JOURNAL_H_
#define TESTING_MEDIA_ENGINE_FAKES_FAKE_JOURNAL_H_

// The journal every media-engine fake keeps: one line per call, "Name(a,b)",
// in call order. Media-engine interfaces are called from several threads
// (network, pacer, process and encoder threads), so recording and reading
// take a lock:
//
//   FakeRtpPacketSender pacer;
//   ... run the RTP sender ...
//   EXPECT_EQ(pacer.Count("InsertPacket"), 2);
//   EXPECT_EQ(pacer.Last(), "InsertPacket(0,1234,7,-1,160,0)");

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

class FakeJournal {
 public:
  // A copy of the lines, in call order.
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The last line, or "" when nothing was called.
  std::string Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.empty() ? std::string() : calls_.back();
  }
  // Lines whose operation is `name`.
  int Count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& call : calls_) n += call.compare(0, name.size() + 1, name + "(") == 0;
    return n;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 protected:
  template <typename... Args>
  void Record(const char* name, const Args&... args) {
    std::ostringstream line;
    line << name << '(';
    const char* separator = "";
    ((line << separator << Printable(args), separator = ","), ...);
    (void)separator;  // unread by calls without arguments
    line << ')';
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(line.str());
  }

 private:
  template <typename T>
  static const T& Printable(const T& value) {
    return value;
  }
  static int Printable(bool value) { return value ? 1 : 0; }
  static unsigned Printable(uint8_t value) { return value; }
  static int Printable(int8_t value) { return value; }
  static const char* Printable(const char* text) { return text != nullptr ? text : "(null)"; }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FAKE_JOURNAL_H_
