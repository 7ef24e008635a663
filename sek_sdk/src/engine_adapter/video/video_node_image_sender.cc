#include "sek_sdk/src/engine_adapter/video/video_node_image_sender.h"

#include <utility>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/rtc_base/helpers.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"
#include "sek_sdk/src/engine_adapter/video/payload_type_maps.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr const char* kTag = "[VNI]";
constexpr int32_t kSdkVp9 = 5;
constexpr int32_t kEngineKeyFrame = 3;
constexpr int kOrientationId = 4;

}  // namespace

VideoNodeImageSender::VideoNodeImageSender(std::shared_ptr<commons::BaseWorker> control_worker,
                                           std::shared_ptr<IEncodedImageSource> source, bool flag,
                                           Clock clock)
    : VideoNodeSenderBase("VideoNodeImageSender", std::move(control_worker)),
      source_(std::move(source)),
      clock_(clock != nullptr ? clock : &::rtc::ClockNowMillis),
      timestamps_(clock_) {
  (void)flag;
  if (source_) source_->addObserver(this);
}

VideoNodeImageSender::~VideoNodeImageSender() {
  beginDestruction();
  // Only this node's registration: other nodes may share the source.
  if (source_) source_->removeObserver(this);
}

int VideoNodeImageSender::setTransport(VideoPacketTransport* transport) {
  commons::MutexLock lock(&mutex_);
  transport_ = transport;
  return 0;
}

int VideoNodeImageSender::createSendPipeline(const SendPipelineParams& params) {
  const uint32_t ssrc = ::rtc::RandomId32NonZero();
  if (params.registry != nullptr) {
    SsrcRegistryEntry entry;
    entry.uid = params.uid;
    entry.cid = params.cid;
    entry.streamKind = SsrcRegistryEntry::kMajorStream;
    entry.ssrc = ssrc;
    params.registry->set(ssrc, entry);
  }
  commons::MutexLock lock(&mutex_);
  ssrc_ = ssrc;
  return 0;
}

uint32_t VideoNodeImageSender::ssrc() {
  commons::MutexLock lock(&mutex_);
  return ssrc_;
}

uint32_t VideoNodeImageSender::framesSent() {
  commons::MutexLock lock(&mutex_);
  return frames_sent_;
}

void VideoNodeImageSender::getStats(webrtc::VideoSendStream::Stats* out) {
  if (out == nullptr) return;
  commons::MutexLock lock(&mutex_);
  const int64_t now = clock_();
  if (measured_at_ms_ != 0 && now - measured_at_ms_ >= 1000) {
    const int64_t elapsed = now - measured_at_ms_;
    frame_rate_ = static_cast<int32_t>(static_cast<int64_t>(frames_sent_ - frames_at_measure_) *
                                       1000 / elapsed);
    // 64-bit: bytes x 8000 overflows 32 bits above a few hundred kilobytes.
    bitrate_ = static_cast<int32_t>(static_cast<int64_t>(bytes_sent_) * 8000 / elapsed);
    frames_at_measure_ = frames_sent_;
    bytes_sent_ = 0;
    measured_at_ms_ = now;
  }
  out->input_frame_rate = frame_rate_;
  out->encode_frame_rate = frame_rate_;
  out->media_bitrate_bps = bitrate_;
}

void VideoNodeImageSender::onEncodedImage(const EncodedVideoImage& image) {
  if (image.data == nullptr || image.length == 0) {
    commons::log(commons::kLogWarning, "%s Invalid encoded image data.", kTag);
    return;
  }
  if (image.codecType == kSdkVp9) {
    // The VP9 packetiser needs a VP9 codec header these images do not carry.
    static bool logged = false;
    if (!logged) {
      logged = true;
      commons::log(commons::kLogWarning, "%s Packetize encoded video frame failed.", kTag);
    }
    frames_dropped_ += 1;
    return;
  }
  const int32_t frame_type = imageFrameType(image.frameType);
  const auto codec = static_cast<webrtc::VideoCodecType>(engineCodecType(image.codecType));
  const int32_t payload_type = payloadTypeForCodec(image.codecType);

  webrtc::VideoPacketHeader header;
  header.Reset();
  header.codec = webrtc::kVideoCodecH264;
  header.ResetCodecHeader<webrtc::VideoHeaderH264>().packetization_mode = 0;
  if (codec == webrtc::kVideoCodecH265) header.ResetCodecHeader<webrtc::VideoHeaderH265>();
  if (codec == webrtc::kVideoCodecVP8) header.ResetCodecHeader<webrtc::VideoHeaderVp8>();

  webrtc::RtpFragmentationHeader fragmentation;
  const std::vector<webrtc::H264::NaluIndex> nalus =
      webrtc::H264::FindNaluIndices(image.data, image.length);
  fragmentation.allocate(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(nalus[i].payload_start_offset);
    fragmentation.fragmentationLength[i] = static_cast<uint32_t>(nalus[i].payload_size);
  }

  commons::MutexLock lock(&mutex_);
  const bool orientation =
      frame_type == kEngineKeyFrame || image.rotation != 0 || last_rotation_ != 0;
  last_rotation_ = image.rotation;
  const int64_t t = timestamps_.next(image.framesPerSecond);

  webrtc::RtpHeaderExtensionMap extensions;
  if (orientation) extensions.Register<webrtc::VideoOrientation>(kOrientationId);
  webrtc::RtpPacketToSend middle(extensions, kPacketCapacity);
  middle.SetSsrc(ssrc_);
  middle.SetPayloadType(static_cast<uint8_t>(payload_type));
  middle.SetTimestamp(static_cast<uint32_t>(t * 90));
  middle.set_capture_time_ms(t);
  if (orientation) middle.SetExtension<webrtc::VideoOrientation>(0);
  webrtc::RtpPacketToSend last(middle);
  if (orientation) last.SetExtension<webrtc::VideoOrientation>(image.rotation);

  webrtc::RtpPacketizerConfig config;
  config.codec_type = codec;
  config.max_payload_len = static_cast<uint32_t>(kPacketCapacity - middle.headers_size());
  config.last_packet_reduction_len = 0;
  config.rtp_video_header = &header;
  config.frame_type = static_cast<webrtc::FrameType>(frame_type);
  std::unique_ptr<webrtc::RtpPacketizer> packetizer = webrtc::RtpPacketizer::Create(config);
  const size_t count =
      packetizer ? packetizer->SetPayloadData(image.data, image.length, &fragmentation) : 0;
  if (count == 0) {
    commons::log(commons::kLogWarning, "%s Packetize encoded video frame failed.", kTag);
    return;
  }
  if (transport_ == nullptr) {
    commons::log(commons::kLogWarning, "%s No valid video network sink.", kTag);
    return;
  }
  frames_sent_ += 1;
  for (size_t i = 0; i < count; ++i) {
    webrtc::RtpPacketToSend packet(i + 1 == count ? last : middle);
    if (!packetizer->NextPacket(&packet)) break;
    packet.SetSequenceNumber(sequence_++);
    packet.set_frame_type(frame_type);
    packet.set_packet_index(static_cast<int32_t>(i));
    packet.set_packets_in_frame(static_cast<int32_t>(count));
    packet.set_frame_id(static_cast<int32_t>(frames_sent_));
    packet.set_fec_packet_count(0);
    bytes_sent_ += packet.headers_size() + packet.payload_size() + packet.padding_size();
    transport_->sendRtpPacket(packet, webrtc::PacketOptions());
  }
  if (measured_at_ms_ == 0) measured_at_ms_ = clock_();
}

}  // namespace rtc
}  // namespace qovix
