#include "media_engine2/qovix/modules/audio_coding/neteq/neteq_impl.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "media_engine2/qovix/modules/audio_coding/neteq/accelerate.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/buffer_level_filter.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/comfort_noise.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decision_logic.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/delay_manager.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/delay_peak_detector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/dtmf_buffer.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/dtmf_tone_generator.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/expand.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/merge.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/nack_tracker.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/normal.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet_buffer.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/post_decode_vad.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/preemptive_expand.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/red_payload_splitter.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/sync_buffer.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/timestamp_scaler.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/webrtc_cng.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {

namespace {

constexpr size_t kMaxDecodedSamplesPerChannel = 5760;  // 120 ms at 48 kHz
// Room a decoder gets for its own concealment of payload types 72 and 73.
constexpr size_t kPlcBufferSamples = 11520;  // 23040 bytes
constexpr uint8_t kSplitPayloadType = NetEqPacketBuffer::kSplitPayloadType;
constexpr size_t kSplitTableSize = 1024;

bool IsPlcPayloadType(const absl::optional<uint8_t>& payload_type) {
  return payload_type && (*payload_type == 72 || *payload_type == 73);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

NetEqImpl::Dependencies::Dependencies(
    const NetEq::Config& config, const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory)
    : tick_timer(new TickTimer()),
      buffer_level_filter(new BufferLevelFilter()),
      decoder_database(new DecoderDatabase(decoder_factory, config.codec_pair_id)),
      delay_peak_detector(new DelayPeakDetector(tick_timer.get())),
      delay_manager(new DelayManager(config.max_packets_in_buffer, delay_peak_detector.get(),
                                     tick_timer.get())),
      dtmf_buffer(new DtmfBuffer(config.sample_rate_hz)),
      dtmf_tone_generator(new DtmfToneGenerator()),
      packet_buffer(new NetEqPacketBuffer(config.max_packets_in_buffer, tick_timer.get())),
      red_payload_splitter(new RedPayloadSplitter()),
      timestamp_scaler(new TimestampScaler(*decoder_database)),
      accelerate_factory(new AccelerateFactory()),
      expand_factory(new ExpandFactory()),
      preemptive_expand_factory(new PreemptiveExpandFactory()) {}

NetEqImpl::Dependencies::Dependencies(Dependencies&&) noexcept = default;
NetEqImpl::Dependencies::~Dependencies() = default;

std::unique_ptr<NetEq> NetEq::Create(const NetEq::Config& config,
                                     const rtc::scoped_refptr<AudioDecoderFactory>& factory) {
  return std::unique_ptr<NetEq>(
      new NetEqImpl(config, NetEqImpl::Dependencies(config, factory), true));
}

NetEqImpl::NetEqImpl(const NetEq::Config& config, Dependencies&& deps, bool create_components)
    : tick_timer_(std::move(deps.tick_timer)),
      buffer_level_filter_(std::move(deps.buffer_level_filter)),
      decoder_database_(std::move(deps.decoder_database)),
      delay_manager_(std::move(deps.delay_manager)),
      delay_peak_detector_(std::move(deps.delay_peak_detector)),
      dtmf_buffer_(std::move(deps.dtmf_buffer)),
      dtmf_tone_generator_(std::move(deps.dtmf_tone_generator)),
      packet_buffer_(std::move(deps.packet_buffer)),
      red_payload_splitter_(std::move(deps.red_payload_splitter)),
      timestamp_scaler_(std::move(deps.timestamp_scaler)),
      vad_(new PostDecodeVad()),
      expand_factory_(std::move(deps.expand_factory)),
      accelerate_factory_(std::move(deps.accelerate_factory)),
      preemptive_expand_factory_(std::move(deps.preemptive_expand_factory)),
      enable_fast_accelerate_(config.enable_fast_accelerate),
      enable_muted_state_(config.enable_muted_state),
      expand_uma_logger_("WebRTC.Audio.ExpandRatePercent", 10, tick_timer_.get()),
      speech_expand_uma_logger_("WebRTC.Audio.SpeechExpandRatePercent", 10, tick_timer_.get()),
      disallow_time_stretching_(config.disallow_time_stretching) {
  RTC_LOG(LS_INFO) << "NetEq config: " << config.ToString();
  int fs = config.sample_rate_hz;
  if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) {
    RTC_LOG(LS_ERROR) << "Sample rate " << fs << " Hz not supported. "
                      << "Changing to 8000 Hz.";
    fs = 8000;
  }
  delay_manager_->SetMaximumDelay(config.max_delay_ms);
  delay_manager_->set_arrival_table_mode(config.arrival_table_mode);
  fs_hz_ = fs;
  fs_mult_ = fs / 8000;
  last_output_sample_rate_hz_ = fs;
  output_size_samples_ = 80 * static_cast<size_t>(fs_mult_);
  decoder_frame_length_ = 240 * static_cast<size_t>(fs_mult_);
  decoded_buffer_.reset(new int16_t[decoded_buffer_length_]());
  SplInitOnce();
  if (create_components) SetSampleRateAndChannels(fs, 1);
  if (config.enable_post_decode_vad) vad_->Enable();
}

NetEqImpl::~NetEqImpl() = default;

bool NetEqImpl::IsSupportedOutput(int fs_hz, size_t channels) {
  if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000) return false;
  return channels > 0 && channels * static_cast<size_t>(fs_hz / 100) <= kMaxOutputSamples;
}

void NetEqImpl::SetSampleRateAndChannels(int fs_hz, size_t channels) {
  RTC_LOG(LS_VERBOSE) << "SetSampleRateAndChannels " << fs_hz << " " << channels;
  fs_hz_ = fs_hz;
  fs_mult_ = fs_hz / 8000;
  output_size_samples_ = 80 * static_cast<size_t>(fs_mult_);
  decoder_frame_length_ = 240 * static_cast<size_t>(fs_mult_);
  last_mode_ = Modes::kModeNormal;

  ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder();
  if (cng_decoder) cng_decoder->Reset();

  vad_->Init(fs_hz);

  algorithm_buffer_.reset(new AudioMultiVector(channels));
  sync_buffer_.reset(new SyncBuffer(channels, 8640 * static_cast<size_t>(fs_mult_)));
  background_noise_.reset(new BackgroundNoise(channels));
  random_vector_.Reset();

  UpdatePlcComponents(fs_hz, channels);

  // Start with the overlap of a concealment already "played".
  sync_buffer_->set_next_index(sync_buffer_->next_index() - expand_->overlap_length());

  normal_.reset(new Normal(fs_hz, decoder_database_.get(), *background_noise_, expand_.get()));
  accelerate_.reset(accelerate_factory_->Create(fs_hz, channels, *background_noise_));
  preemptive_expand_.reset(preemptive_expand_factory_->Create(fs_hz, channels, *background_noise_,
                                                              expand_->overlap_length()));
  comfort_noise_.reset(new ComfortNoise(fs_hz, decoder_database_.get(), sync_buffer_.get()));

  if (decoded_buffer_length_ < kMaxDecodedSamplesPerChannel * channels) {
    decoded_buffer_length_ = kMaxDecodedSamplesPerChannel * channels;
    decoded_buffer_.reset(new int16_t[decoded_buffer_length_]());
  }
  dtmf_overdub_vector_.reset(new AudioMultiVector(channels));

  if (!decision_logic_) CreateDecisionLogic();
  decision_logic_->SetSampleRate(fs_hz_, output_size_samples_);
}

void NetEqImpl::UpdatePlcComponents(int fs_hz, size_t channels) {
  expand_.reset(expand_factory_->Create(background_noise_.get(), sync_buffer_.get(),
                                        &random_vector_, &stats_, fs_hz, channels));
  merge_.reset(new Merge(fs_hz, channels, expand_.get(), sync_buffer_.get()));
}

void NetEqImpl::CreateDecisionLogic() {
  decision_logic_.reset(new DecisionLogic(
      fs_hz_, output_size_samples_, disallow_time_stretching_, decoder_database_.get(),
      packet_buffer_.get(), delay_manager_.get(), buffer_level_filter_.get(), tick_timer_.get()));
}

// ---------------------------------------------------------------------------
// Insertion

int NetEqImpl::InsertPacket(const ReceivedPacketHeader& rtp_header, const uint8_t* payload,
                            size_t payload_length, uint32_t receive_timestamp) {
  rtc::ScopedTraceEvent trace("webrtc", "NetEqImpl::InsertPacket");
  rtc::ScopedMutexLock lock(&mutex_);
  const int error = InsertPacketInternal(rtp_header, payload, payload_length, receive_timestamp);
  return error != 0 ? -1 : 0;
}

void NetEqImpl::InsertEmptyPacket(const ReceivedPacketHeader& /*rtp_header*/) {
  rtc::ScopedMutexLock lock(&mutex_);
  delay_manager_->RegisterEmptyPacket();
}

int NetEqImpl::InsertPacketInternal(const ReceivedPacketHeader& rtp_header, const uint8_t* payload,
                                    size_t payload_length, uint32_t receive_timestamp) {
  if (payload_length == 0 || !payload) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "InsertPacketInternal"
                                     << ": "
                                     << "payload is empty";
    return kErrInvalidPointer;
  }

  const bool split_type = rtp_header.payload_type == kSplitPayloadType;
  const bool marked_part = (payload[0] & 0x80) != 0;
  if (split_type) {
    if (payload_length == 1) return 0;
    // The length travels in one byte: a longer payload cannot be framed.
    if (payload_length > kMaxSplitPayloadBytes) {
      ++oversized_split_payloads_;
      RTC_LOG_RATE_LIMITED(LS_WARNING)
          << "Payload of type 80 refused: " << payload_length << " bytes exceed its length prefix";
      return kErrOther;
    }
    if (!split_frame_table_) split_frame_table_.reset(new uint32_t[kSplitTableSize]());
    const size_t index = (marked_part ? 512 : 0) + (rtp_header.timestamp / 640) % 512;
    if (split_frame_table_[index] == rtp_header.timestamp && !first_packet_) return 0;
    split_frame_table_[index] = rtp_header.timestamp;
  }

  PacketList packet_list;
  {
    Packet packet;
    packet.timestamp = rtp_header.timestamp;
    packet.sequence_number = rtp_header.sequence_number;
    packet.payload_type = rtp_header.payload_type;
    if (split_type) {
      const uint8_t length_byte = static_cast<uint8_t>(payload_length);
      packet.payload.SetSize(payload_length + 2);
      packet.payload.data()[0] = length_byte;
      packet.payload.data()[1] = marked_part ? length_byte : 0;
      memcpy(packet.payload.data() + 2, payload, payload_length);
    } else {
      packet.payload.SetData(payload, payload_length);
    }
    packet_list.push_back(std::move(packet));
  }

  bool update_sample_rate_and_channels = first_packet_ || rtp_header.ssrc != ssrc_;
  if (update_sample_rate_and_channels) timestamp_scaler_->Reset();

  const bool is_red = decoder_database_->IsRed(rtp_header.payload_type);
  if (!is_red) timestamp_scaler_->ToInternal(&packet_list);

  uint32_t main_timestamp = packet_list.front().timestamp;
  uint8_t main_payload_type = packet_list.front().payload_type;
  uint16_t main_sequence_number = packet_list.front().sequence_number;

  if (update_sample_rate_and_channels) {
    rtcp_.Init(rtp_header.sequence_number);
    packet_buffer_->Flush();
    dtmf_buffer_->Flush();
    ssrc_ = rtp_header.ssrc;
    sync_buffer_->IncreaseEndTimestamp(main_timestamp - timestamp_);
    timestamp_ = main_timestamp;
  }

  rtcp_.Update(rtp_header, receive_timestamp);

  if (nack_enabled_) {
    if (update_sample_rate_and_channels) nack_->Reset();
    nack_->UpdateLastReceivedPacket(rtp_header.sequence_number, rtp_header.timestamp);
  }

  if (is_red) {
    if (!red_payload_splitter_->SplitRed(&packet_list)) return kErrRedundancySplit;
    red_payload_splitter_->CheckRedPayloads(&packet_list, *decoder_database_);
    if (packet_list.empty()) return kErrRedundancySplit;
  }

  if (decoder_database_->CheckPayloadTypes(packet_list) == DecoderDatabase::kDecoderNotFound) {
    return kErrUnknownPayloadType;
  }

  if (is_red) {
    timestamp_scaler_->ToInternal(&packet_list);
    main_timestamp = packet_list.front().timestamp;
    main_payload_type = packet_list.front().payload_type;
    main_sequence_number = packet_list.front().sequence_number;
  }

  for (auto it = packet_list.begin(); it != packet_list.end();) {
    if (!decoder_database_->IsDtmf(it->payload_type)) {
      ++it;
      continue;
    }
    DtmfEvent event;
    if (DtmfBuffer::ParseEvent(it->timestamp, it->payload.data(), it->payload.size(), &event) !=
        DtmfBuffer::kOK) {
      return kErrDtmfParsing;
    }
    if (dtmf_buffer_->InsertEvent(event) != DtmfBuffer::kOK) return kErrDtmfInsert;
    it = packet_list.erase(it);
  }

  if (!packet_list.empty() && !decoder_database_->IsComfortNoise(main_payload_type)) {
    AudioDecoder* decoder = decoder_database_->GetDecoder(main_payload_type);
    const Packet& first = packet_list.front();
    if (decoder) {
      decoder->IncomingPacket(first.payload.data(), first.payload.size(), first.sequence_number,
                              first.timestamp, receive_timestamp);
    }
  }

  PacketList parsed_packet_list;
  while (!packet_list.empty()) {
    Packet& packet = packet_list.front();
    const DecoderDatabase::DecoderInfo* info =
        decoder_database_->GetDecoderInfo(packet.payload_type);
    if (!info) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "SplitAudio unknown payload type";
      return kErrUnknownPayloadType;
    }
    if (info->IsComfortNoise()) {
      parsed_packet_list.splice(parsed_packet_list.end(), packet_list, packet_list.begin());
      continue;
    }
    AudioDecoder* decoder = info->GetDecoder();
    if (decoder) {
      std::vector<AudioPayloadPart> parts =
          decoder->ParsePayload(std::move(packet.payload), packet.timestamp);
      for (AudioPayloadPart& part : parts) {
        Packet new_packet;
        new_packet.sequence_number = packet.sequence_number;
        new_packet.payload_type = packet.payload_type;
        new_packet.timestamp = part.timestamp;
        new_packet.priority.codec_level = part.order;
        new_packet.priority.red_level = packet.priority.red_level;
        new_packet.frame = std::move(part.frame);
        if (split_type && new_packet.frame && new_packet.frame->PayloadBytes()) {
          const rtc::Buffer* bytes = new_packet.frame->PayloadBytes();
          new_packet.payload.SetData(bytes->data(), bytes->size());
        }
        parsed_packet_list.push_back(std::move(new_packet));
      }
    }
    packet_list.pop_front();
  }

  size_t number_of_primary_packets = 0;
  for (const Packet& packet : parsed_packet_list) {
    if (packet.priority.codec_level == 0) ++number_of_primary_packets;
  }

  const int ret = packet_buffer_->InsertPacketList(&parsed_packet_list, *decoder_database_,
                                                   &current_rtp_payload_type_,
                                                   &current_cng_rtp_payload_type_, &stats_);
  if (ret == NetEqPacketBuffer::kJoinedSplitPacket) return 0;
  if (ret == NetEqPacketBuffer::kFlushed) {
    new_codec_ = true;
    update_sample_rate_and_channels = true;
  } else if (ret != NetEqPacketBuffer::kOK) {
    return kErrOther;
  }

  if (first_packet_) {
    first_packet_ = false;
    new_codec_ = true;
  }

  if (update_sample_rate_and_channels && !packet_buffer_->Empty()) {
    const Packet* next_packet = packet_buffer_->PeekNextPacket();
    const DecoderDatabase::DecoderInfo* info =
        next_packet ? decoder_database_->GetDecoderInfo(next_packet->payload_type) : nullptr;
    if (info) {
      const AudioDecoder* decoder = info->IsComfortNoise() ? nullptr : info->GetDecoder();
      const size_t channels = info->IsComfortNoise() ? 1 : (decoder ? decoder->ChannelCount() : 0);
      const int rate = info->SampleRateHz();
      // A format the output cannot carry is refused when it is decoded.
      if ((rate != fs_hz_ || channels != algorithm_buffer_->Channels()) &&
          IsSupportedOutput(rate, channels)) {
        SetSampleRateAndChannels(rate, channels);
      }
    }
    if (nack_enabled_) nack_->UpdateSampleRate(fs_hz_);
  }

  const DecoderDatabase::DecoderInfo* main_info =
      decoder_database_->GetDecoderInfo(main_payload_type);
  const bool main_is_cng_or_dtmf =
      main_info && (main_info->IsComfortNoise() || main_info->IsDtmf());
  delay_manager_->LastDecodedWasCngOrDtmf(main_is_cng_or_dtmf);
  if (delay_manager_->last_pack_cng_or_dtmf() == 0) {
    if (number_of_primary_packets > 0) {
      const size_t packet_length_samples = number_of_primary_packets * decoder_frame_length_;
      if (packet_length_samples != decision_logic_->packet_length_samples()) {
        decision_logic_->set_packet_length_samples(packet_length_samples);
        delay_manager_->SetPacketAudioLength(
            static_cast<int>(packet_length_samples * 1000 / static_cast<size_t>(fs_hz_)));
      }
    }
    if (static_cast<int32_t>(main_timestamp - timestamp_) >= 0 && !new_codec_) {
      delay_manager_->Update(main_sequence_number, main_timestamp, fs_hz_);
    }
  } else if (delay_manager_->last_pack_cng_or_dtmf() == -1) {
    delay_manager_->set_last_pack_cng_or_dtmf(0);
    delay_manager_->ResetPacketIatCount();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Output

int NetEqImpl::GetAudio(AudioFrame* audio_frame, bool* muted) {
  rtc::ScopedTraceEvent trace("webrtc", "NetEqImpl::GetAudio");
  rtc::ScopedMutexLock lock(&mutex_);
  if (!audio_frame || !muted) return -1;
  output_written_ = false;
  const int error = GetAudioInternal(audio_frame, muted);
  ReleasePackets(&packet_list_);
  if (error != 0 &&
      (!output_written_ || audio_frame->samples_per_channel_ != output_size_samples_)) {
    // The caller still gets one whole block, of silence.
    FillMutedBlock(audio_frame);
    last_output_sample_rate_hz_ = audio_frame->sample_rate_hz_;
    return -1;
  }
  // A block produced in full is labelled even when a step failed (a decoder
  // error still gives a labelled concealment block).
  if (last_mode_ == Modes::kModeRfc3389Cng || last_mode_ == Modes::kModeCodecInternalCng) {
    audio_frame->speech_type_ = AudioFrame::kCNG;
    audio_frame->vad_activity_ = AudioFrame::kVadPassive;
  } else if (last_mode_ == Modes::kModeExpand) {
    if (expand_->MuteFactor(0) != 0) {
      audio_frame->speech_type_ = AudioFrame::kPLC;
      audio_frame->vad_activity_ = last_vad_activity_;
    } else {
      audio_frame->speech_type_ = AudioFrame::kPLCCNG;
      audio_frame->vad_activity_ = AudioFrame::kVadPassive;
    }
  } else {
    audio_frame->speech_type_ = AudioFrame::kNormalSpeech;
    audio_frame->vad_activity_ = (vad_->running() && !vad_->active_speech())
                                     ? AudioFrame::kVadPassive
                                     : AudioFrame::kVadActive;
  }
  if (!vad_->enabled()) audio_frame->vad_activity_ = AudioFrame::kVadUnknown;
  last_vad_activity_ = audio_frame->vad_activity_;
  last_output_sample_rate_hz_ = audio_frame->sample_rate_hz_;
  return error != 0 ? -1 : 0;
}

void NetEqImpl::ReleaseFrontPacket(PacketList* packet_list) {
  if (packet_list->empty()) return;
  packet_list->front() = Packet();
  spare_packet_nodes_.splice(spare_packet_nodes_.begin(), *packet_list, packet_list->begin());
}

void NetEqImpl::ReleasePackets(PacketList* packet_list) {
  while (!packet_list->empty()) ReleaseFrontPacket(packet_list);
}

void NetEqImpl::FillMutedBlock(AudioFrame* audio_frame) const {
  audio_frame->ResetToDefaults();
  audio_frame->sample_rate_hz_ = fs_hz_;
  audio_frame->samples_per_channel_ = output_size_samples_;
  audio_frame->num_channels_ = sync_buffer_->Channels();
  audio_frame->timestamp_ = first_packet_ ? 0
                                          : timestamp_scaler_->ToExternal(playout_timestamp_) -
                                                static_cast<uint32_t>(output_size_samples_);
}

uint64_t NetEqImpl::GeneratedNoiseSamples(bool one_tick_less) const {
  if (!generated_noise_stopwatch_) return 0;
  uint64_t ticks = generated_noise_stopwatch_->ElapsedTicks();
  if (one_tick_less && ticks > 0) --ticks;
  return ticks * output_size_samples_ + decision_logic_->noise_fast_forward();
}

size_t NetEqImpl::SamplesInBuffers() const {
  return packet_buffer_->NumSamplesInBuffer(decoder_frame_length_) + sync_buffer_->FutureLength();
}

int NetEqImpl::GetAudioInternal(AudioFrame* audio_frame, bool* muted) {
  PacketList& packet_list = packet_list_;
  DtmfEvent dtmf_event;
  Operations operation;
  bool play_dtmf;
  *muted = false;
  last_decoded_timestamps_.clear();
  tick_timer_->Increment();
  stats_.IncreaseCounter(output_size_samples_, fs_hz_);
  const NetEqLifetimeStatistics lifetime = stats_.GetLifetimeStatistics();
  expand_uma_logger_.UpdateSampleCounter(lifetime.concealed_samples, fs_hz_);
  speech_expand_uma_logger_.UpdateSampleCounter(lifetime.voice_concealed_samples, fs_hz_);
  stats_.IncreaseBufferLevel(SamplesInBuffers());

  if (enable_muted_state_ && expand_->Muted() && packet_buffer_->Empty()) {
    playout_timestamp_ += static_cast<uint32_t>(output_size_samples_);
    FillMutedBlock(audio_frame);
    output_written_ = true;
    stats_.ExpandedNoiseSamples(output_size_samples_, false);
    *muted = true;
    return 0;
  }

  int return_value = GetDecision(&operation, &packet_list, &dtmf_event, &play_dtmf);
  if (return_value != 0) {
    last_mode_ = Modes::kModeError;
    return return_value;
  }

  AudioDecoder::SpeechType speech_type;
  int length = 0;
  const bool packets_to_decode = !packet_list.empty();
  const int decode_return_value = Decode(&packet_list, &operation, &length, &speech_type);

  const bool sid_frame = packets_to_decode && operation == Operations::kRfc3389Cng;
  vad_->Update(decoded_buffer_.get(), static_cast<size_t>(length), speech_type, sid_frame, fs_hz_);
  if (sid_frame || (speech_type == AudioDecoder::kComfortNoise && packets_to_decode)) {
    generated_noise_stopwatch_.emplace(*tick_timer_);
  }

  algorithm_buffer_->Clear();
  const size_t decoded_length = static_cast<size_t>(length);
  switch (operation) {
    case Operations::kNormal:
      DoNormal(decoded_buffer_.get(), decoded_length, speech_type, play_dtmf);
      break;
    case Operations::kMerge:
      DoMerge(decoded_buffer_.get(), decoded_length, speech_type, play_dtmf);
      break;
    case Operations::kExpand:
      return_value = DoExpand(play_dtmf);
      break;
    case Operations::kAccelerate:
    case Operations::kFastAccelerate: {
      const bool fast = enable_fast_accelerate_ && operation == Operations::kFastAccelerate;
      return_value =
          DoAccelerate(decoded_buffer_.get(), decoded_length, speech_type, play_dtmf, fast);
      break;
    }
    case Operations::kPreemptiveExpand:
      return_value =
          DoPreemptiveExpand(decoded_buffer_.get(), decoded_length, speech_type, play_dtmf);
      break;
    case Operations::kRfc3389Cng:
    case Operations::kRfc3389CngNoPacket:
      return_value = DoRfc3389Cng(&packet_list, play_dtmf);
      break;
    case Operations::kCodecInternalCng:
      DoCodecInternalCng(decoded_buffer_.get(), decoded_length);
      break;
    case Operations::kDtmf:
      return_value = DoDtmf(dtmf_event, &play_dtmf);
      break;
    case Operations::kUndefined:
      RTC_LOG(LS_ERROR) << "Invalid operation kUndefined.";
      last_mode_ = Modes::kModeError;
      return kErrInvalidOperation;
  }
  last_operation_ = operation;
  if (return_value < 0) return return_value;
  if (return_value > 0) return return_value;  // an internal code

  if (last_mode_ != Modes::kModeRfc3389Cng) comfort_noise_->Reset();

  sync_buffer_->PushBack(*algorithm_buffer_);

  const size_t num_channels = sync_buffer_->Channels();
  size_t num_output_samples_per_channel = output_size_samples_;
  if (output_size_samples_ * num_channels > kMaxOutputSamples) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Output array is too short. " << kMaxOutputSamples << " < "
                                     << output_size_samples_ << " * " << num_channels;
    num_output_samples_per_channel = kMaxOutputSamples / num_channels;
  }
  sync_buffer_->GetNextAudioInterleaved(num_output_samples_per_channel, audio_frame);
  audio_frame->sample_rate_hz_ = fs_hz_;
  output_written_ = true;
  if (sync_buffer_->FutureLength() < expand_->overlap_length()) {
    const size_t missing = expand_->overlap_length() - sync_buffer_->FutureLength();
    sync_buffer_->set_next_index(sync_buffer_->next_index() - missing);
  }
  if (audio_frame->samples_per_channel_ != output_size_samples_) {
    RTC_LOG_RATE_LIMITED(LS_ERROR)
        << "audio_frame->samples_per_channel_ (" << audio_frame->samples_per_channel_
        << ") != output_size_samples_ (" << output_size_samples_ << ")";
    FillMutedBlock(audio_frame);
    return kErrSampleUnderrun;
  }

  if (play_dtmf) {
    return_value = DtmfOverdub(dtmf_event, num_channels, audio_frame->WritableSamples());
  }

  if (last_mode_ == Modes::kModeNormal || last_mode_ == Modes::kModeAccelerateFail ||
      last_mode_ == Modes::kModePreemptiveExpandFail || last_mode_ == Modes::kModeRfc3389Cng ||
      last_mode_ == Modes::kModeCodecInternalCng) {
    background_noise_->Update(*sync_buffer_, *vad_);
  }

  if (operation == Operations::kDtmf) sync_buffer_->set_dtmf_index(sync_buffer_->Size());

  if (last_mode_ != Modes::kModeExpand) {
    const uint32_t temp_timestamp =
        sync_buffer_->end_timestamp() - static_cast<uint32_t>(sync_buffer_->FutureLength());
    if (static_cast<int32_t>(temp_timestamp - playout_timestamp_) > 0) {
      playout_timestamp_ = temp_timestamp;
    }
  } else {
    // Dead reckoning while concealing.
    playout_timestamp_ += static_cast<uint32_t>(output_size_samples_);
  }
  audio_frame->timestamp_ = first_packet_
                                ? 0
                                : timestamp_scaler_->ToExternal(playout_timestamp_) -
                                      static_cast<uint32_t>(audio_frame->samples_per_channel_);

  if (!(last_mode_ == Modes::kModeRfc3389Cng || last_mode_ == Modes::kModeCodecInternalCng ||
        last_mode_ == Modes::kModeExpand)) {
    generated_noise_stopwatch_.reset();
  }

  if (decode_return_value != 0) return decode_return_value;
  return return_value;
}

int NetEqImpl::GetDecision(Operations* operation, PacketList* packet_list, DtmfEvent* dtmf_event,
                           bool* play_dtmf) {
  *play_dtmf = false;
  *operation = Operations::kUndefined;
  uint32_t end_timestamp = sync_buffer_->end_timestamp();
  const uint32_t horizon = static_cast<uint32_t>(5 * fs_hz_);
  if (!new_codec_) packet_buffer_->DiscardOldPackets(end_timestamp, horizon, &stats_);
  const Packet* packet = packet_buffer_->PeekNextPacket();

  if (decision_logic_->cng_state() == DecisionLogic::kCngRfc3389On ||
      last_mode_ == Modes::kModeRfc3389Cng) {
    const uint64_t noise = GeneratedNoiseSamples(true);
    while (packet && decoder_database_->IsComfortNoise(packet->payload_type) &&
           (end_timestamp >= packet->timestamp ||
            static_cast<uint64_t>(end_timestamp) + noise > packet->timestamp)) {
      // This comfort noise is already played out or generated.
      packet_buffer_->DiscardNextPacket(&stats_);
      if (!new_codec_) packet_buffer_->DiscardOldPackets(end_timestamp, horizon, &stats_);
      packet = packet_buffer_->PeekNextPacket();
    }
  }

  const int samples_left =
      static_cast<int>(sync_buffer_->FutureLength()) - static_cast<int>(expand_->overlap_length());
  if (last_mode_ == Modes::kModeAccelerateSuccess ||
      last_mode_ == Modes::kModeAccelerateLowEnergy ||
      last_mode_ == Modes::kModePreemptiveExpandSuccess ||
      last_mode_ == Modes::kModePreemptiveExpandLowEnergy) {
    decision_logic_->set_sample_memory(decision_logic_->sample_memory() -
                                       (samples_left + static_cast<int>(output_size_samples_)));
  }

  const uint64_t generated_noise_samples = GeneratedNoiseSamples(false);
  if (dtmf_buffer_->GetEvent(static_cast<uint32_t>(end_timestamp + generated_noise_samples),
                             dtmf_event)) {
    *play_dtmf = true;
  }

  *operation = decision_logic_->GetDecision(
      *sync_buffer_, *expand_, decoder_frame_length_, packet, last_mode_, *play_dtmf,
      static_cast<size_t>(generated_noise_samples), &reset_decoder_);

  if (samples_left >= static_cast<int>(output_size_samples_) && *operation != Operations::kMerge &&
      *operation != Operations::kAccelerate && *operation != Operations::kFastAccelerate &&
      *operation != Operations::kPreemptiveExpand) {
    *operation = Operations::kNormal;
    return 0;
  }

  decision_logic_->ExpandDecision(*operation);

  if (new_codec_ || *operation == Operations::kUndefined) {
    if (*play_dtmf && !packet) {
      timestamp_ = dtmf_event->timestamp;
    } else {
      if (!packet) {
        RTC_LOG_RATE_LIMITED(LS_ERROR) << "Packet missing where it shouldn't.";
        return -1;
      }
      timestamp_ = packet->timestamp;
      if (*operation == Operations::kRfc3389CngNoPacket &&
          decoder_database_->IsComfortNoise(packet->payload_type)) {
        *operation = Operations::kRfc3389Cng;
      } else if (*operation != Operations::kRfc3389Cng) {
        *operation = Operations::kNormal;
      }
    }
    sync_buffer_->IncreaseEndTimestamp(timestamp_ - end_timestamp);
    end_timestamp = timestamp_;
    new_codec_ = false;
    decision_logic_->SoftReset();
    buffer_level_filter_->Reset();
    delay_manager_->Reset();
    stats_.ResetMcu();
    decision_logic_->set_plc_payload_active(IsPlcPayloadType(current_rtp_payload_type_));
  }

  size_t required_samples = output_size_samples_;
  const int samples_10_ms = 80 * fs_mult_;
  const int samples_20_ms = 2 * samples_10_ms;
  const int samples_30_ms = 3 * samples_10_ms;
  const int frame_length = static_cast<int>(decoder_frame_length_);

  switch (*operation) {
    case Operations::kExpand:
      timestamp_ = end_timestamp;
      return 0;
    case Operations::kRfc3389CngNoPacket:
    case Operations::kCodecInternalCng:
      return 0;
    case Operations::kDtmf: {
      timestamp_ = end_timestamp;
      const uint32_t noise = static_cast<uint32_t>(GeneratedNoiseSamples(false));
      if (noise > 0 && last_mode_ != Modes::kModeDtmf) {
        sync_buffer_->IncreaseEndTimestamp(noise);
        timestamp_ += noise;
      }
      return 0;
    }
    case Operations::kAccelerate:
    case Operations::kFastAccelerate:
      if (samples_left >= samples_30_ms) {
        decision_logic_->set_sample_memory(samples_left);
        decision_logic_->set_prev_time_scale(true);
        return 0;
      } else if (samples_left >= samples_10_ms && frame_length >= samples_30_ms) {
        *operation = Operations::kNormal;
        return 0;
      } else if (samples_left < samples_20_ms && frame_length < samples_30_ms) {
        required_samples = 2 * output_size_samples_;
        *operation = Operations::kNormal;
      }
      break;
    case Operations::kPreemptiveExpand:
      if (samples_left >= samples_30_ms ||
          (samples_left >= samples_10_ms && frame_length >= samples_30_ms)) {
        decision_logic_->set_sample_memory(samples_left);
        decision_logic_->set_prev_time_scale(true);
        return 0;
      }
      if (samples_left < samples_20_ms && frame_length < samples_30_ms) {
        required_samples = 2 * output_size_samples_;
      }
      break;
    case Operations::kMerge:
      required_samples = std::max(merge_->RequiredFutureSamples(), required_samples);
      break;
    default:
      break;
  }

  int extracted_samples = 0;
  if (packet) {
    sync_buffer_->IncreaseEndTimestamp(packet->timestamp - end_timestamp);
    if (decision_logic_->CngOff()) {
      stats_.LostSamples(static_cast<uint32_t>(packet->timestamp - end_timestamp));
    }
    if (*operation != Operations::kRfc3389Cng) decision_logic_->SetCngOff();
    extracted_samples = ExtractPackets(required_samples, packet_list);
    if (extracted_samples < 0) return kErrPacketBufferCorruption;
  }

  if (*operation == Operations::kAccelerate || *operation == Operations::kFastAccelerate ||
      *operation == Operations::kPreemptiveExpand) {
    decision_logic_->set_sample_memory(samples_left + extracted_samples);
    decision_logic_->set_prev_time_scale(true);
  }
  if ((*operation == Operations::kAccelerate || *operation == Operations::kFastAccelerate) &&
      samples_left + extracted_samples < samples_30_ms) {
    *operation = Operations::kNormal;
  }

  timestamp_ = end_timestamp;
  return 0;
}

int NetEqImpl::ExtractPackets(size_t required_samples, PacketList* packet_list) {
  bool first = true;
  uint8_t prev_payload_type = 0;
  uint32_t prev_timestamp = 0;
  uint16_t prev_sequence_number = 0;
  bool next_packet_available = false;

  const Packet* next_packet = packet_buffer_->PeekNextPacket();
  if (!next_packet) {
    RTC_LOG_RATE_LIMITED(LS_ERROR) << "Packet buffer unexpectedly empty.";
    return -1;
  }
  const uint32_t first_timestamp = next_packet->timestamp;
  size_t extracted_samples = 0;

  uint32_t timestamp = first_timestamp;
  do {
    timestamp = next_packet->timestamp;
    absl::optional<Packet> packet = packet_buffer_->GetNextPacket();
    next_packet = nullptr;
    if (!packet) {
      RTC_LOG_RATE_LIMITED(LS_ERROR) << "Should always be able to extract a packet here";
      return -1;
    }
    const uint64_t waiting_time_ms = packet->waiting_time ? packet->waiting_time->ElapsedMs() : 0;
    stats_.StoreWaitingTime(
        static_cast<int>(std::min<uint64_t>(waiting_time_ms, std::numeric_limits<int>::max())));
    stats_.DecodedSequenceNumber(packet->sequence_number);

    if (first) {
      if (nack_enabled_) nack_->UpdateLastDecodedPacket(packet->sequence_number, packet->timestamp);
      prev_sequence_number = packet->sequence_number;
      prev_timestamp = packet->timestamp;
      prev_payload_type = packet->payload_type;
      first = false;
    }

    const bool has_cng_packet = decoder_database_->IsComfortNoise(packet->payload_type);
    size_t packet_duration = 0;
    if (packet->frame) {
      packet_duration = packet->frame->Duration();
      if (packet->priority.codec_level > 0) {
        stats_.SecondaryDecodedSamples(static_cast<int>(packet_duration));
      }
    } else if (!has_cng_packet) {
      RTC_LOG_RATE_LIMITED(LS_WARNING)
          << "Unknown payload type " << static_cast<int>(packet->payload_type);
    }
    if (packet_duration == 0) packet_duration = decoder_frame_length_;
    extracted_samples = (packet->timestamp - first_timestamp) + packet_duration;
    stats_.JitterBufferDelay(extracted_samples, waiting_time_ms);

    if (spare_packet_nodes_.empty()) {
      packet_list->push_back(std::move(*packet));
    } else {
      spare_packet_nodes_.front() = std::move(*packet);
      packet_list->splice(packet_list->end(), spare_packet_nodes_, spare_packet_nodes_.begin());
    }
    packet.reset();

    next_packet = packet_buffer_->PeekNextPacket();
    next_packet_available = false;
    if (next_packet && prev_payload_type == next_packet->payload_type && !has_cng_packet) {
      const uint16_t seq_no_diff =
          static_cast<uint16_t>(next_packet->sequence_number - prev_sequence_number);
      const size_t ts_diff = next_packet->timestamp - prev_timestamp;
      if (prev_payload_type == kSplitPayloadType) {
        // Parts of a two-part stream may leave every other number unused.
        if (seq_no_diff == 1 || seq_no_diff == 2 ||
            (seq_no_diff == 0 && ts_diff == decoder_frame_length_)) {
          next_packet_available = true;
        }
      } else if (seq_no_diff == 1 || (seq_no_diff == 0 && ts_diff == decoder_frame_length_)) {
        next_packet_available = true;
        prev_sequence_number = next_packet->sequence_number;
      }
    }
  } while (extracted_samples < required_samples && next_packet_available);

  if (extracted_samples > 0) packet_buffer_->DiscardAllOldPackets(timestamp, &stats_);
  return static_cast<int>(std::min<size_t>(extracted_samples, std::numeric_limits<int>::max()));
}

int NetEqImpl::Decode(PacketList* packet_list, Operations* operation, int* decoded_length,
                      AudioDecoder::SpeechType* speech_type) {
  *speech_type = AudioDecoder::kSpeech;
  AudioDecoder* decoder = decoder_database_->GetActiveDecoder();

  if (!packet_list->empty()) {
    const Packet& packet = packet_list->front();
    const uint8_t payload_type = packet.payload_type;
    if (!decoder_database_->IsComfortNoise(payload_type)) {
      decoder = decoder_database_->GetDecoder(payload_type);
      const bool usable =
          decoder && IsSupportedOutput(decoder->SampleRateHz(), decoder->ChannelCount());
      if (!usable) {
        if (decoder) {
          ++unsupported_decoder_frames_;
          RTC_LOG_RATE_LIMITED(LS_WARNING)
              << "Decoder of payload type " << static_cast<int>(payload_type)
              << " refused: " << decoder->SampleRateHz() << " Hz, " << decoder->ChannelCount()
              << " channels";
        } else {
          RTC_LOG_RATE_LIMITED(LS_WARNING)
              << "Unknown payload type " << static_cast<int>(payload_type);
        }
        ReleasePackets(packet_list);
        *decoded_length = 0;
        // Conceal this block rather than leave it empty.
        *operation = Operations::kExpand;
        return kErrDecoderNotFound;
      }
      bool decoder_changed = false;
      decoder_database_->SetActiveDecoder(payload_type, &decoder_changed);
      if (decoder_changed) {
        const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(payload_type);
        if (!info) {
          RTC_LOG_RATE_LIMITED(LS_WARNING)
              << "Unknown payload type " << static_cast<int>(payload_type);
          ReleasePackets(packet_list);
          *decoded_length = 0;
          *operation = Operations::kExpand;
          return kErrDecoderNotFound;
        }
        if (info->SampleRateHz() != fs_hz_ ||
            decoder->ChannelCount() != algorithm_buffer_->Channels()) {
          SetSampleRateAndChannels(info->SampleRateHz(), decoder->ChannelCount());
        }
        sync_buffer_->set_end_timestamp(timestamp_);
        playout_timestamp_ = timestamp_;
      }
    }
  }

  if (reset_decoder_) {
    if (decoder) decoder->ResetDecoder();
    ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder();
    if (cng_decoder) cng_decoder->Reset();
    reset_decoder_ = false;
  }

  *decoded_length = 0;
  if (*operation == Operations::kMerge && decoder && decoder->HasConcealment()) {
    const size_t concealed = decoder->DecodeConcealment(1, decoded_buffer_.get());
    *decoded_length = static_cast<int>(std::min(concealed, decoded_buffer_length_));
  }

  int return_value;
  if (*operation == Operations::kCodecInternalCng) {
    return_value = DecodeCng(decoder, decoded_length, speech_type);
  } else {
    return_value = DecodeLoop(packet_list, *operation, decoder, decoded_length, speech_type);
  }

  if (*decoded_length < 0) {
    *decoded_length = 0;
    sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(decoder_frame_length_));
    const int error_code = decoder ? decoder->LastErrorCode() : 0;
    *operation = Operations::kExpand;
    if (error_code != 0) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Decoder returned error code: " << error_code;
      return kErrDecoderReturned;
    }
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Decoder error (no error code)";
    return kErrOtherDecoder;
  }

  if (*speech_type != AudioDecoder::kComfortNoise) {
    sync_buffer_->IncreaseEndTimestamp(
        static_cast<uint32_t>(static_cast<size_t>(*decoded_length) / sync_buffer_->Channels()));
  }
  return return_value;
}

int NetEqImpl::DecodeCng(AudioDecoder* decoder, int* decoded_length,
                         AudioDecoder::SpeechType* speech_type) {
  if (!decoder) {
    *decoded_length = -1;
    return 0;
  }
  while (*decoded_length < static_cast<int>(output_size_samples_)) {
    const size_t free_samples = decoded_buffer_length_ - static_cast<size_t>(*decoded_length);
    const int length =
        decoder->Decode(nullptr, 0, fs_hz_, free_samples * sizeof(int16_t),
                        &decoded_buffer_[static_cast<size_t>(*decoded_length)], speech_type);
    if (length <= 0) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Failed to decode CNG";
      *decoded_length = -1;
      break;
    }
    *decoded_length += length;
    if (static_cast<size_t>(*decoded_length) > decoded_buffer_length_) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Decoded too much CNG.";
      return kErrDecodedTooMuch;
    }
  }
  return 0;
}

int NetEqImpl::DecodeLoop(PacketList* packet_list, const Operations& /*operation*/,
                          AudioDecoder* decoder, int* decoded_length,
                          AudioDecoder::SpeechType* speech_type) {
  while (!packet_list->empty() &&
         !decoder_database_->IsComfortNoise(packet_list->front().payload_type)) {
    Packet& packet = packet_list->front();
    const size_t used = static_cast<size_t>(*decoded_length);
    const size_t free_samples = decoded_buffer_length_ > used ? decoded_buffer_length_ - used : 0;
    const size_t channels = decoder ? decoder->ChannelCount() : 1;
    const size_t needed = packet.frame ? packet.frame->Duration() * channels : 0;
    // Stop before a frame that cannot fit, never after writing it.
    if (free_samples == 0 || needed > free_samples) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Decoded too much.";
      ReleasePackets(packet_list);
      return kErrDecodedTooMuch;
    }
    absl::optional<AudioPayloadFrame::DecodeResult> result;
    if (packet.frame) {
      result =
          packet.frame->Decode(rtc::ArrayView<int16_t>(decoded_buffer_.get() + used, free_samples));
    }
    last_decoded_timestamps_.push_back(packet.timestamp);
    ReleaseFrontPacket(packet_list);
    if (!result) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Decode error";
      *decoded_length = -1;
      ReleasePackets(packet_list);
      return 0;
    }
    *speech_type = static_cast<AudioDecoder::SpeechType>(result->speech_type);
    const size_t samples = std::min(result->num_decoded_samples, free_samples);
    if (samples > 0) {
      *decoded_length += static_cast<int>(samples);
      // A result shorter than one sample per channel keeps the old length
      // (a zero frame length would stall the extraction and delay maths).
      if (decoder && samples >= decoder->ChannelCount() && decoder->ChannelCount() > 0) {
        decoder_frame_length_ = samples / decoder->ChannelCount();
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Operations

void NetEqImpl::DoNormal(const int16_t* decoded_buffer, size_t decoded_length,
                         AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  normal_->Process(decoded_buffer, decoded_length, last_mode_, algorithm_buffer_.get());
  if (decoded_length != 0) last_mode_ = Modes::kModeNormal;
  if (speech_type == AudioDecoder::kComfortNoise ||
      (last_mode_ == Modes::kModeCodecInternalCng && decoded_length == 0)) {
    last_mode_ = Modes::kModeCodecInternalCng;
  }
  if (!play_dtmf) dtmf_tone_generator_->Reset();
}

void NetEqImpl::DoMerge(int16_t* decoded_buffer, size_t decoded_length,
                        AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t new_length =
      merge_->Process(decoded_buffer, decoded_length, algorithm_buffer_.get());
  const int expand_length_correction =
      static_cast<int>(new_length) -
      static_cast<int>(decoded_length / algorithm_buffer_->Channels());
  if (expand_->MuteFactor(0) == 0) {
    stats_.ExpandedNoiseSamplesCorrection(expand_length_correction);
  } else {
    stats_.ExpandedVoiceSamplesCorrection(expand_length_correction);
  }
  last_mode_ =
      speech_type == AudioDecoder::kComfortNoise ? Modes::kModeCodecInternalCng : Modes::kModeMerge;
  expand_->Reset();
  if (!play_dtmf) dtmf_tone_generator_->Reset();
}

int NetEqImpl::DoExpand(bool play_dtmf) {
  while (sync_buffer_->FutureLength() < expand_->overlap_length() + output_size_samples_) {
    algorithm_buffer_->Clear();
    int return_value = 0;
    size_t length;
    if (IsPlcPayloadType(current_rtp_payload_type_)) {
      // These codecs conceal with their own decoder.
      AudioDecoder* decoder = decoder_database_->GetActiveDecoder();
      int decoded = 0;
      if (decoder) {
        if (!plc_buffer_) plc_buffer_.reset(new int16_t[kPlcBufferSamples]());
        AudioDecoder::SpeechType speech_type;
        decoded =
            decoder->Decode(nullptr, 0, decoder->SampleRateHz(),
                            kPlcBufferSamples * sizeof(int16_t), plc_buffer_.get(), &speech_type);
      }
      if (decoded > 0) {
        const size_t samples = std::min(static_cast<size_t>(decoded), kPlcBufferSamples);
        algorithm_buffer_->Clear();
        algorithm_buffer_->PushBackInterleaved(plc_buffer_.get(), samples);
        length = samples;
      } else {
        algorithm_buffer_->Zeros(output_size_samples_);
        length = output_size_samples_;
      }
    } else {
      return_value = expand_->Process(algorithm_buffer_.get());
      length = algorithm_buffer_->Size();
    }
    const bool new_event = last_mode_ != Modes::kModeExpand;
    if (expand_->MuteFactor(0) == 0) {
      stats_.ExpandedNoiseSamples(length, new_event);
    } else {
      stats_.ExpandedVoiceSamples(length, new_event);
    }
    last_mode_ = Modes::kModeExpand;
    if (return_value < 0) return return_value;
    sync_buffer_->PushBack(*algorithm_buffer_);
    algorithm_buffer_->Clear();
  }
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  if (!generated_noise_stopwatch_) {
    // The concealment may be covering a lost comfort-noise packet.
    generated_noise_stopwatch_.emplace(*tick_timer_);
  }
  return 0;
}

void NetEqImpl::BorrowFromSyncBuffer(int16_t* decoded_buffer, size_t decoded_length,
                                     size_t borrowed) {
  const size_t channels = algorithm_buffer_->Channels();
  memmove(decoded_buffer + borrowed * channels, decoded_buffer, sizeof(int16_t) * decoded_length);
  sync_buffer_->ReadInterleavedFromEnd(borrowed, decoded_buffer);
}

int NetEqImpl::DoAccelerate(int16_t* decoded_buffer, size_t decoded_length,
                            AudioDecoder::SpeechType speech_type, bool play_dtmf,
                            bool fast_accelerate) {
  const size_t channels = algorithm_buffer_->Channels();
  const size_t per_channel = decoded_length / channels;
  const size_t required = 240 * static_cast<size_t>(fs_mult_);

  if (vad_->running() && !vad_->active_speech() && per_channel >= decoder_frame_length_) {
    // Silence: keep only a short tail instead of searching for a period.
    const int wanted = static_cast<int>(expand_->overlap_length() + output_size_samples_) -
                       static_cast<int>(sync_buffer_->FutureLength());
    size_t keep =
        std::max(20 * static_cast<size_t>(fs_mult_), static_cast<size_t>(std::max(wanted, 0)));
    keep = std::min(keep, per_channel);
    AudioMultiVector tail(channels);
    tail.PushBackInterleaved(decoded_buffer + (per_channel - keep) * channels, keep * channels);
    algorithm_buffer_->PushBackInterleaved(decoded_buffer, keep * channels);
    algorithm_buffer_->CrossFade(tail, keep);
    stats_.AcceleratedSamples(per_channel - keep);
    last_mode_ = Modes::kModeAccelerateLowEnergy;
  } else {
    size_t borrowed = 0;
    if (per_channel < required) {
      borrowed = required - per_channel;
      BorrowFromSyncBuffer(decoded_buffer, decoded_length, borrowed);
      decoded_length = required * channels;
    }
    size_t samples_removed = 0;
    const Accelerate::ReturnCodes result = accelerate_->Process(
        decoded_buffer, decoded_length, fast_accelerate, algorithm_buffer_.get(), &samples_removed);
    stats_.AcceleratedSamples(samples_removed);
    switch (result) {
      case Accelerate::kSuccess:
        last_mode_ = Modes::kModeAccelerateSuccess;
        break;
      case Accelerate::kSuccessLowEnergy:
        last_mode_ = Modes::kModeAccelerateLowEnergy;
        break;
      case Accelerate::kNoStretch:
        last_mode_ = Modes::kModeAccelerateFail;
        break;
      case Accelerate::kError:
        last_mode_ = Modes::kModeAccelerateFail;
        return kErrAccelerate;
    }
    if (borrowed > 0) {
      const size_t sync_size = sync_buffer_->Size();
      if (algorithm_buffer_->Size() < borrowed) {
        // Less came out than was borrowed: the gap becomes silence in front.
        const size_t length = algorithm_buffer_->Size();
        sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, length, sync_size - borrowed);
        sync_buffer_->PushFrontZeros(borrowed - length);
        algorithm_buffer_->Clear();
      } else {
        sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed, sync_size - borrowed);
        algorithm_buffer_->PopFront(borrowed);
      }
    }
  }
  if (speech_type == AudioDecoder::kComfortNoise) last_mode_ = Modes::kModeCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  expand_->Reset();
  return 0;
}

int NetEqImpl::DoPreemptiveExpand(int16_t* decoded_buffer, size_t decoded_length,
                                  AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t channels = algorithm_buffer_->Channels();
  const size_t required = 240 * static_cast<size_t>(fs_mult_);
  const size_t per_channel = decoded_length / channels;
  size_t borrowed = 0;
  size_t old_borrowed = 0;
  if (per_channel < required) {
    borrowed = required - per_channel;
    const size_t future = sync_buffer_->FutureLength();
    old_borrowed = borrowed > future ? borrowed - future : 0;
    BorrowFromSyncBuffer(decoded_buffer, decoded_length, borrowed);
    decoded_length = required * channels;
  }
  size_t samples_added = 0;
  const PreemptiveExpand::ReturnCodes result = preemptive_expand_->Process(
      decoded_buffer, decoded_length, old_borrowed, algorithm_buffer_.get(), &samples_added);
  stats_.PreemptiveExpandedSamples(samples_added);
  switch (result) {
    case PreemptiveExpand::kSuccess:
      last_mode_ = Modes::kModePreemptiveExpandSuccess;
      break;
    case PreemptiveExpand::kSuccessLowEnergy:
      last_mode_ = Modes::kModePreemptiveExpandLowEnergy;
      break;
    case PreemptiveExpand::kNoStretch:
      last_mode_ = Modes::kModePreemptiveExpandFail;
      break;
    case PreemptiveExpand::kError:
      last_mode_ = Modes::kModePreemptiveExpandFail;
      return kErrPreemptiveExpand;
  }
  if (borrowed > 0) {
    const size_t give_back = std::min(borrowed, algorithm_buffer_->Size());
    sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, give_back, sync_buffer_->Size() - borrowed);
    algorithm_buffer_->PopFront(give_back);
  }
  if (speech_type == AudioDecoder::kComfortNoise) last_mode_ = Modes::kModeCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  expand_->Reset();
  return 0;
}

int NetEqImpl::DoRfc3389Cng(PacketList* packet_list, bool play_dtmf) {
  if (!packet_list->empty()) {
    const Packet& packet = packet_list->front();
    if (!decoder_database_->IsComfortNoise(packet.payload_type)) {
      RTC_LOG_RATE_LIMITED(LS_ERROR) << "Trying to decode non-CNG payload as CNG.";
      return kErrOther;
    }
    if (comfort_noise_->UpdateParameters(packet) == ComfortNoise::kInternalError) {
      algorithm_buffer_->Zeros(output_size_samples_);
      return -ComfortNoise::kInternalError;
    }
  }
  const int cn_return = comfort_noise_->Generate(output_size_samples_, algorithm_buffer_.get());
  expand_->Reset();
  last_mode_ = Modes::kModeRfc3389Cng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  if (cn_return == ComfortNoise::kInternalError) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Comfort noise generator returned error code: " << cn_return;
    return kErrComfortNoise;
  }
  if (cn_return == ComfortNoise::kUnknownPayloadType) return kErrUnknownPayloadType;
  return 0;
}

void NetEqImpl::DoCodecInternalCng(const int16_t* decoded_buffer, size_t decoded_length) {
  normal_->Process(decoded_buffer, decoded_length, last_mode_, algorithm_buffer_.get());
  last_mode_ = Modes::kModeCodecInternalCng;
  expand_->Reset();
}

int NetEqImpl::DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf) {
  int dtmf_return_value = 0;
  if (!dtmf_tone_generator_->initialized()) {
    dtmf_return_value = dtmf_tone_generator_->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  if (dtmf_return_value == 0) {
    dtmf_return_value =
        dtmf_tone_generator_->Generate(output_size_samples_, algorithm_buffer_.get());
  }
  if (dtmf_return_value < 0) {
    algorithm_buffer_->Zeros(output_size_samples_);
    last_operation_ = Operations::kDtmf;
    return dtmf_return_value;
  }
  sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(output_size_samples_));
  expand_->Reset();
  last_mode_ = Modes::kModeDtmf;
  *play_dtmf = false;  // the tone is in this block already
  return 0;
}

int NetEqImpl::DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels, int16_t* output) {
  size_t out_index = 0;
  size_t overdub_length = output_size_samples_;
  if (sync_buffer_->dtmf_index() > sync_buffer_->next_index()) {
    // A DTMF-only block was just played: add the tone after it.
    out_index =
        std::min(sync_buffer_->dtmf_index() - sync_buffer_->next_index(), output_size_samples_);
    overdub_length = output_size_samples_ - out_index;
  }
  int dtmf_return_value = 0;
  if (!dtmf_tone_generator_->initialized()) {
    dtmf_return_value = dtmf_tone_generator_->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  if (dtmf_return_value == 0 && overdub_length > 0) {
    AudioMultiVector* tone = dtmf_overdub_vector_.get();
    if (!tone || tone->Channels() != num_channels) {
      dtmf_overdub_vector_.reset(new AudioMultiVector(num_channels));
      tone = dtmf_overdub_vector_.get();
    }
    tone->Clear();
    dtmf_return_value = dtmf_tone_generator_->Generate(overdub_length, tone);
    if (dtmf_return_value >= 0) {
      tone->ReadInterleaved(std::min(overdub_length, tone->Size()),
                            &output[out_index * num_channels]);
    }
  }
  return dtmf_return_value < 0 ? dtmf_return_value : 0;
}

// ---------------------------------------------------------------------------
// Configuration and queries

void NetEqImpl::SetCodecs(const std::map<int, AudioCodecFormat>& codecs) {
  rtc::ScopedMutexLock lock(&mutex_);
  const std::vector<int> changed = decoder_database_->SetCodecs(codecs);
  for (int payload_type : changed) {
    packet_buffer_->DiscardPacketsWithPayloadType(static_cast<uint8_t>(payload_type), &stats_);
  }
}

int NetEqImpl::RegisterPayloadType(int codec_type, const std::string& codec_name,
                                   uint8_t rtp_payload_type) {
  rtc::ScopedMutexLock lock(&mutex_);
  RTC_LOG(LS_VERBOSE) << "RegisterPayloadType " << static_cast<int>(rtp_payload_type) << " "
                      << codec_type;
  return decoder_database_->RegisterPayload(rtp_payload_type, codec_type, codec_name) ==
                 DecoderDatabase::kOK
             ? 0
             : -1;
}

int NetEqImpl::RegisterExternalDecoder(AudioDecoder* decoder, int codec_type,
                                       const std::string& codec_name, uint8_t rtp_payload_type) {
  rtc::ScopedMutexLock lock(&mutex_);
  RTC_LOG(LS_VERBOSE) << "RegisterExternalDecoder " << static_cast<int>(rtp_payload_type) << " "
                      << codec_type;
  if (!decoder) {
    RTC_LOG(LS_ERROR) << "Cannot register external decoder with NULL pointer";
    return -1;
  }
  return decoder_database_->InsertExternal(rtp_payload_type, codec_type, codec_name, decoder) ==
                 DecoderDatabase::kOK
             ? 0
             : -1;
}

bool NetEqImpl::RegisterPayloadType(int rtp_payload_type, const AudioCodecFormat& audio_format) {
  RTC_LOG(LS_VERBOSE) << "NetEqImpl::RegisterPayloadType: payload type " << rtp_payload_type
                      << ", codec " << audio_format.ToString();
  rtc::ScopedMutexLock lock(&mutex_);
  return decoder_database_->RegisterPayload(rtp_payload_type, audio_format) == DecoderDatabase::kOK;
}

int NetEqImpl::RemovePayloadType(uint8_t rtp_payload_type) {
  rtc::ScopedMutexLock lock(&mutex_);
  const int ret = decoder_database_->Remove(rtp_payload_type);
  if (ret == DecoderDatabase::kOK || ret == DecoderDatabase::kDecoderNotFound) {
    packet_buffer_->DiscardPacketsWithPayloadType(rtp_payload_type, &stats_);
    return 0;
  }
  return -1;
}

void NetEqImpl::RemoveAllPayloadTypes() {
  rtc::ScopedMutexLock lock(&mutex_);
  decoder_database_->RemoveAll();
}

bool NetEqImpl::SetMinimumDelay(int delay_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (delay_ms < 0 || delay_ms > 10000) return false;
  return delay_manager_->SetMinimumDelay(delay_ms);
}

bool NetEqImpl::SetMaximumDelay(int delay_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (delay_ms < 0 || delay_ms > 10000) return false;
  return delay_manager_->SetMaximumDelay(delay_ms);
}

int NetEqImpl::SamplesPerMs() const { return fs_hz_ / 1000; }

int NetEqImpl::TargetDelayMs() const {
  rtc::ScopedMutexLock lock(&mutex_);
  const int64_t target = (static_cast<int64_t>(delay_manager_->TargetLevel()) *
                          static_cast<int64_t>(decoder_frame_length_)) >>
                         8;
  return static_cast<int>(target / SamplesPerMs());
}

int NetEqImpl::CurrentDelayMs() const {
  rtc::ScopedMutexLock lock(&mutex_);
  if (fs_hz_ == 0) return 0;
  return static_cast<int>(SamplesInBuffers() / static_cast<size_t>(SamplesPerMs()));
}

int NetEqImpl::FilteredCurrentDelayMs() const {
  rtc::ScopedMutexLock lock(&mutex_);
  const int64_t packet_delay =
      (static_cast<int64_t>(buffer_level_filter_->filtered_current_level()) *
       static_cast<int64_t>(decoder_frame_length_)) >>
      8;
  return static_cast<int>((packet_delay + static_cast<int64_t>(sync_buffer_->FutureLength())) /
                          SamplesPerMs());
}

int NetEqImpl::NetworkStatistics(NetEqNetworkStatistics* stats) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (!stats) return -1;
  const int ms_per_packet = static_cast<int>(decision_logic_->packet_length_samples() /
                                             static_cast<size_t>(SamplesPerMs()));
  stats_.PopulateDelayManagerStats(ms_per_packet, *delay_manager_, stats);
  stats_.GetNetworkStatistics(fs_hz_, SamplesInBuffers(), decoder_frame_length_, stats);
  return 0;
}

NetEqLifetimeStatistics NetEqImpl::GetLifetimeStatistics() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return stats_.GetLifetimeStatistics();
}

void NetEqImpl::GetRtcpStatistics(RtcpStatistics* stats) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (stats) rtcp_.GetStatistics(false, stats);
}

void NetEqImpl::GetRtcpStatisticsNoReset(RtcpStatistics* stats) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (stats) rtcp_.GetStatistics(true, stats);
}

void NetEqImpl::EnableVad() {
  rtc::ScopedMutexLock lock(&mutex_);
  vad_->Enable();
}

void NetEqImpl::DisableVad() {
  rtc::ScopedMutexLock lock(&mutex_);
  vad_->Disable();
}

absl::optional<uint32_t> NetEqImpl::GetPlayoutTimestamp() const {
  rtc::ScopedMutexLock lock(&mutex_);
  if (first_packet_ || last_mode_ == Modes::kModeRfc3389Cng ||
      last_mode_ == Modes::kModeCodecInternalCng) {
    return absl::nullopt;
  }
  return timestamp_scaler_->ToExternal(playout_timestamp_);
}

int NetEqImpl::last_output_sample_rate_hz() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return last_output_sample_rate_hz_;
}

absl::optional<CodecInst> NetEqImpl::GetDecoder(int payload_type) const {
  rtc::ScopedMutexLock lock(&mutex_);
  if (payload_type < 0 || payload_type > 255) return absl::nullopt;
  const DecoderDatabase::DecoderInfo* info =
      decoder_database_->GetDecoderInfo(static_cast<uint8_t>(payload_type));
  if (!info) return absl::nullopt;
  CodecInst codec = {};
  codec.pltype = payload_type;
  strncpy(codec.plname, info->get_name().c_str(), sizeof(codec.plname) - 1);
  codec.plname[sizeof(codec.plname) - 1] = '\0';
  codec.plfreq = info->IsRed() ? 8000 : info->SampleRateHz();
  const AudioDecoder* decoder = info->GetDecoder();
  codec.channels = decoder ? decoder->ChannelCount() : 1;
  return codec;
}

absl::optional<AudioCodecFormat> NetEqImpl::GetDecoderFormat(int payload_type) const {
  rtc::ScopedMutexLock lock(&mutex_);
  if (payload_type < 0 || payload_type > 255) return absl::nullopt;
  const DecoderDatabase::DecoderInfo* info =
      decoder_database_->GetDecoderInfo(static_cast<uint8_t>(payload_type));
  if (!info) return absl::nullopt;
  return info->GetFormat();
}

void NetEqImpl::FlushBuffers() {
  rtc::ScopedMutexLock lock(&mutex_);
  RTC_LOG(LS_VERBOSE) << "FlushBuffers";
  packet_buffer_->Flush();
  sync_buffer_->Flush();
  sync_buffer_->set_next_index(sync_buffer_->next_index() - expand_->overlap_length());
  first_packet_ = true;
}

void NetEqImpl::PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const {
  rtc::ScopedMutexLock lock(&mutex_);
  packet_buffer_->BufferStat(current_num_packets, max_num_packets);
}

void NetEqImpl::EnableNack(size_t max_nack_list_size) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (!nack_enabled_) {
    nack_.reset(NackTracker::Create(2));
    nack_enabled_ = true;
    nack_->UpdateSampleRate(fs_hz_);
  }
  nack_->SetMaxNackListSize(max_nack_list_size);
}

void NetEqImpl::DisableNack() {
  rtc::ScopedMutexLock lock(&mutex_);
  nack_.reset();
  nack_enabled_ = false;
}

std::vector<uint16_t> NetEqImpl::GetNackList(int64_t round_trip_time_ms) const {
  rtc::ScopedMutexLock lock(&mutex_);
  if (!nack_enabled_) return std::vector<uint16_t>();
  return nack_->GetNackList(round_trip_time_ms);
}

std::vector<uint32_t> NetEqImpl::LastDecodedTimestamps() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return last_decoded_timestamps_;
}

int NetEqImpl::SyncBufferSizeMs() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return static_cast<int>(sync_buffer_->FutureLength() / static_cast<size_t>(SamplesPerMs()));
}

Operations NetEqImpl::last_operation_for_test() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return last_operation_;
}

Modes NetEqImpl::last_mode_for_test() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return last_mode_;
}

size_t NetEqImpl::oversized_split_payloads() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return oversized_split_payloads_;
}

size_t NetEqImpl::unsupported_decoder_frames() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return unsupported_decoder_frames_;
}

absl::optional<int> NetEqImpl::last_expand_rate_percent() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return expand_uma_logger_.last_logged_rate();
}

// ---------------------------------------------------------------------------
// Concealment-rate loggers

NetEqImpl::ExpandUmaLogger::ExpandUmaLogger(const std::string& uma_name, int logging_period_s,
                                            const TickTimer* tick_timer)
    : uma_name_(uma_name),
      logging_period_s_(logging_period_s),
      tick_timer_(*tick_timer),
      timer_(absl::in_place, tick_timer_,
             static_cast<uint64_t>(1000 * logging_period_s / tick_timer_.ms_per_tick())) {}

NetEqImpl::ExpandUmaLogger::~ExpandUmaLogger() = default;

void NetEqImpl::ExpandUmaLogger::UpdateSampleCounter(uint64_t samples, int sample_rate_hz) {
  if ((last_logged_value_ && *last_logged_value_ > samples) || sample_rate_hz_ != sample_rate_hz) {
    // The counter restarted or the rate changed: start over.
    last_logged_value_.reset();
  }
  last_value_ = samples;
  sample_rate_hz_ = sample_rate_hz;
  if (!last_logged_value_) last_logged_value_ = samples;
  if (!timer_->Finished()) return;
  const uint64_t denominator =
      static_cast<uint64_t>(sample_rate_hz_) * static_cast<uint64_t>(logging_period_s_);
  const int rate =
      denominator > 0 ? static_cast<int>(100 * (samples - *last_logged_value_) / denominator) : 0;
  last_logged_value_ = samples;
  last_logged_rate_ = rate;
  if (!histogram_) histogram_ = metrics::HistogramFactoryGetEnumeration(uma_name_, 101);
  if (histogram_) metrics::HistogramAdd(histogram_, rate);
  timer_.emplace(tick_timer_,
                 static_cast<uint64_t>(1000 * logging_period_s_ / tick_timer_.ms_per_tick()));
}

}  // namespace webrtc
