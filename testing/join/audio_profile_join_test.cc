// Two engines of this process through the facade, each pushing a tone with
// an audio profile of its own: what each sends on the wire follows the
// bitrate of its profile.

#include <chrono>
#include <cstdio>
#include <memory>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/engine/channel_media_options.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

int64_t bytesSent(rtc::RtcConnectionImpl* connection) {
  rtc::LocalAudioDetailedStats stats;
  if (connection == nullptr || connection->getLocalUser() == nullptr ||
      connection->getLocalUser()->localUser() == nullptr ||
      !connection->getLocalUser()->localUser()->getLocalAudioStatistics(stats)) {
    return -1;
  }
  return stats.bytesSent;
}

// The payload bitrate each side sent over `ms` of its pushes.
void measure(EngineMediaExchange* exchange, int ms, double kbps[2]) {
  const int64_t before[2] = {bytesSent(exchange->connection(0)),
                             bytesSent(exchange->connection(1))};
  exchange->pushAudio(std::chrono::milliseconds(ms));
  for (int k = 0; k < 2; ++k) {
    kbps[k] = static_cast<double>(bytesSent(exchange->connection(k)) - before[k]) * 8 / ms;
  }
}

bool publishCustomAudio(rtc::RtcEngine* engine, rtc::RtcConnectionImpl* connection, bool on) {
  rtc::ChannelMediaOptions options;
  options.publishCustomAudio = on;
  return engine->updateChannelMediaOptions(options, connection->getConnId()) == 0;
}

TEST(AudioProfileJoinTest, EachProfileSendsItsBitrate) {
  ScopedTempDir folder("qovix_audio_profile");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder.path(), folder.path(), "");
  platform::setContextProvider(provider);
  {
    // 1001 sends Opus at 64 kbit/s (profile 0), 1002 at 96 kbit/s
    // (profile 4).
    EngineMediaExchange exchange;
    exchange.useAudioProfile(0, 0);
    exchange.useAudioProfile(1, 4);
    ASSERT_EQ(exchange.start(folder.path(), 0), "");
    exchange.pushAudio(std::chrono::milliseconds(500));
    double first[2];
    measure(&exchange, 1500, first);
    // 1001 takes 1002's profile; its track, published again, sends with it.
    rtc::RtcEngine* a = exchange.engine(0);
    ASSERT_EQ(a->setAudioProfile(4), 0);
    ASSERT_TRUE(publishCustomAudio(a, exchange.connection(0), false));
    ASSERT_TRUE(publishCustomAudio(a, exchange.connection(0), true));
    exchange.pushAudio(std::chrono::milliseconds(500));
    double second[2];
    measure(&exchange, 1500, second);
    std::printf(
        "payload kbit/s: profile 0 %.1f against profile 4 %.1f; then profile 4 %.1f against %.1f\n",
        first[0], first[1], second[0], second[1]);
    // Opus payloads a little below each profile's bitrate (the headers are
    // the rest), the two profiles half as much again apart.
    EXPECT_GT(first[0], 64 * 0.7);
    EXPECT_LT(first[0], 64 * 1.05);
    EXPECT_GT(first[1], 96 * 0.7);
    EXPECT_LT(first[1], 96 * 1.05);
    EXPECT_GT(first[1], first[0] * 1.3);
    EXPECT_NEAR(second[0], second[1], second[1] * 0.1);
    exchange.stop();
  }
  platform::setContextProvider(nullptr);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
