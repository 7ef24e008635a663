// The VP8 and VP9 QP parsers against libvpx: frames encoded here, the QP
// libvpx reports for each, and hand-written headers for the error paths.
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/utility/vp8_header_parser.h"
#include "media_engine2/webrtc/modules/video_coding/utility/vp9_uncompressed_header_parser.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

struct EncodedFrame {
  std::vector<uint8_t> bytes;
  int libvpx_qp = -1;
};

// Encodes `frames` pictures of a moving pattern at 320x240 with libvpx and
// keeps each frame with the last quantiser libvpx reports for it. The bitrate
// changes half-way so that the QP moves.
std::vector<EncodedFrame> EncodeWithLibvpx(vpx_codec_iface_t* iface, int frames) {
  const int w = 320;
  const int h = 240;
  vpx_codec_enc_cfg_t cfg;
  EXPECT_EQ(vpx_codec_enc_config_default(iface, &cfg, 0), VPX_CODEC_OK);
  cfg.g_w = w;
  cfg.g_h = h;
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 30;
  cfg.rc_target_bitrate = 800;
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 1;
  cfg.rc_end_usage = VPX_CBR;
  vpx_codec_ctx_t codec;
  std::vector<EncodedFrame> out;
  if (vpx_codec_enc_init(&codec, iface, &cfg, 0) != VPX_CODEC_OK) {
    ADD_FAILURE() << "libvpx encoder init failed";
    return out;
  }
  vpx_codec_control(&codec, VP8E_SET_CPUUSED, 8);
  vpx_image_t img;
  vpx_img_alloc(&img, VPX_IMG_FMT_I420, w, h, 1);
  for (int f = 0; f < frames; ++f) {
    if (f == frames / 2) {
      cfg.rc_target_bitrate = 80;
      vpx_codec_enc_config_set(&codec, &cfg);
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        img.planes[0][y * img.stride[0] + x] =
            static_cast<uint8_t>((x * 7 + y * 3 + f * 11) ^ (x * y + f));
      }
    }
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        img.planes[1][y * img.stride[1] + x] = static_cast<uint8_t>(x + f);
        img.planes[2][y * img.stride[2] + x] = static_cast<uint8_t>(y - f);
      }
    }
    const vpx_enc_frame_flags_t flags = (f % 10 == 0) ? VPX_EFLAG_FORCE_KF : 0;
    EXPECT_EQ(vpx_codec_encode(&codec, &img, f, 1, flags, VPX_DL_REALTIME), VPX_CODEC_OK);
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec, &iter)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      EncodedFrame frame;
      const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      frame.bytes.assign(data, data + pkt->data.frame.sz);
      vpx_codec_control(&codec, VP8E_GET_LAST_QUANTIZER, &frame.libvpx_qp);
      out.push_back(std::move(frame));
    }
  }
  vpx_img_free(&img);
  vpx_codec_destroy(&codec);
  return out;
}

TEST(QpParsersTest, MatchLibvpxForEveryFrame) {
  struct Case {
    const char* name;
    vpx_codec_iface_t* iface;
    bool (*parse)(const uint8_t*, size_t, int*);
  };
  const Case cases[] = {{"vp8", vpx_codec_vp8_cx(), parseVp8Qp},
                        {"vp9", vpx_codec_vp9_cx(), parseVp9Qp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<EncodedFrame> frames = EncodeWithLibvpx(c.iface, 24);
    ASSERT_GE(frames.size(), 20u);
    int distinct_qps = 0;
    int previous = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
      int qp = -1;
      ASSERT_TRUE(c.parse(frames[i].bytes.data(), frames[i].bytes.size(), &qp)) << i;
      EXPECT_EQ(qp, frames[i].libvpx_qp) << "frame " << i;
      if (qp != previous) ++distinct_qps;
      previous = qp;
    }
    EXPECT_GT(distinct_qps, 2);  // the comparison saw more than one value
  }
}

TEST(Vp8QpParserTest, LengthErrors) {
  qovix::testing::RtcLogLines log;
  const uint8_t two[2] = {0, 0};
  int qp = 77;
  EXPECT_FALSE(parseVp8Qp(two, sizeof(two), &qp));
  EXPECT_TRUE(log.contains("Failed to get QP, invalid length.", rtc::LS_WARNING));

  // A key frame whose tag announces a 100-byte partition in a 40-byte buffer.
  std::vector<uint8_t> frame(40, 0);
  const uint32_t tag = 100u << 5;
  frame[0] = tag & 0xFF;
  frame[1] = (tag >> 8) & 0xFF;
  frame[2] = (tag >> 16) & 0xFF;
  EXPECT_FALSE(parseVp8Qp(frame.data(), frame.size(), &qp));
  EXPECT_TRUE(log.contains("Failed to get QP, invalid length: 40"));
  EXPECT_EQ(qp, 77);
}

TEST(Vp8QpParserTest, PartitionEndingBeforeQpFails) {
  qovix::testing::RtcLogLines log;
  const std::vector<EncodedFrame> frames = EncodeWithLibvpx(vpx_codec_vp8_cx(), 2);
  ASSERT_FALSE(frames.empty());
  std::vector<uint8_t> frame = frames[0].bytes;  // a key frame
  // Announce a one-byte first partition: the header runs out before the QP.
  const uint32_t tag = (frame[0] | (frame[1] << 8) | (frame[2] << 16)) & 0x1F;
  const uint32_t short_tag = tag | (1u << 5);
  frame[0] = short_tag & 0xFF;
  frame[1] = (short_tag >> 8) & 0xFF;
  frame[2] = (short_tag >> 16) & 0xFF;
  int qp = 77;
  EXPECT_FALSE(parseVp8Qp(frame.data(), frame.size(), &qp));
  EXPECT_TRUE(log.contains("Failed to get QP, end of file reached.", rtc::LS_WARNING));
  EXPECT_EQ(qp, 77);
}

// Writes VP9 uncompressed headers bit by bit.
class Vp9HeaderWriter {
 public:
  Vp9HeaderWriter() : bytes_(64, 0), writer_(bytes_.data(), bytes_.size()) {}
  Vp9HeaderWriter& Bits(uint64_t value, size_t count) {
    EXPECT_TRUE(writer_.WriteBits(value, count));
    return *this;
  }
  // Everything after the frame size: render size absent, no context bits
  // (error resilient), frame_context_idx, loop filter without deltas, q.
  Vp9HeaderWriter& Tail(uint32_t base_q_idx) {
    return Bits(0, 2).Bits(0, 9).Bits(0, 1).Bits(base_q_idx, 8);
  }
  std::vector<uint8_t> Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  rtc::BitBufferWriter writer_;
};

TEST(Vp9QpParserTest, HeaderVariants) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    int qp;
    const char* message;
  };
  // frame marker, profile bits (low, high), [reserved], show_existing, type,
  // show, error resilient.
  const Case cases[] = {
      {"profile 3 with reserved 0",
       Vp9HeaderWriter()
           .Bits(2, 2)
           .Bits(1, 1)
           .Bits(1, 1)
           .Bits(0, 1)
           .Bits(0, 1)
           .Bits(0, 1)
           .Bits(1, 1)
           .Bits(1, 1)
           .Bits(0x498342, 24)
           .Bits(0, 1)
           .Bits(2, 3)
           .Bits(0, 1)
           .Bits(0, 2)
           .Bits(0, 1)  // colour config
           .Bits(0, 32)
           .Bits(0, 1)
           .Tail(99)
           .Bytes(),
       true, 99, nullptr},
      {"profile 3 with reserved 1",
       Vp9HeaderWriter().Bits(2, 2).Bits(1, 1).Bits(1, 1).Bits(1, 1).Bytes(), false, 0,
       "Failed to get QP. Unsupported bitstream profile."},
      {"profile 0 key frame with RGB",
       Vp9HeaderWriter()
           .Bits(2, 2)
           .Bits(0, 2)
           .Bits(0, 1)
           .Bits(0, 1)
           .Bits(1, 1)
           .Bits(1, 1)
           .Bits(0x498342, 24)
           .Bits(7, 3)
           .Bytes(),
       false, 0, "Failed to get QP. 4:4:4 color not supported in profile 0 or 2."},
      {"bad frame marker", Vp9HeaderWriter().Bits(1, 2).Bytes(), false, 0,
       "Failed to get QP. Frame marker should be 2."},
      {"bad sync code",
       Vp9HeaderWriter()
           .Bits(2, 2)
           .Bits(0, 2)
           .Bits(0, 1)
           .Bits(0, 1)
           .Bits(1, 1)
           .Bits(1, 1)
           .Bits(0x498343, 24)
           .Bytes(),
       false, 0, "Failed to get QP. Invalid sync code."},
      {"show existing frame", Vp9HeaderWriter().Bits(2, 2).Bits(0, 2).Bits(1, 1).Bytes(), false, 0,
       nullptr},
      {"intra-only profile 0 has no colour config",
       Vp9HeaderWriter()
           .Bits(2, 2)
           .Bits(0, 2)
           .Bits(0, 1)
           .Bits(1, 1)
           .Bits(0, 1)
           .Bits(1, 1)
           .Bits(1, 1)  // intra_only
           .Bits(0x498342, 24)
           .Bits(0xFF, 8)
           .Bits(0, 32)
           .Bits(0, 1)
           .Tail(42)
           .Bytes(),
       true, 42, nullptr},
      {"inter frame with first found_ref set",
       Vp9HeaderWriter()
           .Bits(2, 2)
           .Bits(0, 2)
           .Bits(0, 1)
           .Bits(1, 1)
           .Bits(1, 1)
           .Bits(1, 1)
           .Bits(0, 8 + 12)
           .Bits(1, 1)  // found_ref[0]: no explicit size
           .Bits(0, 1)
           .Bits(0, 1)
           .Bits(1, 1)  // render size, hp mv, switchable
           .Tail(200)
           .Bytes(),
       true, 200, nullptr},
      {"inter frame with explicit size and loop filter deltas",
       Vp9HeaderWriter()
           .Bits(2, 2)
           .Bits(0, 2)
           .Bits(0, 1)
           .Bits(1, 1)
           .Bits(1, 1)
           .Bits(0, 1)
           .Bits(0, 2)  // reset_frame_context
           .Bits(0, 8 + 12)
           .Bits(0, 3)
           .Bits(0, 32)  // no found_ref: size
           .Bits(1, 1)
           .Bits(0, 32)  // render size
           .Bits(0, 1)
           .Bits(0, 1)
           .Bits(3, 2)  // hp mv, filter type
           .Bits(0, 2)
           .Bits(0, 2)
           .Bits(0, 9)  // contexts, level
           .Bits(1, 1)
           .Bits(1, 1)  // deltas enabled, update
           .Bits(1, 1)
           .Bits(5, 7)
           .Bits(0, 1)
           .Bits(0, 1)
           .Bits(0, 1)
           .Bits(1, 1)
           .Bits(3, 7)
           .Bits(0, 1)
           .Bits(17, 8)
           .Bytes(),
       true, 17, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qovix::testing::RtcLogLines log;
    int qp = -5;
    EXPECT_EQ(parseVp9Qp(c.bytes.data(), c.bytes.size(), &qp), c.ok);
    EXPECT_EQ(qp, c.ok ? c.qp : -5);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message, rtc::LS_WARNING));
    } else if (!c.ok) {
      EXPECT_EQ(log.size(), 0u);
    }
  }
}

TEST(Vp9QpParserTest, TruncatedFramesFailQuietly) {
  const std::vector<EncodedFrame> frames = EncodeWithLibvpx(vpx_codec_vp9_cx(), 2);
  ASSERT_EQ(frames.size(), 2u);
  for (const EncodedFrame& frame : frames) {
    for (size_t n = 0; n < 4 && n < frame.bytes.size(); ++n) {
      int qp = -5;
      // Copy, so that a read past `n` bytes is caught by the sanitizer.
      const std::vector<uint8_t> head(frame.bytes.begin(), frame.bytes.begin() + n);
      EXPECT_FALSE(parseVp9Qp(head.data(), head.size(), &qp));
      EXPECT_EQ(qp, -5);
    }
  }
}

}  // namespace
}  // namespace webrtc
