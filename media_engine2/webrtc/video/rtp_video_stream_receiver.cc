#include "media_engine2/webrtc/video/rtp_video_stream_receiver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/video_coding/frame_object.h"
#include "media_engine2/webrtc/modules/video_coding/h264_sprop_parameter_sets.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "media_engine2/webrtc/video/receive_statistics_proxy.h"

namespace webrtc {
namespace {

constexpr int64_t kPacketLogIntervalMs = 10000;
constexpr size_t kPacketBufferStartSize = 1024;
constexpr size_t kPacketBufferMaxSize = 2048;
constexpr int64_t kMinFecHistogramRunMs = 10000;
// The generic formats' header bits.
constexpr uint8_t kGenericKeyFrameBit = 0x01;
constexpr uint8_t kGenericFirstPacketBit = 0x02;

ModuleRtpRtcpImpl::Configuration ModuleConfig(Clock* clock, Transport* transport,
                                              RtcpRttStats* rtt_stats,
                                              ReceiveStatistics* receive_statistics,
                                              ReceiveStatisticsProxy* receive_stats_proxy) {
  ModuleRtpRtcpImpl::Configuration configuration;
  configuration.receive_only = true;
  configuration.clock = clock;
  configuration.receive_statistics = receive_statistics;
  configuration.send_transport = transport;
  configuration.rtt_observer = rtt_stats;
  configuration.rtcp_packet_counter_observer = receive_stats_proxy;
  return configuration;
}

}  // namespace

FrameDescriptor FrameDescriptor::FromMetadata(const RtpReceiveMetadata& metadata) {
  FrameDescriptor descriptor;
  descriptor.frame_field = metadata.frame_field;
  descriptor.fec_group_size = metadata.fec_values[0];
  descriptor.fec_count = metadata.fec_values[1];
  descriptor.fec_index = metadata.fec_values[2];
  descriptor.kind = metadata.kind;
  descriptor.fec_mode = metadata.frame_fec_mode;
  descriptor.playout_min_override_ms = metadata.playout_min_override_ms;
  descriptor.playout_max_override_ms = metadata.playout_max_override_ms;
  descriptor.feedback_capable = metadata.feedback_capable;
  descriptor.extra_byte = metadata.extra_byte;
  return descriptor;
}

void FrameDescriptor::ToMetadata(RtpReceiveMetadata* metadata) const {
  metadata->frame_field = frame_field;
  metadata->fec_values[0] = fec_group_size;
  metadata->fec_values[1] = fec_count;
  metadata->fec_values[2] = fec_index;
  metadata->kind = kind;
  metadata->frame_fec_mode = fec_mode;
  metadata->playout_min_override_ms = playout_min_override_ms;
  metadata->playout_max_override_ms = playout_max_override_ms;
  metadata->feedback_capable = feedback_capable;
  metadata->extra_byte = extra_byte;
}

void FrameDescriptorCache::Store(const FrameDescriptor& descriptor, uint16_t seq_num,
                                 uint32_t rtp_timestamp, int64_t arrival_time_ms) {
  has_last_red_ = true;
  last_red_descriptor_ = descriptor;
  last_red_seq_num_ = seq_num;

  auto it = by_arrival_.begin();
  while (it != by_arrival_.end() && it->first <= arrival_time_ms - kMaxAgeMs) {
    by_timestamp_.erase(it->second);
    it = by_arrival_.erase(it);
  }
  if (by_timestamp_.count(rtp_timestamp) != 0) return;
  while (by_timestamp_.size() >= kMaxEntries && !by_arrival_.empty()) {
    by_timestamp_.erase(by_arrival_.begin()->second);
    by_arrival_.erase(by_arrival_.begin());
  }
  by_arrival_.emplace(arrival_time_ms, rtp_timestamp);
  by_timestamp_[rtp_timestamp] = Entry{descriptor, seq_num};
}

bool FrameDescriptorCache::Restore(uint16_t seq_num, uint32_t rtp_timestamp,
                                   FrameDescriptor* descriptor) const {
  if (has_last_red_ && seq_num == last_red_seq_num_) {
    *descriptor = last_red_descriptor_;
    return true;
  }
  const auto it = by_timestamp_.find(rtp_timestamp);
  if (it == by_timestamp_.end()) return false;
  const Entry& entry = it->second;
  FrameDescriptor restored;
  restored.frame_field = entry.descriptor.frame_field;
  // Signed distance, so a packet before the cached one gets a lower index.
  restored.fec_index = entry.descriptor.fec_index +
                       static_cast<int16_t>(static_cast<uint16_t>(seq_num - entry.seq_num));
  restored.kind = 4;
  restored.extra_byte = entry.descriptor.extra_byte;
  *descriptor = restored;
  return true;
}

int32_t RtpVideoStreamReceiver::FrameTypeAdapter::RequestKeyFrame() {
  owner_->RequestKeyFrame();
  return 0;
}

RtpVideoStreamReceiver::RtpVideoStreamReceiver(
    Clock* clock, Transport* transport, RtcpRttStats* rtt_stats, PacketRouter* packet_router,
    const VideoReceiveStream::Config* config, ReceiveStatistics* rtp_receive_statistics,
    ReceiveStatisticsProxy* receive_stats_proxy, ProcessThread* process_thread,
    NackSender* nack_sender, KeyFrameRequestSender* keyframe_request_sender,
    OnCompleteFrameCallback* complete_frame_callback)
    : clock_(clock),
      config_(*config),
      packet_router_(packet_router),
      process_thread_(process_thread),
      ntp_estimator_(clock),
      rtp_header_extensions_(config->rtp.extensions),
      rtp_receive_statistics_(rtp_receive_statistics),
      ulpfec_receiver_(UlpfecReceiver::Create(config->rtp.remote_ssrc, this)),
      rtp_rtcp_(ModuleRtpRtcpImpl::Create(
          ModuleConfig(clock, transport, rtt_stats, rtp_receive_statistics, receive_stats_proxy))),
      complete_frame_callback_(complete_frame_callback),
      keyframe_request_sender_(keyframe_request_sender) {
  rtp_rtcp_->SetRtcpMode(RtcpMode::kCompound);
  if (packet_router_ != nullptr) packet_router_->AddReceiveRtpModule(rtp_rtcp_.get(), true);
  if (receive_stats_proxy != nullptr) {
    rtp_receive_statistics_->RegisterRtpStatisticsCallback(receive_stats_proxy);
    rtp_receive_statistics_->RegisterRtcpStatisticsCallback(receive_stats_proxy);
  }

  rtp_rtcp_->SetRtcpMode(config_.rtp.rtcp_mode);
  rtp_rtcp_->SetSsrc(config_.rtp.local_ssrc);
  rtp_rtcp_->SetRemoteSsrc(config_.rtp.remote_ssrc);
  rtp_rtcp_->SetKeyFrameRequestMethod(0);  // PLI

  // With NACK, late packets are retransmissions worth waiting for.
  rtp_receive_statistics_->SetMaxReorderingThreshold(config_.rtp.nack.rtp_history_ms > 0 ? 450
                                                                                         : 50);
  if (config_.rtp.rtcp_xr.receiver_reference_time_report) rtp_rtcp_->SetRtcpXrRrtrStatus(true);
  if (receive_stats_proxy != nullptr) {
    rtp_rtcp_->RegisterRtcpStatisticsCallback(receive_stats_proxy);
  }
  if (process_thread_ != nullptr) process_thread_->AddModule(rtp_rtcp_.get(), RTC_FROM_HERE);

  if (config_.rtp.back_channel_reports) back_channel_ = std::make_unique<BackChannelReporter>();
  if (config_.rtp.nack.rtp_history_ms != 0) {
    nack_module_ = std::make_unique<NackModule>(clock_, nack_sender, keyframe_request_sender);
    if (process_thread_ != nullptr) process_thread_->AddModule(nack_module_.get(), RTC_FROM_HERE);
  }

  packet_buffer_ = PacketBuffer::Create(clock_, kPacketBufferStartSize, kPacketBufferMaxSize, this);
  reference_finder_ = std::make_unique<RtpFrameReferenceFinder>(this);

  if (config_.rtp.generic_payload_type > 0) {
    payload_type_map_.emplace(config_.rtp.generic_payload_type, kVideoCodecGeneric);
  }
  if (config_.rtp.h264_payload_type > 0) {
    payload_type_map_.emplace(config_.rtp.h264_payload_type, kVideoCodecH264);
  }
  if (config_.rtp.h265_payload_type > 0) {
    payload_type_map_.emplace(config_.rtp.h265_payload_type, kVideoCodecH265);
  }
}

RtpVideoStreamReceiver::~RtpVideoStreamReceiver() {
  if (process_thread_ != nullptr) {
    if (nack_module_) process_thread_->RemoveModule(nack_module_.get());
    process_thread_->RemoveModule(rtp_rtcp_.get());
  }
  if (packet_router_ != nullptr) packet_router_->RemoveReceiveRtpModule(rtp_rtcp_.get());
  UpdateHistograms();
}

void RtpVideoStreamReceiver::AddReceiveCodec(
    const VideoCodec& codec, const std::map<std::string, std::string>& codec_params) {
  payload_type_map_.emplace(codec.plType, codec.codecType);
  pt_codec_params_.emplace(codec.plType, codec_params);
}

void RtpVideoStreamReceiver::StartReceiving() { receiving_.store(true); }

void RtpVideoStreamReceiver::StopReceiving() { receiving_.store(false); }

void RtpVideoStreamReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  if (!receiving_.load()) return;

  if (!packet.recovered()) {
    const int64_t now_ms = clock_->TimeInMilliseconds();
    {
      rtc::ScopedMutexLock lock(&seq_num_lock_);
      has_last_received_rtp_timestamp_ = true;
      last_received_rtp_timestamp_ = packet.Timestamp();
      has_last_received_rtp_system_time_ = true;
      last_received_rtp_system_time_ms_ = now_ms;
    }
    if (last_packet_log_ms_ == -1 || now_ms - last_packet_log_ms_ > kPacketLogIntervalMs) {
      std::string text = "Packet received on SSRC: " + std::to_string(packet.Ssrc()) +
                         " with payload type: " + std::to_string(packet.PayloadType()) +
                         ", timestamp: " + std::to_string(packet.Timestamp()) +
                         ", sequence number: " + std::to_string(packet.SequenceNumber()) +
                         ", arrival time: " + std::to_string(packet.arrival_time_ms());
      int32_t time_offset = 0;
      if (packet.GetExtension<TransmissionTimeOffset>(&time_offset)) {
        text += ", toffset: " + std::to_string(time_offset);
      }
      uint32_t send_time = 0;
      if (packet.GetExtension<AbsoluteSendTime>(&send_time)) {
        text += ", abs send time: " + std::to_string(send_time);
      }
      RTC_LOG(LS_INFO) << text;
      last_packet_log_ms_ = now_ms;
    }
  }

  ReceivePacket(packet);

  if (!packet.recovered()) {
    RepeatFirstKeyFrameRequest(clock_->TimeInMilliseconds());
    RTPHeader header;
    packet.GetHeader(&header);
    bool retransmitted = false;
    if (config_.rtp.rtx_ssrc == 0) {
      const StreamStatistician* statistician =
          rtp_receive_statistics_->GetStatistician(header.ssrc);
      retransmitted = statistician != nullptr && statistician->IsRetransmitOfOldPacket(header);
    }
    rtp_receive_statistics_->IncomingPacket(header, packet.size(), retransmitted);
    const RtpReceiveMetadata& metadata = packet.receive_metadata();
    if (back_channel_ != nullptr && metadata.has_send_clock &&
        header.ssrc == config_.rtp.remote_ssrc) {
      back_channel_->OnPacket(header.sequence_number, packet.arrival_time_ms(), packet.size(),
                              metadata.send_clock_ms);
      for (std::string& message : back_channel_->TakeMessages(clock_->TimeInMilliseconds())) {
        rtp_rtcp_->SendQovixFeedback(std::move(message));
      }
    }
    const FrameDescriptor descriptor = FrameDescriptor::FromMetadata(packet.receive_metadata());
    // Only packets of a frame-FEC group can be its parity packets.
    if (descriptor.UsesFrameFec() &&
        descriptor.fec_index >= descriptor.fec_group_size - descriptor.fec_count) {
      rtp_receive_statistics_->FecPacketReceived(header, packet.size());
    }
  }

  for (RtpPacketSinkInterface* sink : secondary_sinks_) sink->OnRtpPacket(packet);
}

bool RtpVideoStreamReceiver::TakeSequenceNumber(uint16_t seq_num) {
  if (has_newest_seq_ && !AheadOf<uint16_t>(seq_num, newest_seq_)) return !dropping_old_path_;
  has_newest_seq_ = true;
  newest_seq_ = seq_num;
  dropping_old_path_ = false;
  return true;
}

void RtpVideoStreamReceiver::NotifyPadding(uint16_t seq_num) {
  if (!TakeSequenceNumber(seq_num)) return;
  if (!nack_module_) NoteArrival(seq_num);
  reference_finder_->PaddingReceived(seq_num);
  packet_buffer_->PaddingReceived(seq_num);
  if (nack_module_) nack_module_->OnSequenceNumber(seq_num, false);
}

void RtpVideoStreamReceiver::ReceivePacket(const RtpPacketReceived& packet) {
  if (packet.payload_size() == 0) {
    NotifyPadding(packet.SequenceNumber());
    return;
  }
  if (config_.rtp.red_payload_type != -1 && packet.PayloadType() == config_.rtp.red_payload_type) {
    ParseAndHandleEncapsulatingHeader(packet);
    return;
  }
  const auto codec_it = payload_type_map_.find(packet.PayloadType());
  if (codec_it == payload_type_map_.end()) return;
  const VideoCodecType codec_type = codec_it->second;

  const FrameDescriptor descriptor = FrameDescriptor::FromMetadata(packet.receive_metadata());
  const uint8_t* const payload = packet.payload().data();
  const size_t payload_size = packet.payload_size();
  std::unique_ptr<RtpDepacketizer> depacketizer;
  ParsedPayload parsed;
  if (descriptor.UsesFrameFec()) {
    // An already assembled frame-FEC piece: only the generic headers go.
    // Both are checked against the size before anything is read.
    const bool skip_pt_byte = config_.rtp.generic_payload_type != -1 &&
                              packet.PayloadType() == config_.rtp.generic_payload_type;
    const bool has_generic_header = codec_type == kVideoCodecGeneric;
    const size_t header_size = (skip_pt_byte ? 1 : 0) + (has_generic_header ? 1 : 0);
    if (payload_size <= header_size) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Dropping a frame-FEC packet of " << payload_size
                                       << " bytes, sequence number " << packet.SequenceNumber();
      return;
    }
    size_t offset = skip_pt_byte ? 1 : 0;
    parsed.video_header.codec = codec_type;
    // The group is keyed by the sender's frame number (the frame field,
    // below); the kind tells a key frame (3) from a delta frame, since the
    // payload is not parsed here.
    parsed.frame_type = descriptor.kind == kVideoFrameKey ? kVideoFrameKey : kVideoFrameDelta;
    if (has_generic_header) {
      const uint8_t generic_header = payload[offset];
      parsed.video_header.is_first_packet_in_frame = (generic_header & kGenericFirstPacketBit) != 0;
      if ((generic_header & kGenericKeyFrameBit) != 0) parsed.frame_type = kVideoFrameKey;
      ++offset;
    }
    parsed.payload = payload + offset;
    parsed.payload_length = payload_size - offset;
  } else {
    depacketizer.reset(RtpDepacketizer::Create(codec_type));
    if (!depacketizer) {
      RTC_LOG(LS_ERROR) << "Failed to create depacketizer.";
      return;
    }
    if (!depacketizer->Parse(&parsed, payload, payload_size)) {
      RTC_LOG(LS_WARNING) << "Failed parsing payload.";
      return;
    }
    parsed.video_header.codec = codec_type;
  }

  VideoRtpHeader rtp_header;
  packet.GetHeader(&rtp_header.header);
  rtp_header.frame_type = parsed.frame_type;
  rtp_header.video_header = parsed.video_header;
  VideoPacketHeader& video_header = rtp_header.video_header;
  // Every packet carries its frame's number, not only frame-FEC pieces: a
  // stream whose sender turns the frame FEC on or off keeps one kind of
  // frame id, so its frames still refer to each other across the switch.
  video_header.frame_number = descriptor.frame_field;
  video_header.packet_index = descriptor.fec_index;
  video_header.fec_type = descriptor.fec_mode;
  video_header.fec_packet_count = static_cast<uint16_t>(descriptor.fec_group_size);
  video_header.fec_parity_count = static_cast<uint16_t>(descriptor.fec_count);
  video_header.tag_byte = descriptor.extra_byte;
  const ReceivedExtensionValues& extensions = rtp_header.header.extension;
  video_header.rotation = extensions.has_video_rotation ? extensions.video_rotation : 0;
  video_header.content_type = extensions.has_video_content_type ? extensions.video_content_type : 0;
  if (extensions.has_video_timing) video_header.video_timing = extensions.video_timing;
  video_header.playout_delay = extensions.playout_delay;
  uint32_t video_flag = 0;
  if (packet.GetExtension<VideoFlag>(&video_flag)) {
    video_header.video_flag = static_cast<uint8_t>(video_flag & 1);
  }
  uint64_t times[3] = {0, 0, 0};
  if (packet.GetExtension<VideoMetadataEndToEndTime>(&times[0], &times[1], &times[2])) {
    for (int i = 0; i < 3; ++i) video_header.end_to_end_times[i] = static_cast<int64_t>(times[i]);
  }
  uint32_t ref_frame_number = 0;
  if (packet.GetExtension<VideoRefFrameNumber>(&ref_frame_number)) {
    video_header.ref_frame_number = static_cast<int32_t>(ref_frame_number);
  }
  if (descriptor.playout_min_override_ms >= 0) {
    video_header.playout_delay.min_ms = descriptor.playout_min_override_ms;
  }
  if (descriptor.playout_max_override_ms >= 0) {
    video_header.playout_delay.max_ms = descriptor.playout_max_override_ms;
  }
  const bool feedback_capable = descriptor.feedback_capable != 0;
  if (peer_feedback_capable_.load() != feedback_capable) {
    peer_feedback_capable_.store(feedback_capable);
  }

  InsertPayload(parsed.payload, parsed.payload_length, &rtp_header);
}

void RtpVideoStreamReceiver::ParseAndHandleEncapsulatingHeader(const RtpPacketReceived& packet) {
  descriptor_cache_.Store(FrameDescriptor::FromMetadata(packet.receive_metadata()),
                          packet.SequenceNumber(), packet.Timestamp(), packet.arrival_time_ms());
  const int ulpfec_payload_type = config_.rtp.ulpfec_payload_type;
  if (ulpfec_payload_type == -1) return;
  // A FEC block is never a media packet: it must not be NACKed as one.
  if (packet.payload_size() > 0 && (packet.payload()[0] & 0x7f) == ulpfec_payload_type) {
    NotifyPadding(packet.SequenceNumber());
  }
  RTPHeader header;
  packet.GetHeader(&header);
  if (ulpfec_receiver_->AddReceivedRedPacket(header, packet.data(), packet.size(),
                                             static_cast<uint8_t>(ulpfec_payload_type)) != 0) {
    return;
  }
  ulpfec_receiver_->ProcessReceivedFec();
}

void RtpVideoStreamReceiver::OnRecoveredPacket(const uint8_t* data, size_t length) {
  RtpPacketReceived packet(rtp_header_extensions_);
  if (!packet.Parse(data, length)) return;
  if (config_.rtp.red_payload_type != -1 && packet.PayloadType() == config_.rtp.red_payload_type) {
    RTC_LOG(LS_WARNING) << "Discarding recovered packet with RED encapsulation";
    return;
  }
  packet.set_recovered(true);
  packet.set_payload_type_frequency(90000);
  packet.set_arrival_time_ms(clock_->TimeInMilliseconds());
  FrameDescriptor descriptor;
  RtpReceiveMetadata metadata;
  if (descriptor_cache_.Restore(packet.SequenceNumber(), packet.Timestamp(), &descriptor)) {
    descriptor.ToMetadata(&metadata);
  }
  metadata.sequence_number = packet.SequenceNumber();
  packet.set_receive_metadata(metadata);
  ReceivePacket(packet);
}

int32_t RtpVideoStreamReceiver::OnReceivedPayloadData(const uint8_t* payload_data,
                                                      size_t payload_size,
                                                      const VideoRtpHeader& rtp_header) {
  VideoRtpHeader header = rtp_header;
  InsertPayload(payload_data, payload_size, &header);
  return 0;
}

void RtpVideoStreamReceiver::InsertPayload(const uint8_t* payload_data, size_t payload_size,
                                           VideoRtpHeader* header) {
  header->ntp_time_ms = ntp_estimator_.Estimate(header->header.timestamp);
  VCMPacket packet(payload_data, payload_size, *header);
  if (!TakeSequenceNumber(packet.seqNum)) return;
  if (payload_size > 0) AskForKeyFrameAtFirstPacket(packet);
  if (nack_module_) {
    const bool is_keyframe = packet.is_first_packet_in_frame && packet.frameType == kVideoFrameKey;
    packet.timesNacked = nack_module_->OnSequenceNumber(packet.seqNum, is_keyframe);
  } else {
    NoteArrival(packet.seqNum);
    packet.timesNacked = -1;
  }
  packet.receive_time_ms = clock_->TimeInMilliseconds();

  if (packet.sizeBytes == 0) {
    reference_finder_->PaddingReceived(packet.seqNum);
    packet_buffer_->PaddingReceived(packet.seqNum);
    return;
  }

  const bool frame_fec =
      packet.video_header.fec_type == 2 && packet.video_header.fec_parity_count > 0;
  if (packet.codec != kVideoCodecH264 || frame_fec) {
    InsertIntoPacketBuffer(&packet, payload_data, payload_size);
    return;
  }

  if (last_payload_type_ != packet.payloadType) {
    last_payload_type_ = packet.payloadType;
    InsertSpsPpsIntoTracker(packet.payloadType);
  }
  switch (tracker_.CopyAndFixBitstream(&packet)) {
    case H264SpsPpsTracker::kRequestKeyframe:
      keyframe_request_sender_->RequestKeyFrame();
      return;
    case H264SpsPpsTracker::kDrop:
      return;
    case H264SpsPpsTracker::kInsert:
      break;
  }
  packet_buffer_->InsertPacket(&packet);
}

void RtpVideoStreamReceiver::InsertIntoPacketBuffer(VCMPacket* packet, const uint8_t* data,
                                                    size_t size) {
  uint8_t* copy = new uint8_t[size];
  std::memcpy(copy, data, size);
  packet->dataPtr = copy;
  packet_buffer_->InsertPacket(packet);
}

void RtpVideoStreamReceiver::InsertSpsPpsIntoTracker(uint8_t payload_type) {
  const auto it = pt_codec_params_.find(payload_type);
  if (it == pt_codec_params_.end()) return;
  RTC_LOG(LS_INFO) << "Found out of band supplied codec parameters for"
                   << " payload type: " << static_cast<int>(payload_type);
  const auto sprop = it->second.find("sprop-parameter-sets");
  if (sprop == it->second.end()) return;
  H264SpropParameterSets sprop_decoder;
  if (!sprop_decoder.DecodeSprop(sprop->second)) return;
  tracker_.InsertSpsPpsNalus(sprop_decoder.sps_nalu(), sprop_decoder.pps_nalu());
}

void RtpVideoStreamReceiver::AskForKeyFrameAtFirstPacket(const VCMPacket& packet) {
  if (first_packet_checked_) return;
  first_packet_checked_ = true;
  // A frame-FEC piece carries its place in the frame instead of a start bit.
  const bool frame_fec =
      packet.video_header.fec_type == 2 && packet.video_header.fec_parity_count > 0;
  bool starts_frame =
      packet.is_first_packet_in_frame || (frame_fec && packet.video_header.packet_index == 0);
  // An H.264 slice further down the picture begins no frame: what came
  // before it on the old path or before the link began is not coming.
  if (starts_frame && !frame_fec && PacketBuffer::FirstSliceMacroblockOf(packet) > 0) {
    starts_frame = false;
  }
  if (packet.frameType == kVideoFrameKey && starts_frame) return;
  // A joiner's first packet is most often from a delta frame: nothing can be
  // shown before the sender's next key frame, so ask now rather than when
  // this frame is assembled, a frame interval or more later.
  RTC_LOG(LS_INFO) << "First packet " << packet.seqNum
                   << " does not start a key frame, requesting keyframe.";
  asked_at_first_packet_ = true;
  keyframe_request_sender_->RequestKeyFrame();
}

void RtpVideoStreamReceiver::OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) {
  if (!has_received_frame_) {
    has_received_frame_ = true;
    // Already asked for at the first packet: a second request now would only
    // meet the sender's refusal.
    if (frame->frame_type() != kVideoFrameKey && !asked_at_first_packet_) {
      keyframe_request_sender_->RequestKeyFrame();
    }
  }
  if (!nack_module_) RequestKeyFrameAfterLostFrame(*frame);
  reference_finder_->ManageFrame(std::move(frame));
}

void RtpVideoStreamReceiver::RequestKeyFrameAfterLostFrame(const RtpFrameObject& frame) {
  const bool key = frame.frame_type() == kVideoFrameKey;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (key) {
    last_lost_frame_request_ms_ = -1;
  } else if (has_last_assembled_seq_) {
    const auto gap_first = static_cast<uint16_t>(last_assembled_seq_ + 1);
    const auto gap_last = static_cast<uint16_t>(frame.first_seq_num() - 1);
    // Packets between the last frame and this one that never came belong to
    // a frame neither a resend nor its FEC will bring back.
    if (AheadOf<uint16_t>(frame.first_seq_num(), gap_first) && AnyLost(gap_first, gap_last) &&
        (last_lost_frame_request_ms_ < 0 ||
         now_ms - last_lost_frame_request_ms_ >= kLostFrameKeyFrameIntervalMs)) {
      RTC_LOG(LS_INFO) << "Frame before packet " << frame.first_seq_num()
                       << " lost, requesting keyframe.";
      last_lost_frame_request_ms_ = now_ms;
      keyframe_request_sender_->RequestKeyFrame();
    }
  }
  if (!has_last_assembled_seq_ || AheadOf<uint16_t>(frame.last_seq_num(), last_assembled_seq_)) {
    last_assembled_seq_ = frame.last_seq_num();
    has_last_assembled_seq_ = true;
  }
}

void RtpVideoStreamReceiver::NoteArrival(uint16_t seq_num) {
  if (has_last_assembled_seq_ && !AheadOf<uint16_t>(seq_num, last_assembled_seq_)) return;
  // A newer seq takes over its slot; a stream that assembles nothing for
  // kMaxArrivals packets is lost anyway.
  const size_t slot = seq_num % kMaxArrivals;
  arrival_seq_[slot] = seq_num;
  arrival_valid_.set(slot);
}

bool RtpVideoStreamReceiver::AnyLost(uint16_t first, uint16_t last) const {
  const auto span = static_cast<uint16_t>(last - first);
  if (span >= kMaxArrivals) return true;
  for (uint16_t seq = first;; ++seq) {
    const size_t slot = seq % kMaxArrivals;
    if (!arrival_valid_.test(slot) || arrival_seq_[slot] != seq) return true;
    if (seq == last) return false;
  }
}

void RtpVideoStreamReceiver::OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) {
  {
    rtc::ScopedMutexLock lock(&seq_num_lock_);
    const auto* rtp_frame = static_cast<const RtpFrameObject*>(frame.get());
    last_seq_num_for_pic_id_[rtp_frame->id.picture_id] = rtp_frame->last_seq_num();
  }
  complete_frame_callback_->OnCompleteFrame(std::move(frame));
}

void RtpVideoStreamReceiver::RestartFromKeyFrame() {
  RTC_LOG(LS_INFO) << "Restarting from the next keyframe after packet " << newest_seq_ << ".";
  if (nack_module_) nack_module_->Reset();
  if (has_newest_seq_) {
    packet_buffer_->ClearTo(newest_seq_);
    reference_finder_->ClearTo(static_cast<uint16_t>(newest_seq_ + 1));
    dropping_old_path_ = true;
  }
  {
    rtc::ScopedMutexLock lock(&seq_num_lock_);
    last_seq_num_for_pic_id_.clear();
  }
  has_last_assembled_seq_ = false;
  last_lost_frame_request_ms_ = -1;
  arrival_valid_.reset();
  first_packet_checked_ = false;
  asked_at_first_packet_ = false;
  has_received_frame_ = false;
  first_frame_decoded_.store(false, std::memory_order_relaxed);
  rtc::ScopedMutexLock lock(&key_request_lock_);
  last_key_request_ms_ = -1;
  last_key_request_sent_ = false;
  refusals_in_row_ = 0;
}

void RtpVideoStreamReceiver::FrameContinuous(int64_t picture_id) {
  if (!nack_module_) return;
  uint16_t seq_num = 0;
  {
    rtc::ScopedMutexLock lock(&seq_num_lock_);
    const auto it = last_seq_num_for_pic_id_.find(picture_id);
    if (it == last_seq_num_for_pic_id_.end()) return;
    seq_num = it->second;
  }
  nack_module_->ForgetBefore(seq_num);
}

void RtpVideoStreamReceiver::FrameDecoded(int64_t picture_id) {
  first_frame_decoded_.store(true, std::memory_order_relaxed);
  uint16_t seq_num = 0;
  {
    rtc::ScopedMutexLock lock(&seq_num_lock_);
    const auto it = last_seq_num_for_pic_id_.find(picture_id);
    if (it == last_seq_num_for_pic_id_.end()) return;
    seq_num = it->second;
    last_seq_num_for_pic_id_.erase(last_seq_num_for_pic_id_.begin(), std::next(it));
  }
  packet_buffer_->ClearTo(seq_num);
  reference_finder_->ClearTo(seq_num);
}

bool RtpVideoStreamReceiver::DeliverRtcp(const uint8_t* rtcp_packet, size_t rtcp_packet_length) {
  if (!receiving_.load()) return false;
  rtp_rtcp_->IncomingRtcpPacket(rtcp_packet, rtcp_packet_length);

  int64_t rtt = 0;
  int64_t avg_rtt = 0;
  int64_t min_rtt = 0;
  int64_t max_rtt = 0;
  rtp_rtcp_->Rtt(config_.rtp.remote_ssrc, &rtt, &avg_rtt, &min_rtt, &max_rtt);
  if (rtt == 0) return true;  // no RTT yet: no estimate to feed
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t arrival_secs = 0;
  uint32_t arrival_frac = 0;
  uint32_t rtp_timestamp = 0;
  if (rtp_rtcp_->RemoteNtp(&ntp_secs, &ntp_frac, &arrival_secs, &arrival_frac, &rtp_timestamp) !=
      0) {
    return true;
  }
  NtpTime arrival;
  arrival.seconds = arrival_secs;
  arrival.fractions = arrival_frac;
  // Only a sender report that came in this very packet is new.
  if (clock_->CurrentNtpInMilliseconds() - arrival.ToMs() <= 1) {
    ntp_estimator_.UpdateRtcpTimestamp(rtt, ntp_secs, ntp_frac, rtp_timestamp);
  }
  return true;
}

void RtpVideoStreamReceiver::SignalNetworkState(int state) {
  rtp_rtcp_->SetRtcpMode(state == 0 ? config_.rtp.rtcp_mode : RtcpMode::kOff);
}

void RtpVideoStreamReceiver::RequestKeyFrame() {
  const bool sent = rtp_rtcp_->RequestKeyFrame() == 0;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&key_request_lock_);
  last_key_request_ms_ = now_ms;
  last_key_request_sent_ = sent;
  refusals_in_row_ = sent ? 0 : refusals_in_row_ + 1;
}

void RtpVideoStreamReceiver::RepeatFirstKeyFrameRequest(int64_t now_ms) {
  if (first_frame_decoded_.load(std::memory_order_relaxed)) return;
  bool sent = false;
  {
    rtc::ScopedMutexLock lock(&key_request_lock_);
    if (last_key_request_ms_ < 0) return;
    sent = last_key_request_sent_;
    const bool quick = !sent && refusals_in_row_ < kMaxQuickRetries;
    if (now_ms - last_key_request_ms_ <
        (quick ? kRefusedKeyFrameRetryMs : kUnansweredKeyFrameRequestMs)) {
      return;
    }
  }
  if (sent) {
    RTC_LOG(LS_INFO) << "No frame decoded " << kUnansweredKeyFrameRequestMs
                     << " ms after a keyframe request, requesting again.";
  }
  RequestKeyFrame();
}

void RtpVideoStreamReceiver::RequestPacketRetransmit(
    const std::vector<uint16_t>& sequence_numbers) {
  rtp_rtcp_->SendNack(sequence_numbers);
}

int32_t RtpVideoStreamReceiver::ResendPackets(const uint16_t* sequence_numbers, uint16_t length) {
  return rtp_rtcp_->SendNackList(sequence_numbers, length);
}

void RtpVideoStreamReceiver::SendFeedbackMessage(uint16_t id, const std::vector<uint8_t>& message) {
  if (!peer_feedback_capable_.load()) return;
  rtp_rtcp_->SendRemoteFeedback(id, message);
}

void RtpVideoStreamReceiver::UpdateRtt(int64_t max_rtt_ms) {
  if (nack_module_) nack_module_->SetRtt(max_rtt_ms);
}

absl::optional<RtpVideoStreamReceiver::SyncData> RtpVideoStreamReceiver::GetSyncInfo() const {
  SyncData data;
  uint32_t arrival_secs = 0;
  uint32_t arrival_frac = 0;
  if (rtp_rtcp_->RemoteNtp(&data.capture_ntp_secs, &data.capture_ntp_frac, &arrival_secs,
                           &arrival_frac, &data.capture_rtp_timestamp) != 0) {
    return absl::nullopt;
  }
  rtc::ScopedMutexLock lock(&seq_num_lock_);
  if (!has_last_received_rtp_timestamp_ || !has_last_received_rtp_system_time_) {
    return absl::nullopt;
  }
  data.latest_rtp_timestamp = last_received_rtp_timestamp_;
  data.latest_receive_time_ms = last_received_rtp_system_time_ms_;
  return data;
}

absl::optional<int64_t> RtpVideoStreamReceiver::LastReceivedPacketMs() const {
  return packet_buffer_->LastReceivedPacketMs();
}

absl::optional<int64_t> RtpVideoStreamReceiver::LastReceivedKeyframePacketMs() const {
  return packet_buffer_->LastReceivedKeyframePacketMs();
}

int RtpVideoStreamReceiver::UniqueFramesSeen() const {
  return packet_buffer_->GetUniqueFramesSeen();
}

void RtpVideoStreamReceiver::AddSecondarySink(RtpPacketSinkInterface* sink) {
  secondary_sinks_.push_back(sink);
}

void RtpVideoStreamReceiver::RemoveSecondarySink(const RtpPacketSinkInterface* sink) {
  const auto it = std::find(secondary_sinks_.begin(), secondary_sinks_.end(), sink);
  if (it == secondary_sinks_.end()) {
    RTC_LOG(LS_WARNING) << "Removal of unknown sink.";
    return;
  }
  secondary_sinks_.erase(it);
}

void RtpVideoStreamReceiver::UpdateHistograms() {
  const FecPacketCounter counter = ulpfec_receiver_->GetPacketCounter();
  if (counter.first_packet_time_ms == -1) return;
  if (clock_->TimeInMilliseconds() - counter.first_packet_time_ms < kMinFecHistogramRunMs) return;
  if (counter.num_packets > 0) {
    static std::atomic<metrics::RtcHistogram*> fec_slot{nullptr};
    metrics::HistogramAddEnumeration(
        &fec_slot, "WebRTC.Video.ReceivedFecPacketsInPercent", 101,
        static_cast<int>(counter.num_fec_packets * 100 / counter.num_packets));
  }
  if (counter.num_fec_packets > 0) {
    static std::atomic<metrics::RtcHistogram*> recovered_slot{nullptr};
    metrics::HistogramAddEnumeration(
        &recovered_slot, "WebRTC.Video.RecoveredMediaPacketsInPercentOfFec", 101,
        static_cast<int>(counter.num_recovered_packets * 100 / counter.num_fec_packets));
  }
}

}  // namespace webrtc
