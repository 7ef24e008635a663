#ifndef TESTING_VIDEO_NODE_FAKES_FAKE_VIDEO_STREAMS_H_
#define TESTING_VIDEO_NODE_FAKES_FAKE_VIDEO_STREAMS_H_

// A recording stream builder for the encoder and decoder nodes: it keeps
// every configuration, flag set and bitrate limit it is given, and its send
// and receive streams record what the nodes do with them. With `loop` set,
// a send stream really encodes what its source delivers (with the encoder
// factory of its configuration) and hands each encoded image to every live
// receive stream, which decodes it with the decoder of its configuration
// and renders into its configuration's renderer: a whole send-to-receive
// path without packets.
//
// Records under the builder's lock; streams are called on the nodes'
// control threads, on the source's data worker (frames) and on the
// decoder's thread (decoded frames).

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"

namespace qovix {
namespace testing {

class FakeVideoStreamBuilder;

class FakeReceiveStream : public rtc::IEngineVideoReceiveStream,
                          public webrtc::VideoDecoder::Callback {
 public:
  FakeReceiveStream(const webrtc::VideoReceiveStream::Config& config, rtc::VideoStreamFlags flags)
      : config(config), flags(flags) {}
  void start() override { started = true; }
  webrtc::VideoReceiveStream::Stats getStats() override { return stats; }

  // Decodes one image with the first decoder of the configuration.
  void deliver(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo& info) {
    webrtc::VideoDecoder* decoder = config.decoders.empty() ? nullptr : config.decoders[0].decoder;
    if (decoder == nullptr) return;
    if (!initialised) {
      initialised = true;
      decoder->InitDecode(nullptr, 1);
      decoder->RegisterDecodeCompleteCallback(this);
    }
    decode_results.push_back(decoder->Decode(image, false, &info, 0));
  }
  void OnDecodedFrame(webrtc::VideoFrame& frame, absl::optional<int32_t>,
                      absl::optional<uint8_t>) override {
    if (config.renderer != nullptr) config.renderer->OnFrame(frame);
  }

  webrtc::VideoReceiveStream::Config config;
  rtc::VideoStreamFlags flags;
  webrtc::VideoReceiveStream::Stats stats;
  bool started = false;
  bool initialised = false;
  std::vector<int32_t> decode_results;
};

class FakeSendStream : public rtc::IEngineVideoSendStream,
                       public webrtc::VideoFrameSink,
                       public webrtc::VideoEncoder::Callback {
 public:
  FakeSendStream(FakeVideoStreamBuilder* builder, const webrtc::VideoSendStream::Config& config,
                 const webrtc::VideoEncoderConfig& encoder_config, rtc::VideoStreamFlags flags,
                 bool loop)
      : config(config.Copy()),
        encoder_configs{encoder_config},
        flags(flags),
        builder_(builder),
        loop_(loop) {}
  ~FakeSendStream() override {
    if (source != nullptr && loop_) source->RemoveSink(this);
  }

  void start() override { started = true; }
  void setSource(webrtc::VideoFrameSource* new_source, int preference) override {
    source = new_source;
    degradation = preference;
    if (source != nullptr && loop_) source->AddOrUpdateSink(this, ::rtc::VideoSinkWants());
  }
  void reconfigureEncoder(const webrtc::VideoEncoderConfig& config_in) override {
    std::lock_guard<std::mutex> lock(mutex_);
    encoder_configs.push_back(config_in);
  }
  webrtc::VideoSendStream::Stats getStats() override { return stats; }
  void setConnectionSwitch(bool flag) override {
    std::lock_guard<std::mutex> lock(mutex_);
    switches.push_back(flag);
  }
  std::vector<bool> switchFlags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return switches;
  }
  size_t reconfigurations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return encoder_configs.size() - 1;
  }
  webrtc::VideoEncoderConfig lastEncoderConfig() {
    std::lock_guard<std::mutex> lock(mutex_);
    return encoder_configs.back();
  }

  // Encodes on the source's data worker.
  void OnFrame(const webrtc::VideoFrame& frame) override;
  Result OnEncodedFrame(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                        const webrtc::RtpFragmentationHeader*) override;

  webrtc::VideoSendStream::Config config;
  std::vector<webrtc::VideoEncoderConfig> encoder_configs;
  rtc::VideoStreamFlags flags;
  webrtc::VideoSendStream::Stats stats;
  bool started = false;
  webrtc::VideoFrameSource* source = nullptr;
  int degradation = 0;
  std::vector<bool> switches;
  int32_t encode_init_result = -100;

 private:
  FakeVideoStreamBuilder* builder_;
  const bool loop_;
  std::mutex mutex_;
  std::unique_ptr<webrtc::VideoEncoder> encoder_;
};

class FakeVideoStreamBuilder : public rtc::IVideoStreamBuilder {
 public:
  explicit FakeVideoStreamBuilder(bool loop = false) : loop_(loop) {}
  rtc::ICallPacketReceiver* receiver() override { return nullptr; }

  rtc::IEngineVideoSendStream* createVideoSendStream(
      const webrtc::VideoSendStream::Config& config,
      const webrtc::VideoEncoderConfig& encoder_config,
      const rtc::VideoStreamFlags& flags) override {
    std::lock_guard<std::mutex> lock(mutex_);
    send_creations += 1;
    if (fail_send_at == send_creations) return nullptr;
    send_streams.push_back(
        std::make_unique<FakeSendStream>(this, config, encoder_config, flags, loop_));
    return send_streams.back().get();
  }
  void destroyVideoSendStream(rtc::IEngineVideoSendStream* stream) override {
    std::unique_ptr<FakeSendStream> gone;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = send_streams.begin(); it != send_streams.end(); ++it) {
        if (it->get() == stream) {
          gone = std::move(*it);
          send_streams.erase(it);
          destroyed_send_ssrcs.push_back(gone->config.rtp.ssrcs.at(0));
          break;
        }
      }
    }
  }
  rtc::IEngineVideoReceiveStream* createVideoReceiveStream(
      const webrtc::VideoReceiveStream::Config& config,
      const rtc::VideoStreamFlags& flags) override {
    std::lock_guard<std::mutex> lock(mutex_);
    receive_creations += 1;
    if (fail_receive) return nullptr;
    receive_streams.push_back(std::make_unique<FakeReceiveStream>(config, flags));
    return receive_streams.back().get();
  }
  void destroyVideoReceiveStream(rtc::IEngineVideoReceiveStream* stream) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = receive_streams.begin(); it != receive_streams.end(); ++it) {
      if (it->get() == stream) {
        receive_streams.erase(it);
        receive_destructions += 1;
        break;
      }
    }
  }
  void setSdpBitrateParameters(int32_t min_bps, int32_t start_bps, int32_t max_bps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bitrate_limits.push_back({min_bps, start_bps, max_bps});
  }

  // Hands an encoded image to every live receive stream.
  void deliver(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& stream : receive_streams) stream->deliver(image, info);
  }

  FakeSendStream* sendStream(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < send_streams.size() ? send_streams[index].get() : nullptr;
  }

  struct Limits {
    int32_t min;
    int32_t start;
    int32_t max;
  };
  std::vector<std::unique_ptr<FakeSendStream>> send_streams;
  std::vector<std::unique_ptr<FakeReceiveStream>> receive_streams;
  std::vector<uint32_t> destroyed_send_ssrcs;
  std::vector<Limits> bitrate_limits;
  int send_creations = 0;
  int receive_creations = 0;
  int receive_destructions = 0;
  // The creation number (1 = first) that fails; 0: none.
  int fail_send_at = 0;
  bool fail_receive = false;

 private:
  const bool loop_;
  std::mutex mutex_;
};

inline void FakeSendStream::OnFrame(const webrtc::VideoFrame& frame) {
  if (!encoder_) {
    webrtc::VideoEncoderConfig encoder_config = lastEncoderConfig();
    encoder_ = config.encoder_settings.encoder_factory->CreateEncoder(
        webrtc::SdpVideoFormat(config.rtp.payload_name));
    if (!encoder_) return;
    std::vector<webrtc::VideoStream> streams =
        encoder_config.video_stream_factory->CreateEncoderStreams(frame.width(), frame.height(),
                                                                  encoder_config);
    if (streams.empty()) return;
    webrtc::VideoCodec codec;
    codec.codecType = encoder_config.codec_type;
    codec.width = static_cast<uint16_t>(streams[0].width);
    codec.height = static_cast<uint16_t>(streams[0].height);
    codec.maxFramerate = static_cast<uint32_t>(streams[0].max_framerate);
    codec.startBitrate = static_cast<uint32_t>(streams[0].target_bitrate_bps / 1000);
    codec.targetBitrate = codec.startBitrate;
    codec.maxBitrate = static_cast<uint32_t>(streams[0].max_bitrate_bps / 1000);
    if (encoder_config.encoder_specific_settings) {
      webrtc::FillEncoderSpecificSettings(*encoder_config.encoder_specific_settings, &codec);
    }
    encode_init_result = encoder_->InitEncode(&codec, 1, config.rtp.max_packet_size);
    if (encode_init_result != 0) return;
    encoder_->RegisterEncodeCompleteCallback(this);
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetLayerBitrate(0, 0, static_cast<uint32_t>(streams[0].target_bitrate_bps));
    encoder_->SetRateAllocation(allocation, codec.maxFramerate);
  }
  if (encode_init_result != 0) return;
  encoder_->Encode(frame, nullptr, nullptr);
}

inline webrtc::VideoEncoder::Callback::Result FakeSendStream::OnEncodedFrame(
    const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info,
    const webrtc::RtpFragmentationHeader*) {
  webrtc::CodecSpecificInfo copy;
  if (info != nullptr) copy = *info;
  builder_->deliver(image, copy);
  return Result(Result::OK);
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_NODE_FAKES_FAKE_VIDEO_STREAMS_H_
