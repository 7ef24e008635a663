// A media-relay server's parameter command must never reach the debug
// switches, the debug commands or the uploads of logs and dumps, neither
// before nor after the application has turned debugging on.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_types/debug_command.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_command_allow_list.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace rtc {
namespace {

class ServerDebugKeysTest : public ::testing::Test, public SignalSubscriber {
 protected:
  void SetUp() override {
    CallServices services;
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    context_ = std::make_unique<CallContext>(&engine_, &notification_, std::move(services));
    call_ = std::make_unique<CallContextKemCall>(context_.get());
    context_->debugCommandSignal.connect(
        this, [this](const DebugCommand& command) { heard_.push_back(command.command); });
    context_->debugSignal.connect(
        this, [this](bool on) { heard_.push_back(on ? "debug on" : "debug off"); });
  }
  void TearDown() override { context_.reset(); }

  base::ParameterEngine engine_;
  testing::FakeEngineNotification notification_;
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<CallContextKemCall> call_;
  std::vector<std::string> heard_;
};

TEST_F(ServerDebugKeysTest, DebugKeysOfAServerCommandAreRefused) {
  testing::LogCapture capture;
  testing::LogLines lines;
  struct Case {
    const char* key;
    const char* json;
  };
  const Case cases[] = {
      {"rtc.debug.enable", R"({"rtc.debug.enable":true})"},
      {"rtc.debug.command",
       R"({"rtc.debug.command":{"command":"collect.log","uuid":"srv-1","parameters":{}}})"},
      {"rtc.upload_log_request", R"({"rtc.upload_log_request":"srv-2"})"},
      {"rtc.audio.apm_dump", R"({"rtc.audio.apm_dump":true})"},
      {"rtc.audio.frame_dump",
       R"({"rtc.audio.frame_dump":{"uuid":"srv-3","location":"near","action":"start"}})"},
      {"rtc.enable_xdump", R"({"rtc.enable_xdump":true})"},
      {"rtc.enable_xdump_upload", R"({"rtc.enable_xdump_upload":true})"},
  };
  for (bool app_enabled : {false, true}) {
    SCOPED_TRACE(app_enabled ? "debugging on" : "debugging off");
    if (app_enabled) {
      // The application's own switch is heard, as it should be.
      ASSERT_EQ(context_->getCallParameterHelper().setParameters(R"({"rtc.debug.enable":true})"),
                0);
      EXPECT_EQ(heard_, std::vector<std::string>{"debug on"});
      heard_.clear();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      EXPECT_FALSE(isServerCommandKeyAllowed(c.key));
      applyServerCommand(*call_, 0, c.json);
      EXPECT_TRUE(heard_.empty());
      heard_.clear();
    }
  }
  EXPECT_EQ(lines.count("command key refused: rtc.debug.command"), 2);
  // The server cannot take the application's switch back either.
  applyServerCommand(*call_, 0, R"({"rtc.debug.enable":false})");
  EXPECT_TRUE(heard_.empty());
  ASSERT_EQ(context_->getCallParameterHelper().setParameters(
                R"({"rtc.debug.command":{"command":"collect.log","uuid":"app-1"}})"),
            0);
  EXPECT_EQ(heard_, std::vector<std::string>{"collect.log"});
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
