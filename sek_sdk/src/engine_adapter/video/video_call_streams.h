#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_CALL_STREAMS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_CALL_STREAMS_H_

// A connection's video streams: the media engine's real video send and
// receive streams behind a call of the media engine manager, and the stream
// builder the encoder and decoder nodes make them through.
//
//   auto streams = std::make_shared<VideoCallStreamFactory>();
//   CallCreateParams params;  params.video = true;  params.videoStreams = streams;
//   std::shared_ptr<webrtc::Call> call = manager.createCall(params);
//   auto builder = std::make_shared<CallVideoStreamBuilder>(call, streams);
//   encoder_node->createSendPipeline({.., builder, ..});   // H.264 RTP out
//   decoder_node->createReceivePipeline({.., builder, ..}); // frames rendered
//
// Thread: streams are made and destroyed on the nodes' control threads
// (the builder serialises them); the send streams encode on their own
// encoder queues and run their RTP internals and rate updates on the
// transport controller's queue "rtp_send_controller" (on the factory's worker
// queue when the controller has none); received RTP reaches a receive stream through the call on
// the network thread, and decoded frames leave on its decode thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "media_engine2/qovix/call/call.h"
#include "media_engine2/qovix/call/call_streams.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/video/major_stream_bandwidth_guard.h"
#include "media_engine2/webrtc/video/send_delay_stats.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace webrtc {
class CallStats;
class ProcessThread;
class RtpTransportControllerSendInterface;
}  // namespace webrtc

namespace qovix {
namespace rtc {

// Makes a call's video streams (the audio ones come from the audio
// factory, which hands video here). Bound to its call once the call
// exists; the encoder configuration of the next send stream is set just
// before the call is asked for it (the call's own operation carries none).
class VideoCallStreamFactory : public webrtc::CallStreamFactory {
 public:
  VideoCallStreamFactory();
  ~VideoCallStreamFactory() override;
  VideoCallStreamFactory(const VideoCallStreamFactory&) = delete;
  VideoCallStreamFactory& operator=(const VideoCallStreamFactory&) = delete;

  // The call whose process thread, round-trip statistics, transport
  // controller and event log the streams use; it must outlive no stream of this factory.
  void bind(webrtc::Call* call);
  void setNextEncoderConfig(const webrtc::VideoEncoderConfig& config);

  std::unique_ptr<webrtc::CallAudioSendStream> CreateAudioSendStream(
      const webrtc::AudioSendStream::Config& config,
      const absl::optional<webrtc::RtpState>& suspended_state,
      webrtc::BitrateAllocator* allocator) override;
  std::unique_ptr<webrtc::CallAudioReceiveStream> CreateAudioReceiveStream(
      const webrtc::AudioReceiveStream::Config& config,
      webrtc::RtpStreamReceiverController* controller) override;
  std::unique_ptr<webrtc::CallVideoSendStream> CreateVideoSendStream(
      webrtc::VideoSendStream::Config config,
      const std::map<uint32_t, webrtc::RtpState>& suspended_states,
      const std::map<uint32_t, webrtc::RtpPayloadState>& suspended_payload_states,
      webrtc::BitrateAllocator* allocator) override;
  std::unique_ptr<webrtc::CallVideoReceiveStream> CreateVideoReceiveStream(
      const webrtc::VideoReceiveStream::Config& config,
      webrtc::RtpStreamReceiverController* controller) override;
  std::unique_ptr<webrtc::CallFlexfecReceiveStream> CreateFlexfecReceiveStream(
      const webrtc::FlexfecReceiveConfig& config, webrtc::RtpStreamReceiverController* controller,
      webrtc::RecoveredPacketReceiver* recovered) override;

 private:
  commons::Mutex mutex_;
  // Told of every packet a send stream handed its transport.
  webrtc::Call* call_ GUARDED_BY(mutex_) = nullptr;
  webrtc::ProcessThread* process_thread_ GUARDED_BY(mutex_) = nullptr;
  webrtc::CallStats* call_stats_ GUARDED_BY(mutex_) = nullptr;
  webrtc::RtpTransportControllerSendInterface* transport_ GUARDED_BY(mutex_) = nullptr;
  // The call's event log: its send streams' RTP and RTCP senders log to it.
  webrtc::RtcEventLog* event_log_ GUARDED_BY(mutex_) = nullptr;
  webrtc::VideoEncoderConfig next_encoder_config_ GUARDED_BY(mutex_);
  // How long the send streams' packets wait between their RTP sender and
  // the node's transport; locks itself.
  webrtc::SendDelayStats send_delays_;
  // The send streams' worker when the transport controller has no queue.
  // Declared last: destroyed first, after the streams (which the call
  // destroys before this factory goes).
  std::unique_ptr<::rtc::TaskQueue> worker_queue_;
};

// The stream builder of one call (any control thread; one at a time).
class CallVideoStreamBuilder : public IVideoStreamBuilder {
 public:
  // `nack`: the streams ask for lost packets again and answer such asks
  // (a history of 1000 ms unless their configuration gives one); without it
  // they neither ask nor resend (no NACK history).
  CallVideoStreamBuilder(std::shared_ptr<webrtc::Call> call,
                         std::shared_ptr<VideoCallStreamFactory> streams, bool nack = true);
  ~CallVideoStreamBuilder() override;
  CallVideoStreamBuilder(const CallVideoStreamBuilder&) = delete;
  CallVideoStreamBuilder& operator=(const CallVideoStreamBuilder&) = delete;

  ICallPacketReceiver* receiver() override { return receiver_.get(); }
  IEngineVideoSendStream* createVideoSendStream(const webrtc::VideoSendStream::Config& config,
                                                const webrtc::VideoEncoderConfig& encoder_config,
                                                const VideoStreamFlags& flags) override;
  void destroyVideoSendStream(IEngineVideoSendStream* stream) override;
  IEngineVideoReceiveStream* createVideoReceiveStream(
      const webrtc::VideoReceiveStream::Config& config, const VideoStreamFlags& flags) override;
  void destroyVideoReceiveStream(IEngineVideoReceiveStream* stream) override;

  // Received video RTCP for every stream of the call.
  bool deliverRtcp(const uint8_t* data, size_t length);
  // A receiver's back-channel message (its uid, the 16-bit identifier, the
  // payload) for the send stream of `ssrc`; other SSRCs are ignored.
  void deliverSenderFeedback(uint32_t ssrc, uint32_t uid, uint16_t identifier,
                             const std::string& data);
  // A receiver's bandwidth report for the send stream of `ssrc`; only the
  // major stream acts on it.
  void applyStreamRate(uint32_t ssrc, uint32_t uid, const webrtc::BandwidthFeedbackRecord& record);

  class SendFace;
  class ReceiveFace;
  // The media engine's own stream behind a face a builder made; null for
  // a face of another kind (a test's fake).
  static webrtc::VideoSendStream* engineStreamOf(IEngineVideoSendStream* face);
  static webrtc::VideoReceiveStream* engineStreamOf(IEngineVideoReceiveStream* face);

 private:
  int nackHistoryMs(int configured) const;

  const std::shared_ptr<webrtc::Call> call_;
  const std::shared_ptr<VideoCallStreamFactory> streams_;
  const bool nack_;
  // Made as its concrete type: the interface keeps its destructor protected.
  std::shared_ptr<ICallPacketReceiver> receiver_;
  commons::Mutex mutex_;
  std::map<IEngineVideoSendStream*, std::unique_ptr<SendFace>> sends_ GUARDED_BY(mutex_);
  std::map<IEngineVideoReceiveStream*, std::unique_ptr<ReceiveFace>> receives_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_CALL_STREAMS_H_
