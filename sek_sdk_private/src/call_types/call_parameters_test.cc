#include "sek_sdk_private/src/call_types/call_parameters.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

using commons::JsonDocument;

// Every readable key with its default as JSON text (the type shows in it).
struct KeyDefault {
  const char* key;
  const char* json;
};
const KeyDefault kDefaults[] = {
    {"rtc.audio.mute_me", R"(false)"},
    {"rtc.audio.mute_peers", R"(false)"},
    {"rtc.audio.set_default_mute_peers", R"(false)"},
    {"rtc.audio.mute_peer", R"([0,false])"},
    {"rtc.audio.enabled", R"(true)"},
    {"rtc.audio.paused", R"(false)"},
    {"rtc.audio.apm_dump", R"(false)"},
    {"rtc.audio.frame_dump", R"({})"},
    {"rtc.audio.codec", R"("")"},
    {"che.audio.profile", R"({})"},
    {"rtc.audio.dtx", R"(2)"},
    {"rtc.audio.options", R"({})"},
    {"rtc.audio.aec.enable", R"(true)"},
    {"rtc.audio.agc.enable", R"(true)"},
    {"rtc.audio.ans.enable", R"(true)"},
    {"rtc.audio.md.enable", R"(true)"},
    {"rtc.audio.frames_per_packet", R"(-1)"},
    {"rtc.audio.interleaves_per_packet", R"(-1)"},
    {"rtc.audio.high.quality.mode", R"(false)"},
    {"rtc.audio.network_optimized", R"(false)"},
    {"rtc.audio.instant_join_optimized", R"(false)"},
    {"rtc.audio.start_call", R"(false)"},
    {"rtc.video.mute_me", R"(false)"},
    {"rtc.video.mute_peers", R"(false)"},
    {"rtc.video.set_default_mute_peers", R"(false)"},
    {"rtc.video.mute_peer", R"([0,false])"},
    {"rtc.video.set_remote_video_stream", R"([0,0])"},
    {"rtc.video.set_remote_default_video_stream_type", R"(0)"},
    {"rtc.video.capture", R"(true)"},
    {"rtc.video.enabled", R"(false)"},
    {"engine.video.enable_hw_encoder", R"("")"},
    {"engine.video.enable_hw_decoder", R"("")"},
    {"rtc.video.degradation_preference", R"("")"},
    {"rtc.video.preview", R"(false)"},
    {"rtc.video.audience_preview", R"(false)"},
    {"rtc.video.local_mirrored", R"(true)"},
    {"rtc.video.bitrate_limit", R"(-1)"},
    {"rtc.video.profile", R"([30,false])"},
    {"rtc.video.engine_profile", R"([30,false])"},
    {"rtc.video.codec", R"("")"},
    {"rtc.video.prefer_frame_rate", R"(false)"},
    {"rtc.video.web_h264_interop_enable", R"(false)"},
    {"rtc.video.custom_profile", R"({})"},
    {"rtc.video.uplink_max_retry_times", R"(-1)"},
    {"rtc.video.downlink_max_retry_times", R"(-1)"},
    {"rtc.video.rsfec_min_level", R"(-1)"},
    {"rtc.enable_two_byte_rtp_extension", R"(true)"},
    {"engine.video.override_smallvideo_not_use_hwenc_policy", R"(false)"},
    {"rtc.connection_lost_period", R"(10000)"},
    {"rtc.peer.offline_period", R"(20000)"},
    {"rtc.connection_timeout_period", R"(1200000)"},
    {"rtc.channel_mode", R"(3)"},
    {"rtc.kem_timeout_period", R"(4000)"},
    {"rtc.echo_test_interval", R"(10)"},
    {"rtc.ap_port", R"(0)"},
    {"rtc.tarv_port", R"(0)"},
    {"rtc.stun_port", R"(0)"},
    {"rtc.lastmile_probe_test", R"({})"},
    {"rtc.ap_list", R"([])"},
    {"rtc.tarv_list", R"([])"},
    {"rtc.kem_list", R"([])"},
    {"rtc.priority_kem_list", R"([])"},
    {"rtc.user_account_server_list", R"([])"},
    {"rtc.work_manager_account_list", R"([])"},
    {"rtc.work_manager_addr_list", R"([])"},
    {"rtc.netob", R"({})"},
    {"rtc.audio_resend", R"(true)"},
    {"rtc.video_resend", R"(true)"},
    {"rtc.udp_port_range", R"([-1,-1])"},
    {"rtc.udp_port_list", R"([])"},
    {"rtc.udp_send_fd", R"(-1)"},
    {"rtc.proxy_server", R"([1,"",0])"},
    {"rtc.enable_proxy", R"(false)"},
    {"rtc.cross_channel_param", R"([])"},
    {"rtc.cross_channel_enabled", R"(false)"},
    {"rtc.active_kem_list", R"("")"},
    {"rtc.joined.kem", R"("")"},
    {"rtc.local_publish_fallback_option", R"(0)"},
    {"rtc.remote_subscribe_fallback_option", R"(1)"},
    {"rtc.report_type", R"(0)"},
    {"rtc.new_kem", R"(false)"},
    {"rtc.cc_type", R"(-1)"},
    {"rtc.cc_private", R"(0)"},
    {"rtc.remote_cc_type", R"(-1)"},
    {"rtc.remote_cc_private", R"(0)"},
    {"rtc.offline_upload_server_path", R"(["","",80])"},
    {"rtc.online_upload_server_path", R"(["","",80])"},
    {"rtc.join_channel_timeout", R"(5000)"},
    {"rtc.queue_tolerance", R"(-1)"},
    {"rtc.enable_crypto_access", R"(true)"},
    {"rtc.proxy.ap_ports", R"([1080,8000,25000])"},
    {"rtc.proxy.ap_zorvat_ports", R"([8443])"},
    {"rtc.proxy.ap_tls_ports", R"([8443])"},
    {"rtc.proxy.tls_443_ports", R"([443])"},
    {"rtc.gateway_rtt", R"(true)"},
    {"rtc.transport.audio_out_priority", R"(-1)"},
    {"rtc.transport.video_out_priority", R"(-1)"},
    {"rtc.transport.audio_in_priority", R"(-1)"},
    {"rtc.transport.video_in_priority", R"(-1)"},
    {"rtc.audio_quality_indication", R"(true)"},
    {"rtc.transport_quality_indication", R"(false)"},
    {"rtc.compatible_mode", R"(true)"},
    {"rtc.client_type", R"(1)"},
    {"rtc.report_level", R"(20)"},
    {"rtc.channel_profile", R"(0)"},
    {"rtc.client_role", R"(2)"},
    {"rtc.dual_stream_mode", R"(false)"},
    {"rtc.enable_userinfo_hidden", R"(true)"},
    {"rtc.encryption.master_key", R"("")"},
    {"rtc.encryption.mode", R"("aes-128-gcm")"},
    {"rtc.min_playout_delay", R"(-1)"},
    {"rtc.force_unified_communication_mode", R"(false)"},
    {"rtc.apply_default_config", R"(true)"},
    {"rtc.cache_config", R"(true)"},
    {"rtc.dual_signaling_mode", R"(3)"},
    {"rtc.live_dual_lbs_mode", R"(3)"},
    {"rtc.extension_list", R"([])"},
    {"rtc.enable_api_tracer", R"(true)"},
    {"rtc.recording.config", R"(-1)"},
    {"rtc.audio_fec", R"([0,0])"},
    {"rtc.capabilities", R"({})"},
    {"rtc.debug.enable", R"(true)"},
    {"rtc.debug.command", R"({})"},
    {"rtc.upload_log_request", R"("")"},
    {"rtc.join_to_first_decoded_timeout", R"(8000)"},
    {"rtc.first_frame_decoded_timeout", R"(5000)"},
};

std::string getOne(base::ParameterEngine& engine, const std::string& key) {
  JsonDocument output;
  EXPECT_EQ(engine.getParameters(("[\"" + key + "\"]").c_str(), output), 0);
  cJSON* item = output.getItem(key.c_str());
  return item == nullptr ? "(none)" : JsonDocument(item, false).toString();
}

TEST(CallParametersTest, EveryKeyAnswersItsDefault) {
  base::ParameterEngine engine;
  CallParameters parameters(&engine);
  static_assert(sizeof(kDefaults) / sizeof(kDefaults[0]) == CallParameters::kItemCount - 3,
                "126 readable keys");
  for (const KeyDefault& entry : kDefaults) {
    SCOPED_TRACE(entry.key);
    ASSERT_NE(engine.findParameter(entry.key), nullptr);
    std::string got = getOne(engine, entry.key);
    // A string default reads back as its raw text.
    std::string want = entry.json;
    if (want.size() >= 2 && want.front() == '"') want = want.substr(1, want.size() - 2);
    EXPECT_EQ(got, want);
  }
  for (const char* key :
       {"rtc.req.join_publisher", "rtc.res.join_publisher", "rtc.req.remove_publisher"}) {
    ASSERT_NE(engine.findParameter(key), nullptr);
    EXPECT_EQ(getOne(engine, key), "(none)");
  }
  // The plain values no key reaches.
  EXPECT_EQ(parameters.audio.playoutDelayMs, 100);
  EXPECT_EQ(parameters.video.playoutDelayMs, 500);
  EXPECT_EQ(parameters.audio.uplinkMaxRetryTimes, -1);
}

TEST(CallParametersTest, DestructionUnregistersEveryKey) {
  base::ParameterEngine engine;
  { CallParameters parameters(&engine); }
  for (const KeyDefault& entry : kDefaults) EXPECT_EQ(engine.findParameter(entry.key), nullptr);
}

TEST(CallParametersTest, ExactlySevenKeysRejectAnUnchangedValue) {
  base::ParameterEngine engine;
  CallParameters parameters(&engine);
  int heard = 0;
  parameters.audio.enabled.installObserver(nullptr, [&](const bool&) { ++heard; });
  EXPECT_EQ(engine.setParameters("{\"rtc.audio.enabled\":true}"), -11);
  EXPECT_EQ(engine.setParameters("{\"rtc.audio.enabled\":false}"), 0);
  EXPECT_EQ(engine.setParameters("{\"rtc.audio.enabled\":false}"), -11);
  EXPECT_EQ(heard, 1);
  for (const char* key : {"rtc.audio.paused", "rtc.audio.apm_dump"}) {
    EXPECT_EQ(engine.setParameters(("{\"" + std::string(key) + "\":false}").c_str()), -11) << key;
  }
  for (const char* key : {"rtc.audio.aec.enable", "rtc.audio.agc.enable", "rtc.audio.ans.enable",
                          "rtc.audio.md.enable"}) {
    EXPECT_EQ(engine.setParameters(("{\"" + std::string(key) + "\":true}").c_str()), -11) << key;
  }
  // Clear on the other observed items.
  int video = 0;
  parameters.video.enabled.installObserver(nullptr, [&](const bool&) { ++video; });
  EXPECT_EQ(engine.setParameters("{\"rtc.video.enabled\":false}"), 0);
  EXPECT_EQ(video, 1);
  EXPECT_EQ(engine.setParameters("{\"rtc.audio.mute_me\":false}"), 0);
  EXPECT_EQ(engine.setParameters("{\"rtc.ap_port\":0}"), 0);
}

TEST(CallParametersTest, EdgeCasesOfTheKeys) {
  base::ParameterEngine engine;
  CallParameters parameters(&engine);
  struct Case {
    const char* set;
    int result;
    const char* key;
    const char* got;
  } cases[] = {
      {R"({"rtc.join_channel_timeout":"3000"})", -2, "rtc.join_channel_timeout", "5000"},
      {R"({"rtc.udp_port_range":[1]})", -2, "rtc.udp_port_range", "[-1,-1]"},
      {R"({"rtc.udp_port_range":[1,2,3]})", -2, "rtc.udp_port_range", "[-1,-1]"},
      {R"({"rtc.kem_list":["a:1",5,"b:2"]})", 0, "rtc.kem_list", R"(["a:1","b:2"])"},
      {R"({"rtc.kem_list":"a:1"})", -2, "rtc.kem_list", R"(["a:1","b:2"])"},
      {R"({"rtc.proxy.ap_ports":[]})", 0, "rtc.proxy.ap_ports", "[]"},
      {R"({"rtc.ap_port":70000})", -2, "rtc.ap_port", "0"},
      {R"({"rtc.ap_port":8443})", 0, "rtc.ap_port", "8443"},
      {R"({"rtc.cc_private":-1})", 0, "rtc.cc_private", "4294967295"},
      {R"({"rtc.cc_private":1e300})", -2, "rtc.cc_private", "4294967295"},
      {R"({"rtc.req.join_publisher":"x"})", 0, "rtc.req.join_publisher", "(none)"},
      {R"({"rtc.req.remove_publisher":5})", -2, "rtc.req.remove_publisher", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(engine.setParameters(c.set), c.result);
    EXPECT_EQ(getOne(engine, c.key), c.got);
  }
  EXPECT_EQ(parameters.network.joinChannelTimeout.value(), 5000);
  EXPECT_EQ(parameters.network.apPort.value(), 8443);
}

TEST(CallParametersTest, ValuesSetBeforeConstructionApplyWithoutObservers) {
  base::ParameterEngine engine;
  JsonDocument early(
      R"({"rtc.audio.enabled":true,"rtc.video.enabled":true,"rtc.join_channel_timeout":3000,)"
      R"("rtc.kem_list":["k:1"],"rtc.res.join_publisher":1})");
  EXPECT_EQ(engine.setParameters(nullptr, early, /*keepUnmatched=*/true, /*quiet=*/true), -20);
  EXPECT_EQ(engine.pendingCount(), 5u);
  CallParameters parameters(&engine);
  // Each pending value was taken, the default-equal one too.
  EXPECT_EQ(engine.pendingCount(), 0u);
  EXPECT_TRUE(parameters.video.enabled.value());
  EXPECT_EQ(parameters.network.joinChannelTimeout.value(), 3000);
  EXPECT_EQ(parameters.network.kemList.value(), std::vector<std::string>{"k:1"});
  EXPECT_FALSE(parameters.video.enabled.hasObserver());
  // The flag is in force once built.
  EXPECT_EQ(engine.setParameters("{\"rtc.audio.enabled\":true}"), -11);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
