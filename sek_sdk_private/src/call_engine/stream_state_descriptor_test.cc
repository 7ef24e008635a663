#include "sek_sdk_private/src/server_channel/kem_client/stream_state_descriptor.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"

namespace qovix {
namespace rtc {
namespace {

// Answers the receive masks of its users; refuses past 50 as the real one.
class MaskPeerManager : public testing::FakePeerManager {
 public:
  bool collectStreamTypes(std::unordered_map<uint32_t, uint32_t>& out) override {
    if (masks.size() > 50 || masks.empty()) return false;
    out = masks;
    return true;
  }
  std::unordered_map<uint32_t, uint32_t> masks;
};

class DescriptorTest : public ::testing::Test {
 protected:
  DescriptorTest() : context_(&engine_, nullptr) { context_.setPeerManager(peers_); }
  void set(const char* text) {
    // Values equal to the defaults answer -11; the state is what counts.
    engine_.setParameters(text);
    context_.localStreamState().update();
  }

  base::ParameterEngine engine_;
  CallContext context_;
  CallContextKemCall call_{&context_};
  std::shared_ptr<MaskPeerManager> peers_ = std::make_shared<MaskPeerManager>();
};

TEST_F(DescriptorTest, MembersFollowProfileAndPeers) {
  set("{\"rtc.audio.enabled\":true,\"rtc.video.enabled\":true}");
  uint32_t members = 0;
  EXPECT_EQ(makeDataStreamDescriptor(call_, &members), "{\"streamType\":5}");
  EXPECT_EQ(members, kDescriptorStreamType);

  set("{\"rtc.audio.mute_peers\":true}");
  peers_->masks = {{7, 5}};
  EXPECT_EQ(makeDataStreamDescriptor(call_, &members), "{\"streamType\":4,\"peers\":[[7,5]]}");
  EXPECT_EQ(members, kDescriptorStreamType | kDescriptorPeers);

  set("{\"rtc.channel_profile\":1}");
  peers_->masks = {{7, 4}};  // the same as the effective mask: left out
  EXPECT_EQ(makeDataStreamDescriptor(call_, &members), "{\"streamType\":4,\"clientRole\":2}");
  EXPECT_EQ(members, kDescriptorStreamType | kDescriptorClientRole);
}

TEST_F(DescriptorTest, NoPeersPastFiftyUsers) {
  set("{\"rtc.audio.enabled\":true,\"rtc.video.enabled\":true}");
  for (uint32_t uid = 1; uid <= 51; ++uid) peers_->masks[uid] = 1;
  commons::JsonDocument document(makeDataStreamDescriptor(call_));
  EXPECT_EQ(document.getItem("peers"), nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
