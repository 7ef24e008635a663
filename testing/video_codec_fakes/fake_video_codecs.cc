#include "testing/video_codec_fakes/fake_video_codecs.h"

#include <cstring>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"

namespace qovix {
namespace testing {

FakeVideoEncoder::FakeVideoEncoder(Options options, std::shared_ptr<FakeEncoderLog> log)
    : options_(std::move(options)), log_(std::move(log)) {}

FakeVideoEncoder::~FakeVideoEncoder() { ++log_->destroyed; }

void FakeVideoEncoder::setAccessUnits(std::vector<std::vector<uint8_t>> units) {
  units_ = std::move(units);
  next_unit_ = 0;
}

int32_t FakeVideoEncoder::InitEncode(const webrtc::VideoCodec* codec_settings, int32_t, uint32_t) {
  ++log_->init_calls;
  if (codec_settings != nullptr) log_->last_settings = *codec_settings;
  return options_.init_result;
}

int32_t FakeVideoEncoder::RegisterEncodeCompleteCallback(Callback* callback) {
  log_->callback = callback;
  return 0;
}

int32_t FakeVideoEncoder::Release() {
  ++log_->release_calls;
  return 0;
}

int32_t FakeVideoEncoder::Encode(const webrtc::VideoFrame& frame,
                                 const webrtc::CodecSpecificInfo* info,
                                 const std::vector<webrtc::FrameType>* frame_types) {
  ++log_->encode_calls;
  log_->frame_types.push_back(frame_types != nullptr ? *frame_types
                                                     : std::vector<webrtc::FrameType>());
  log_->frame_widths.push_back(frame.width());
  log_->frame_heights.push_back(frame.height());
  log_->codec_infos.push_back(info != nullptr ? *info : webrtc::CodecSpecificInfo());
  if (options_.encode_result != 0) return options_.encode_result;
  if (log_->callback == nullptr) return 0;

  webrtc::CodecSpecificInfo out_info = info != nullptr ? *info : webrtc::CodecSpecificInfo();
  out_info.codecType = options_.codec_type;
  if (options_.frame_numbers && options_.codec_type == webrtc::kVideoCodecH264) {
    out_info.codecSpecific.H264.has_frame_number = true;
    out_info.codecSpecific.H264.frame_number = log_->encode_calls;
  }
  webrtc::RtpFragmentationHeader fragmentation;
  if (!units_.empty()) {
    image_bytes_ = units_[next_unit_ % units_.size()];
    ++next_unit_;
    const std::vector<webrtc::H264::NaluIndex> nalus =
        webrtc::H264::FindNaluIndices(image_bytes_.data(), image_bytes_.size());
    fragmentation.allocate(nalus.size());
    for (size_t i = 0; i < nalus.size(); ++i) {
      fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(nalus[i].payload_start_offset);
      fragmentation.fragmentationLength[i] = static_cast<uint32_t>(nalus[i].payload_size);
    }
  } else {
    image_bytes_.assign(16, static_cast<uint8_t>(frame.width()));
  }
  webrtc::EncodedImage image(image_bytes_.data(), image_bytes_.size(), image_bytes_.size());
  image.encoded_width = frame.width();
  image.encoded_height = frame.height();
  image.rtp_timestamp = frame.timestamp();
  image.qp_ = options_.qp;
  image.frame_type = frame_types != nullptr && !frame_types->empty() ? (*frame_types)[0]
                                                                     : webrtc::kVideoFrameDelta;
  log_->callback->OnEncodedFrame(image, &out_info, units_.empty() ? nullptr : &fragmentation);
  return 0;
}

int32_t FakeVideoEncoder::SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) {
  log_->channel_parameters.emplace_back(packet_loss, rtt_ms);
  return 0;
}

int32_t FakeVideoEncoder::SetRateAllocation(const webrtc::VideoBitrateAllocation& allocation,
                                            uint32_t framerate) {
  log_->allocations.push_back(allocation);
  log_->framerates.push_back(framerate);
  return 0;
}

void FakeVideoEncoder::SetReferenceHints(const webrtc::ReferenceHints& hints) {
  ++log_->reference_hints;
  log_->last_reference_hints = hints;
}

std::vector<std::vector<uint8_t>> splitAccessUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> current;
  bool has_slice = false;
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  for (const webrtc::H264::NaluIndex& nalu :
       webrtc::H264::FindNaluIndices(stream.data(), stream.size())) {
    if (nalu.payload_size == 0) continue;
    const uint8_t* payload = stream.data() + nalu.payload_start_offset;
    const webrtc::H264::NaluType type = webrtc::H264::ParseNaluType(payload[0]);
    const bool is_slice = type == webrtc::H264::kSlice || type == webrtc::H264::kIdr;
    // A non-slice unit after a slice, or a slice starting at macroblock 0
    // (first bit of first_mb_in_slice set), opens the next access unit.
    const bool first_mb_zero = is_slice && nalu.payload_size > 1 && (payload[1] & 0x80) != 0;
    if (has_slice && (!is_slice || first_mb_zero)) {
      units.push_back(std::move(current));
      current.clear();
      has_slice = false;
    }
    current.insert(current.end(), kStartCode, kStartCode + 4);
    current.insert(current.end(), payload, payload + nalu.payload_size);
    has_slice = has_slice || is_slice;
  }
  if (!current.empty()) units.push_back(std::move(current));
  return units;
}

RecordingEncodedCallback::Result RecordingEncodedCallback::OnEncodedFrame(
    const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
    const webrtc::RtpFragmentationHeader* fragmentation) {
  Frame frame;
  frame.image = image;
  frame.bytes.assign(image.buffer, image.buffer + image._length);
  frame.image.buffer = nullptr;  // the bytes live in `bytes`
  frame.has_info = info != nullptr;
  if (info != nullptr) frame.info = *info;
  frame.has_fragmentation = fragmentation != nullptr;
  if (fragmentation != nullptr) frame.fragmentation = *fragmentation;
  frames.push_back(std::move(frame));
  return Result(Result::OK, next_frame_id++);
}

std::unique_ptr<webrtc::VideoEncoder> FakeEncoderFactory::CreateEncoder(
    const webrtc::SdpVideoFormat& format) {
  requested_names.push_back(format.name);
  if (fail_creation) return nullptr;
  FakeVideoEncoder::Options o = options;
  if (customize) customize(logs.size(), &o);
  auto log = std::make_shared<FakeEncoderLog>();
  logs.push_back(log);
  return std::make_unique<FakeVideoEncoder>(o, log);
}

}  // namespace testing
}  // namespace qovix
