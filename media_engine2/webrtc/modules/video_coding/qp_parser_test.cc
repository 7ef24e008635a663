// The receiver's QP lookup over frames libvpx encodes here: the QP libvpx
// reports, truncated frames in larger buffers, other codecs; and the process
// timer on a simulated clock.
#include "media_engine2/webrtc/modules/video_coding/qp_parser.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

struct Encoded {
  std::vector<uint8_t> bytes;
  int libvpx_qp = -1;
};

// A key frame and one delta frame of a 160x120 pattern.
std::vector<Encoded> EncodeTwo(vpx_codec_iface_t* iface) {
  vpx_codec_enc_cfg_t cfg;
  EXPECT_EQ(vpx_codec_enc_config_default(iface, &cfg, 0), VPX_CODEC_OK);
  cfg.g_w = 160;
  cfg.g_h = 120;
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 30;
  cfg.rc_target_bitrate = 300;
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 1;
  vpx_codec_ctx_t codec;
  std::vector<Encoded> out;
  if (vpx_codec_enc_init(&codec, iface, &cfg, 0) != VPX_CODEC_OK) {
    ADD_FAILURE() << "libvpx encoder init failed";
    return out;
  }
  vpx_codec_control(&codec, VP8E_SET_CPUUSED, 8);
  vpx_image_t img;
  vpx_img_alloc(&img, VPX_IMG_FMT_I420, 160, 120, 1);
  for (int f = 0; f < 2; ++f) {
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 160; ++x) {
        img.planes[0][y * img.stride[0] + x] = static_cast<uint8_t>(x * 3 + y + f * 9);
      }
    }
    std::memset(img.planes[1], 128, static_cast<size_t>(img.stride[1]) * 60);
    std::memset(img.planes[2], 128, static_cast<size_t>(img.stride[2]) * 60);
    EXPECT_EQ(vpx_codec_encode(&codec, &img, f, 1, 0, VPX_DL_REALTIME), VPX_CODEC_OK);
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec, &iter)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      Encoded e;
      const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      e.bytes.assign(data, data + pkt->data.frame.sz);
      vpx_codec_control(&codec, VP8E_GET_LAST_QUANTIZER, &e.libvpx_qp);
      out.push_back(std::move(e));
    }
  }
  vpx_img_free(&img);
  vpx_codec_destroy(&codec);
  return out;
}

// A frame whose buffer holds all of `bytes` but whose encoded length is
// `length`.
void Fill(VCMEncodedFrame* frame, VideoCodecType type, const std::vector<uint8_t>& bytes,
          size_t length) {
  uint8_t* buffer = new uint8_t[bytes.size() + 1];
  std::memcpy(buffer, bytes.data(), bytes.size());
  frame->AdoptBuffer(buffer, length, bytes.size() + 1);
  frame->codec_specific.codecType = type;
}

struct CodecCase {
  const char* name;
  VideoCodecType type;
  vpx_codec_iface_t* (*iface)();
};

TEST(QpParserTest, ReadsTheEncodedBytesOnly) {
  const std::vector<CodecCase> cases = {
      {"vp8", kVideoCodecVP8, &vpx_codec_vp8_cx},
      {"vp9", kVideoCodecVP9, &vpx_codec_vp9_cx},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Encoded> frames = EncodeTwo(c.iface());
    ASSERT_EQ(frames.size(), 2u);
    for (const Encoded& e : frames) {
      VCMEncodedFrame frame;
      Fill(&frame, c.type, e.bytes, e.bytes.size());
      int qp = -1;
      ASSERT_TRUE(QpParser().Parse(frame, &qp));
      EXPECT_EQ(qp, e.libvpx_qp);

      // The same bytes with a 2-byte encoded length: the parser must not
      // look at the rest of the buffer.
      VCMEncodedFrame truncated;
      Fill(&truncated, c.type, e.bytes, 2);
      qp = -1;
      EXPECT_FALSE(QpParser().Parse(truncated, &qp));
      EXPECT_EQ(qp, -1);

      VCMEncodedFrame empty;
      Fill(&empty, c.type, e.bytes, 0);
      EXPECT_FALSE(QpParser().Parse(empty, &qp));
      EXPECT_EQ(qp, -1);

      // Another codec has no QP here, whatever the bytes.
      VCMEncodedFrame h264;
      Fill(&h264, kVideoCodecH264, e.bytes, e.bytes.size());
      EXPECT_FALSE(QpParser().Parse(h264, &qp));
      EXPECT_EQ(qp, -1);
    }
  }
}

TEST(VCMProcessTimerTest, DueTimeFollowsTheClock) {
  SimulatedClock clock(1000000);
  VCMProcessTimer timer(500, &clock);
  EXPECT_EQ(timer.TimeUntilProcess(), 500);
  clock.AdvanceTimeMilliseconds(200);
  EXPECT_EQ(timer.TimeUntilProcess(), 300);
  clock.AdvanceTimeMilliseconds(400);
  EXPECT_EQ(timer.TimeUntilProcess(), 0);
  timer.Processed();
  EXPECT_EQ(timer.TimeUntilProcess(), 500);
}

}  // namespace
}  // namespace webrtc
