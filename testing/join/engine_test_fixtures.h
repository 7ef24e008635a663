#ifndef TESTING_JOIN_ENGINE_TEST_FIXTURES_H_
#define TESTING_JOIN_ENGINE_TEST_FIXTURES_H_

// Fixtures of engine tests against the running stand-ins, with the context
// provider at a private folder: StandInsTest for tests that make their own
// engines, TwoEngineTest for two engines of one process exchanging media
// (EngineMediaExchange). The video encoder's set-up does not hang on how
// the machine reports its processor clock.
//
//   class MyTest : public TwoEngineTest {};
//   TEST_F(MyTest, X) { ASSERT_EQ(exchange_.start(folder_.path(), 30), ""); ... }

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {

class StandInsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }
  void SetUp() override {
    ASSERT_TRUE(servers_.start());
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
  }
  void TearDown() override {
    releaseEngines();
    platform::setContextProvider(nullptr);
    spdlog::shutdown();
    servers_.stop();
  }
  // The test's engines go, and what its own set-up needs undone.
  virtual void releaseEngines() {}

  ScopedTempDir folder_{"qovix_engine_test"};
  JoinStandIns servers_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
};

class TwoEngineTest : public StandInsTest {
 protected:
  void releaseEngines() override { exchange_.stop(); }

  EngineMediaExchange exchange_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_ENGINE_TEST_FIXTURES_H_
