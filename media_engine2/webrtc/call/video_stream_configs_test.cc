#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/call/video_receive_stream.h"
#include "media_engine2/webrtc/call/video_send_stream.h"

namespace webrtc {
namespace {

// Stand-ins whose addresses mark a pointer as set; never called.
template <typename T>
T* SomePointer() {
  static char storage;
  return reinterpret_cast<T*>(&storage);
}

constexpr char kDefaultReceiveRtp[] =
    "{remote_ssrc: 0, local_ssrc: 0, rtcp_mode: RtcpMode::kCompound, rtcp_xr: "
    "{receiver_reference_time_report: off}, remb: off, transport_cc: off, nack: "
    "{rtp_history_ms: 0}, ulpfec_payload_type: -1, red_type: -1, rtx_ssrc: 0, "
    "rtx_payload_types: {}, extensions: []}";

TEST(VideoStreamConfigsTest, TextForms) {
  VideoReceiveStream::Config receive_default(nullptr);

  VideoReceiveStream::Config receive(SomePointer<Transport>());
  VideoReceiveStream::Decoder decoder;
  decoder.decoder = SomePointer<VideoDecoder>();
  decoder.payload_type = 96;
  decoder.payload_name = "VP8";
  decoder.codec_params = {{"b", "2"}, {"a", "1"}};
  receive.decoders.push_back(decoder);
  receive.decoders.emplace_back();
  receive.rtp.remote_ssrc = 1111;
  receive.rtp.local_ssrc = 2222;
  receive.rtp.rtcp_mode = RtcpMode::kReducedSize;
  receive.rtp.rtcp_xr.receiver_reference_time_report = true;
  receive.rtp.remb = true;
  receive.rtp.nack.rtp_history_ms = 1000;
  receive.rtp.ulpfec_payload_type = 116;
  receive.rtp.red_payload_type = 117;
  receive.rtp.rtx_ssrc = 3333;
  receive.rtp.rtx_associated_payload_types = {{98, 97}, {97, 96}};
  receive.rtp.extensions.emplace_back("urn:3gpp:video-orientation", 4);
  receive.renderer = SomePointer<rtc::VideoSinkInterface<VideoFrame>>();
  receive.render_delay_ms = 20;
  receive.sync_group = "av1";
  receive.target_delay_ms = 50;

  VideoSendStream::Config send(SomePointer<Transport>());
  send.encoder_settings.experiment_cpu_load_estimator = true;
  send.rtp.ssrcs = {1, 2};
  send.rtp.extensions.emplace_back("urn:ietf:params:rtp-hdrext:toffset", 2);
  send.rtp.nack.rtp_history_ms = 1000;
  send.rtp.ulpfec.ulpfec_payload_type = 97;
  send.rtp.ulpfec.red_payload_type = 96;
  send.rtp.payload_name = "H264";
  send.rtp.payload_type = 100;
  send.rtp.flexfec.payload_type = 118;
  send.rtp.flexfec.ssrc = 9;
  send.rtp.flexfec.protected_media_ssrcs = {1};
  send.rtp.rtx.ssrcs = {3, 4};
  send.rtp.rtx.payload_type = 101;
  send.rtp.c_name = "me";
  send.post_encode_callback = SomePointer<EncodedFrameObserver>();
  send.suspend_below_min_bitrate = true;

  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {receive_default.ToString(), std::string("{decoders: [], rtp: ") + kDefaultReceiveRtp +
                                       ", renderer: nullptr, render_delay_ms: 10, "
                                       "target_delay_ms: 0}"},
      {receive.ToString(),
       "{decoders: [{decoder: (VideoDecoder), payload_type: 96, payload_name: VP8, "
       "codec_params: {a: 1b: 2}}, {decoder: nullptr, payload_type: 0, payload_name: , "
       "codec_params: {}}], rtp: {remote_ssrc: 1111, local_ssrc: 2222, rtcp_mode: "
       "RtcpMode::kReducedSize, rtcp_xr: {receiver_reference_time_report: on}, remb: on, "
       "transport_cc: off, nack: {rtp_history_ms: 1000}, ulpfec_payload_type: 116, red_type: "
       "117, rtx_ssrc: 3333, rtx_payload_types: {97 (pt) -> 96 (apt), 98 (pt) -> 97 (apt), }, "
       "extensions: [{uri: urn:3gpp:video-orientation, id: 4}]}, renderer: (renderer), "
       "render_delay_ms: 20, sync_group: av1, target_delay_ms: 50}"},
      {send.ToString(),
       "{encoder_settings: { experiment_cpu_load_estimator: on}}, rtp: {ssrcs: [1, 2], "
       "rtcp_mode: RtcpMode::kCompound, max_packet_size: 1460, extensions: [{uri: "
       "urn:ietf:params:rtp-hdrext:toffset, id: 2}], nack: {rtp_history_ms: 1000}, ulpfec: "
       "{ulpfec_payload_type: 97, red_payload_type: 96, red_rtx_payload_type: -1}, "
       "payload_name: H264, payload_type: 100, flexfec: {payload_type: 118, ssrc: 9, "
       "protected_media_ssrcs: [1]}, rtx: {ssrcs: [3, 4], payload_type: 101}, c_name: me}, "
       "rtcp: {video_report_interval_ms: 1000, audio_report_interval_ms: 5000}, "
       "pre_encode_callback: nullptr, post_encode_callback: (EncodedFrameObserver), "
       "render_delay_ms: 0, target_delay_ms: 0, suspend_below_min_bitrate: on}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(VideoStreamConfigsTest, ReceiveTextIsCutAtItsCapacity) {
  VideoReceiveStream::Config receive(nullptr);
  for (int i = 0; i < 100; ++i) {
    VideoReceiveStream::Decoder decoder;
    decoder.payload_name = std::string(60, 'x');
    receive.decoders.push_back(decoder);
  }
  const std::string text = receive.ToString();
  EXPECT_EQ(text.size(), 4095u);
  EXPECT_EQ(text.compare(0, 12, "{decoders: ["), 0);
}

TEST(VideoStreamConfigsTest, SendConfigMovesAndCopiesExplicitly) {
  VideoSendStream::Config config(SomePointer<Transport>());
  EXPECT_EQ(config.rtp.max_packet_size, 1460);
  EXPECT_EQ(config.rtp.rtcp_mode, RtcpMode::kCompound);
  EXPECT_TRUE(config.rtp.end_to_end_time);
  EXPECT_TRUE(config.rtp.use_pacer);
  EXPECT_EQ(config.rtp.rsfec.payload_type, -1);
  EXPECT_EQ(config.rtp.rsfec.min_level, -1);
  config.rtp.ssrcs = {5, 6};
  config.track_id = "video_major_stream_track_id";

  VideoSendStream::Config copy = config.Copy();
  EXPECT_EQ(copy.ToString(), config.ToString());
  const VideoSendStream::Config moved = std::move(config);
  EXPECT_EQ(moved.rtp.ssrcs.size(), 2u);
  EXPECT_EQ(moved.track_id, "video_major_stream_track_id");
  EXPECT_EQ(moved.send_transport, copy.send_transport);
}

TEST(VideoStreamConfigsTest, StatisticsStartValues) {
  const VideoReceiveStream::Stats receive;
  EXPECT_EQ(receive.decoder_implementation_name, "unknown");
  EXPECT_TRUE(receive.c_name.empty());
  EXPECT_EQ(receive.render_delay_ms, 10);
  EXPECT_EQ(receive.interframe_delay_max_ms, -1);
  EXPECT_EQ(receive.current_payload_type, -1);
  EXPECT_EQ(receive.sync_offset_ms, 2147483647);
  EXPECT_EQ(receive.rtp_stats.first_packet_time_ms, -1);
  EXPECT_EQ(receive.rtcp_packet_type_counts.first_packet_time_ms, -1);
  EXPECT_EQ(receive.frames_decoded, 0u);
  EXPECT_FALSE(receive.qp_sum);

  VideoSendStream::Stats send;
  EXPECT_EQ(send.encoder_implementation_name, "unknown");
  EXPECT_TRUE(send.substreams.empty());
  EXPECT_EQ(send.frames_encoded, 0u);
  const VideoSendStream::StreamStats& substream = send.substreams[77];
  EXPECT_EQ(substream.frame_counts.key_frames, 0);
  EXPECT_EQ(substream.rtp_stats.first_packet_time_ms, -1);
  EXPECT_EQ(substream.rtcp_packet_type_counts.first_packet_time_ms, -1);
  VideoSendStream::Stats copy = send;
  EXPECT_EQ(copy.substreams.size(), 1u);
}

}  // namespace
}  // namespace webrtc
