// The video coding facades against calling the codecs directly on the same
// frames. Printed ratios:
//   ratio video_sender (goal >= 0.95): VideoSender::AddVideoFrame with the
//     OpenH264-based H.264 encoder over calling that encoder's Encode
//     directly, frames per second on 640x360 (process CPU time);
//   ratio video_receiver (goal >= 0.95): VideoReceiver::Decode with the
//     libavcodec-based H.264 decoder over calling that decoder's Decode
//     directly on the same access units.
// Both sides run nine times, interleaved at random, and are compared by
// their medians: on a busy machine single runs spread by 10 to 20 %. The
// facades' own code is well under 1 % of either profile, so the ratios sit
// at 1 within that spread. The "bytes" counter shows both encode loops make
// the same stream.
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"
#include "media_engine2/webrtc/modules/video_coding/video_sender.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 120;
constexpr int kSourceFrames = 20;
constexpr uint32_t kKbps = 1000;
constexpr uint8_t kPayloadType = 107;

webrtc::VideoCodec codecSettings() {
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecH264;
  codec.plType = kPayloadType;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.maxFramerate = 30;
  codec.startBitrate = kKbps;
  codec.maxBitrate = 2 * kKbps;
  codec.targetBitrate = kKbps;
  codec.H264()->keyFrameInterval = 3000;
  return codec;
}

const std::vector<webrtc::VideoFrame>& sourceFrames() {
  static const std::vector<webrtc::VideoFrame> kFramesSet = [] {
    std::vector<webrtc::VideoFrame> out;
    for (int f = 0; f < kSourceFrames; ++f) {
      rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(kWidth, kHeight);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          buffer->MutableDataY()[y * buffer->StrideY() + x] =
              static_cast<uint8_t>((x + 3 * f) ^ (y + f) ^ ((x * y) >> 7));
        }
      }
      for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
          buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(x + f);
          buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(y - f);
        }
      }
      out.emplace_back(buffer, 0u, 0, webrtc::kVideoRotation_0);
    }
    return out;
  }();
  return kFramesSet;
}

webrtc::VideoFrame frameAt(int i) {
  webrtc::VideoFrame frame = sourceFrames()[static_cast<size_t>(i % kSourceFrames)];
  frame.set_timestamp(90000 + 3000 * static_cast<uint32_t>(i));
  return frame;
}

class CountingEncoded : public webrtc::VideoEncoder::Callback {
 public:
  Result OnEncodedFrame(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*,
                        const webrtc::RtpFragmentationHeader*) override {
    ++count;
    bytes += image._length;
    if (keep) units.emplace_back(image.buffer, image.buffer + image._length);
    return Result(Result::OK);
  }
  int count = 0;
  size_t bytes = 0;
  bool keep = false;
  std::vector<std::vector<uint8_t>> units;
};

void BM_VideoSenderEncode(benchmark::State& state) {
  for (auto _ : state) {
    webrtc::SimulatedClock clock(1000000000);
    CountingEncoded sink;
    std::unique_ptr<webrtc::VideoEncoder> encoder =
        webrtc::CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
    webrtc::VideoSender sender(&clock, &sink);
    sender.EnableFrameDropper(false);
    sender.RegisterExternalEncoder(encoder.get(), false);
    const webrtc::VideoCodec codec = codecSettings();
    sender.RegisterSendCodec(&codec, 1, 1200);
    sender.SetChannelParameters(kKbps * 1000, 0, 20, nullptr, nullptr);
    for (int i = 0; i < kFrames; ++i) {
      clock.AdvanceTimeMilliseconds(33);
      sender.AddVideoFrame(frameAt(i), nullptr);
    }
    sender.RegisterExternalEncoder(nullptr, false);
    if (sink.count != kFrames) state.SkipWithError("frames were lost");
    // Both encode loops must make the same stream for the ratio to mean
    // anything.
    state.counters["bytes"] = static_cast<double>(sink.bytes);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_BareEncode(benchmark::State& state) {
  for (auto _ : state) {
    CountingEncoded sink;
    std::unique_ptr<webrtc::VideoEncoder> encoder =
        webrtc::CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
    const webrtc::VideoCodec codec = codecSettings();
    encoder->InitEncode(&codec, 1, 1200);
    encoder->RegisterEncodeCompleteCallback(&sink);
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetLayerBitrate(0, 0, kKbps * 1000);
    encoder->SetRateAllocation(allocation, 30);
    std::vector<webrtc::FrameType> types = {webrtc::kVideoFrameKey};
    for (int i = 0; i < kFrames; ++i) {
      encoder->Encode(frameAt(i), nullptr, &types);
      types[0] = webrtc::kVideoFrameDelta;
    }
    encoder->Release();
    if (sink.count != kFrames) state.SkipWithError("frames were lost");
    state.counters["bytes"] = static_cast<double>(sink.bytes);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// The access units of kFrames pictures, key frame first.
const std::vector<std::vector<uint8_t>>& accessUnits() {
  static const std::vector<std::vector<uint8_t>> kUnits = [] {
    CountingEncoded sink;
    sink.keep = true;
    std::unique_ptr<webrtc::VideoEncoder> encoder =
        webrtc::CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
    const webrtc::VideoCodec codec = codecSettings();
    encoder->InitEncode(&codec, 1, 1200);
    encoder->RegisterEncodeCompleteCallback(&sink);
    std::vector<webrtc::FrameType> types = {webrtc::kVideoFrameKey};
    for (int i = 0; i < kFrames; ++i) {
      encoder->Encode(frameAt(i), nullptr, &types);
      types[0] = webrtc::kVideoFrameDelta;
    }
    encoder->Release();
    return sink.units;
  }();
  return kUnits;
}

std::vector<std::unique_ptr<webrtc::VCMEncodedFrame>> receivedFrames() {
  std::vector<std::unique_ptr<webrtc::VCMEncodedFrame>> frames;
  const std::vector<std::vector<uint8_t>>& units = accessUnits();
  for (size_t i = 0; i < units.size(); ++i) {
    auto frame = std::make_unique<webrtc::VCMEncodedFrame>();
    uint8_t* bytes = new uint8_t[units[i].size()];
    std::copy(units[i].begin(), units[i].end(), bytes);
    frame->AdoptBuffer(bytes, units[i].size(), units[i].size());
    frame->payload_type = kPayloadType;
    frame->codec_specific.codecType = webrtc::kVideoCodecH264;
    frame->frame_type = i == 0 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
    frame->encoded_width = kWidth;
    frame->encoded_height = kHeight;
    frame->rtp_timestamp = 90000 + 3000 * static_cast<uint32_t>(i);
    frame->render_time_ms = static_cast<int64_t>(i) * 33;
    frame->complete_frame = true;
    frames.push_back(std::move(frame));
  }
  return frames;
}

class CountingRender : public webrtc::VCMReceiveCallback {
 public:
  int32_t FrameToRender(webrtc::VideoFrame&, absl::optional<uint8_t>,
                        webrtc::VideoContentType) override {
    ++count;
    return 0;
  }
  int count = 0;
};

class CountingDecoded : public webrtc::VideoDecoder::Callback {
 public:
  void OnDecodedFrame(webrtc::VideoFrame&, absl::optional<int32_t>,
                      absl::optional<uint8_t>) override {
    ++count;
  }
  int count = 0;
};

void BM_VideoReceiverDecode(benchmark::State& state) {
  const auto frames = receivedFrames();
  int64_t decoded = 0;
  for (auto _ : state) {
    webrtc::SimulatedClock clock(1000000000);
    webrtc::VCMTiming timing(&clock);
    webrtc::VideoReceiver receiver(&clock, &timing);
    CountingRender render;
    receiver.RegisterReceiveCallback(&render);
    std::unique_ptr<webrtc::VideoDecoder> decoder = webrtc::CreateH264SoftwareDecoder();
    const webrtc::VideoCodec codec = codecSettings();
    receiver.RegisterReceiveCodec(&codec, 1, true);
    receiver.RegisterExternalDecoder(decoder.get(), kPayloadType);
    for (const auto& frame : frames) {
      clock.AdvanceTimeMilliseconds(33);
      receiver.Decode(*frame);
    }
    receiver.RegisterExternalDecoder(nullptr, kPayloadType);
    decoded += static_cast<int64_t>(frames.size());
    if (render.count != static_cast<int>(frames.size())) state.SkipWithError("frames were lost");
  }
  state.SetItemsProcessed(decoded);
}

void BM_BareDecode(benchmark::State& state) {
  const auto frames = receivedFrames();
  int64_t decoded = 0;
  for (auto _ : state) {
    CountingDecoded sink;
    std::unique_ptr<webrtc::VideoDecoder> decoder = webrtc::CreateH264SoftwareDecoder();
    const webrtc::VideoCodec codec = codecSettings();
    decoder->InitDecode(&codec, 1);
    decoder->RegisterDecodeCompleteCallback(&sink);
    for (const auto& frame : frames) {
      decoder->Decode(*frame, false, &frame->codec_specific, frame->render_time_ms);
    }
    decoder->Release();
    decoded += static_cast<int64_t>(frames.size());
    if (sink.count != static_cast<int>(frames.size())) state.SkipWithError("frames were lost");
  }
  state.SetItemsProcessed(decoded);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("video_sender_encode", BM_VideoSenderEncode)
      ->Iterations(1)
      ->Repetitions(qovix::bench::repetitions(9))
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("bare_encode", BM_BareEncode)
      ->Iterations(1)
      ->Repetitions(qovix::bench::repetitions(9))
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("video_receiver_decode", BM_VideoReceiverDecode)
      ->Repetitions(qovix::bench::repetitions(9));
  benchmark::RegisterBenchmark("bare_decode", BM_BareDecode)
      ->Repetitions(qovix::bench::repetitions(9));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  // The shared inputs are made before any run, so that none of them pays
  // for them.
  sourceFrames();
  accessUnits();
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(reporter,
                            {{"video_sender", "video_sender_encode", "bare_encode", 0.95},
                             {"video_receiver", "video_receiver_decode", "bare_decode", 0.95}});
  return 0;
}
