// The channel manager end to end: its main connection and an Ex connection
// join one channel through the loopback access point, gateway and relay
// stand-ins; media stays on fakes. The token and a user account handed
// through the manager are canaries: no log may show them in the clear.

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"
#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "spdlog/spdlog.h"
#include "testing/join/join_fixture.h"
#include "testing/log_canary/log_canary.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

using rtc::channel_test::RecordingHandler;
using rtc::channel_test::TrackManagerHolder;

constexpr char kCanaryToken[] = "006cnryTok7Hq2Zt5Wp9Lm3Xv8Bn4Rd1F";
constexpr char kCanaryAccount[] = "cnryAcct5Tz8Qw3Lp6Vm2";

// The handler's lines that begin with `prefix`.
std::vector<std::string> linesWith(RecordingHandler& handler, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : handler.lines()) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, prefix.size(), prefix) == 0) return i;
  }
  return lines.size();
}

TEST(ChannelJoinTest, MainAndExConnectionsJoinSeeEachOtherAndLeave) {
  ScopedTempDir folder("qovix_channel_join");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  LogCanary canary;
  ASSERT_TRUE(canary.plant("token", kCanaryToken));
  ASSERT_TRUE(canary.plant("account", kCanaryAccount));
  auto service = std::make_unique<JoinService>(folder.path());
  ASSERT_EQ(service->result(), 0);
  {
    RecordingHandler main_handler;
    RecordingHandler ex_handler;
    TrackManagerHolder tracks;
    rtc::ChannelManager manager(rtc::serviceConnectionMaker(service->service()),
                                tracks.manager.get(), nullptr);
    rtc::conn_id_t main_id = 0;
    rtc::JoinChannelArgs args;
    args.isMainChannel = true;
    args.clientRoleType = 1;
    args.eventHandler = &main_handler;
    args.connectionId = &main_id;
    ASSERT_EQ(manager.createConnection(args), rtc::Status::ok());

    args.token = kCanaryToken;
    args.channelId = kChannel;
    args.uid = 1001;
    args.options.clientRoleType = 1;
    args.options.autoSubscribeAudio = true;
    ASSERT_EQ(manager.doJoinChannel(args), rtc::Status::ok());
    ASSERT_TRUE(main_handler.waitForLine("state 3 1"))
        << ::testing::PrintToString(main_handler.lines());
    std::vector<std::string> lines = main_handler.lines();
    EXPECT_LT(indexOf(lines, "join " + std::string(kChannel)), indexOf(lines, "state 3 1"))
        << ::testing::PrintToString(lines);

    rtc::conn_id_t ex_id = 0;
    rtc::JoinChannelArgs ex = args;
    ex.isMainChannel = false;
    ex.uid = 1002;
    ex.eventHandler = &ex_handler;
    ex.connectionId = &ex_id;
    ASSERT_EQ(manager.doJoinChannel(ex), rtc::Status::ok());
    EXPECT_NE(ex_id, main_id);
    ASSERT_TRUE(ex_handler.waitForLine("state 3 1"))
        << ::testing::PrintToString(ex_handler.lines());

    // Each hears of the other, by numeric uid.
    EXPECT_TRUE(main_handler.waitForLine("userJoined 1002"))
        << ::testing::PrintToString(main_handler.lines());
    EXPECT_TRUE(ex_handler.waitForLine("userJoined 1001"))
        << ::testing::PrintToString(ex_handler.lines());

    // The account goes through the manager's logged operations.
    EXPECT_EQ(manager.muteRemoteAudioStream(0, kCanaryAccount, true), rtc::Status::ok());
    rtc::UserInfo info;
    // Only its log line matters here.
    static_cast<void>(manager.getUserInfoByUserAccount(kCanaryAccount, &info, 0));
    EXPECT_EQ(manager.renewToken(main_id, kCanaryToken), rtc::Status::ok());

    // The Ex connection leaves: its handler hears the leave, the main one
    // hears the user go.
    EXPECT_EQ(manager.doLeaveChannel(kChannel, ex_id, rtc::LeaveChannelOptions()),
              rtc::Status::ok());
    EXPECT_TRUE(ex_handler.waitForLine("leave")) << ::testing::PrintToString(ex_handler.lines());
    EXPECT_TRUE(ex_handler.waitForLine("state 1 5"));
    EXPECT_TRUE(main_handler.waitForLine("userOffline 1002 0"))
        << ::testing::PrintToString(main_handler.lines());

    EXPECT_EQ(manager.doLeaveChannel(kChannel, main_id, rtc::LeaveChannelOptions()),
              rtc::Status::ok());
    EXPECT_TRUE(main_handler.waitForLine("leave"));
    EXPECT_EQ(linesWith(main_handler, "join ").size(), 1u);
    EXPECT_EQ(linesWith(main_handler, "join ")[0], "join " + std::string(kChannel) + " 1001");
  }
  service.reset();
  spdlog::shutdown();
  const std::string log = base::readFile(folder.file("qovixsdk.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.find("[CHM] create rtc is pass thru mode 0 is main channel 1"), std::string::npos);
  canary.scanFolder(folder.path());
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
  servers.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
