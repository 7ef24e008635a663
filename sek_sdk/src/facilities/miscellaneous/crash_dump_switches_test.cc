#include "sek_sdk/src/facilities/miscellaneous/crash_dump_switches.h"

#include <functional>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/utils/thread/crash_handler.h"

namespace qovix {
namespace rtc {
namespace {

class FakeConfigService : public IConfigService {
 public:
  std::string getCdsValue(const std::string&) override { return std::string(); }
  std::string getTdsValue(const std::string& plan, int group, const std::string& key) override {
    return tds[plan + "/" + std::to_string(group) + "/" + key];
  }
  uint64_t registerObserver(std::function<void()> observer) override {
    observers[++last_id] = std::move(observer);
    return last_id;
  }
  int unregisterObserver(uint64_t id) override { return observers.erase(id) != 0 ? 1 : 0; }
  void change() {
    for (auto& entry : observers) entry.second();
  }
  std::map<std::string, std::string> tds;
  std::map<uint64_t, std::function<void()>> observers;
  uint64_t last_id = 0;
};

std::pair<bool, bool> switches() {
  bool enable = false;
  bool file = false;
  commons::crashDumpSwitches(&enable, &file);
  return {enable, file};
}

TEST(CrashDumpSwitchWatcherTest, SwitchesFollowEveryConfigurationChange) {
  FakeConfigService service;
  struct Case {
    const char* dump;
    const char* file;
    std::pair<bool, bool> expected;
  };
  const Case cases[] = {
      {"true", "true", {true, true}},     {"true", "", {true, false}},
      {"", "true", {false, true}},        {"TRUE", "1", {false, false}},
      {"false", "false", {false, false}},
  };
  commons::setCrashDumpSwitches(false, false);
  {
    service.tds["tag.dump_policy/0/rtc.enable_xdump"] = "true";
    CrashDumpSwitchWatcher watcher(&service);
    // Read at once, before any change.
    EXPECT_EQ(switches(), std::make_pair(true, false));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.dump) + "/" + c.file);
      service.tds["tag.dump_policy/0/rtc.enable_xdump"] = c.dump;
      service.tds["tag.dump_policy/0/rtc.enable_xdump_file"] = c.file;
      service.change();
      EXPECT_EQ(switches(), c.expected);
    }
  }
  // Gone with the watcher: later changes are not heard.
  EXPECT_TRUE(service.observers.empty());
  commons::setCrashDumpSwitches(false, false);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
