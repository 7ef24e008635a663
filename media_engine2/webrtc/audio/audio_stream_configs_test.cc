#include <string>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/audio/audio_receive_stream.h"
#include "media_engine2/webrtc/audio/audio_send_stream.h"

namespace webrtc {
namespace {

// Stands in for a send transport; only its address is used.
Transport* SomeTransport() {
  static char storage;
  return reinterpret_cast<Transport*>(&storage);
}

TEST(AudioStreamConfigsTest, TextForms) {
  AudioReceiveStream::Config receive_default;

  AudioReceiveStream::Config receive;
  receive.rtp.remote_ssrc = 42;
  receive.rtp.local_ssrc = 7;
  receive.rtp.transport_cc = true;
  receive.rtp.nack.rtp_history_ms = 1000;
  receive.rtp.extensions.emplace_back("urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1);
  receive.rtp.extensions.emplace_back("http://example.com/tcc", 3);
  receive.rtp.extensions.back().encrypt = true;
  receive.rtcp_send_transport = SomeTransport();
  receive.sync_group = "group1";

  AudioSendStream::Config send_without_spec(nullptr);

  AudioSendStream::Config send(SomeTransport());
  send.rtp.ssrc = 1234;
  send.rtp.c_name = "cname";
  send.min_bitrate_bps = 10000;
  send.max_bitrate_bps = 64000;
  send.send_codec_spec = AudioSendStream::Config::SendCodecSpec(111, {"opus", 48000, 2});
  send.send_codec_spec->cng_payload_type = 13;

  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {receive_default.ToString(),
       "{rtp: {remote_ssrc: 0, local_ssrc: 0, transport_cc: off, nack: {rtp_history_ms: 0}, "
       "extensions: []}, rtcp_send_transport: null}"},
      {receive.ToString(),
       "{rtp: {remote_ssrc: 42, local_ssrc: 7, transport_cc: on, nack: {rtp_history_ms: 1000}, "
       "extensions: [{uri: urn:ietf:params:rtp-hdrext:ssrc-audio-level, id: 1}, "
       "{uri: http://example.com/tcc, id: 3, encrypt}]}, rtcp_send_transport: (Transport), "
       "sync_group: group1}"},
      {send_without_spec.ToString(),
       "{rtp: {ssrc: 0, extensions: [], nack: {rtp_history_ms: 0}, c_name: }, "
       "send_transport: null, min_bitrate_bps: -1, max_bitrate_bps: -1, "
       "send_codec_spec: <unset>}"},
      {send.ToString(),
       "{rtp: {ssrc: 1234, extensions: [], nack: {rtp_history_ms: 0}, c_name: cname}, "
       "send_transport: (Transport), min_bitrate_bps: 10000, max_bitrate_bps: 64000, "
       "send_codec_spec: {nack_enabled: false, transport_cc_enabled: false, "
       "cng_payload_type: 13, payload_type: 111, format: {name: opus, clockrate_hz: 48000, "
       "num_channels: 2, parameters: {stereo: 1}}}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(AudioStreamConfigsTest, LongTextsAreCutNotOverrun) {
  AudioSendStream::Config send(nullptr);
  send.rtp.c_name = std::string(5000, 'c');
  const std::string text = send.ToString();
  EXPECT_EQ(text.size(), 1023u);
  EXPECT_EQ(text.compare(0, 14, "{rtp: {ssrc: 0"), 0);
}

TEST(AudioStreamConfigsTest, SendCodecSpecEquality) {
  using Spec = AudioSendStream::Config::SendCodecSpec;
  const Spec base(111, {"opus", 48000, 2});
  EXPECT_FALSE(base.nack_enabled);
  EXPECT_FALSE(base.transport_cc_enabled);
  EXPECT_FALSE(base.cng_payload_type);
  EXPECT_FALSE(base.target_bitrate_bps);

  Spec same_name_other_case(111, {"OPUS", 48000, 2});
  EXPECT_EQ(base, same_name_other_case);

  Spec with_cng = base;
  with_cng.cng_payload_type = 13;
  Spec with_other_cng = base;
  with_other_cng.cng_payload_type = 14;
  Spec with_target = base;
  with_target.target_bitrate_bps = 32000;
  Spec with_nack = base;
  with_nack.nack_enabled = true;
  Spec other_payload(112, {"opus", 48000, 2});
  Spec other_format(111, {"opus", 48000, 1});
  for (const Spec* different :
       {&with_cng, &with_target, &with_nack, &other_payload, &other_format}) {
    EXPECT_NE(base, *different) << different->ToString();
  }
  EXPECT_NE(with_cng, with_other_cng);
  Spec with_cng_again = base;
  with_cng_again.cng_payload_type = 13;
  EXPECT_EQ(with_cng, with_cng_again);
}

TEST(AudioStreamConfigsTest, Defaults) {
  const AudioSendStream::Config send(nullptr);
  EXPECT_TRUE(send.use_pacer);
  EXPECT_EQ(send.bitrate_priority, 1.0);
  EXPECT_FALSE(send.enable_audio_fec);
  EXPECT_FALSE(send.encoder_factory);
  const AudioReceiveStream::Config receive;
  EXPECT_EQ(receive.jitter_buffer_max_packets, 200);
  EXPECT_FALSE(receive.jitter_buffer_fast_accelerate);
  EXPECT_FALSE(receive.jitter_buffer_arrival_table_mode);

  const AudioSendStream::Stats send_stats;
  EXPECT_EQ(send_stats.packets_lost, -1);
  EXPECT_EQ(send_stats.fraction_lost, -1.0f);
  EXPECT_EQ(send_stats.ext_seqnum, -1);
  EXPECT_EQ(send_stats.jitter_ms, -1);
  EXPECT_EQ(send_stats.rtt_ms, -1);
  EXPECT_EQ(send_stats.audio_level, -1);
  EXPECT_FALSE(send_stats.codec_payload_type);
  EXPECT_FALSE(send_stats.apm_statistics.echo_return_loss);
  const AudioReceiveStream::Stats receive_stats;
  EXPECT_EQ(receive_stats.audio_level, -1);
  EXPECT_EQ(receive_stats.packets_rcvd, 0u);
}

}  // namespace
}  // namespace webrtc
