#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_PARAMETERS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_PARAMETERS_H_

// The call engine's configuration: 129 typed items, each bound to one JSON
// key of the connection's ParameterEngine, grouped as the call engine uses
// them. The application and other parts of the SDK write them through
// setParameters (or the call parameter helper) and read them through
// getParameters; the call engine reads the values directly:
//
//   CallParameters parameters(&engine);
//   int32_t timeoutMs = parameters.network.joinChannelTimeout.value();
//
// Items register their keys as they are built (audio, video, network,
// miscellaneous, then the request items) and take values that were set
// before they existed; observers are installed afterwards by the call
// context and the call manager, so those values reach no observer. Values
// survive calls: nothing here resets them.
//
// Defaults worth knowing: "rtc.encryption.mode" is "aes-128-gcm" (the legacy
// mode names stay valid values, used only when the application sets one) and
// "rtc.debug.enable" is true: debug commands and the uploads the operator's
// configuration asks for run until the application (or that configuration)
// turns them off; a server command can set neither.
//
// Thread: the major worker (the engine's thread); items take no locks.

#include <cstdint>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/config/parameter_items.h"
#include "sek_sdk_private/src/call_types/call_parameter_items.h"

namespace qovix {
namespace rtc {

class CallParameters {
 public:
  // The audio group (22 keys).
  struct Audio {
    explicit Audio(base::ParameterEngine* engine);
    ObservedBoolParameter muteMe;               // "rtc.audio.mute_me"
    ObservedBoolParameter mutePeers;            // "rtc.audio.mute_peers"
    ObservedBoolParameter setDefaultMutePeers;  // "rtc.audio.set_default_mute_peers"
    ObservedPeerBoolParameter mutePeer;         // "rtc.audio.mute_peer"
    ObservedBoolParameter enabled;              // "rtc.audio.enabled"
    ObservedBoolParameter paused;               // "rtc.audio.paused"
    ObservedBoolParameter apmDump;              // "rtc.audio.apm_dump"
    ObservedJsonParameter frameDump;            // "rtc.audio.frame_dump"
    base::StringParameter codec;                // "rtc.audio.codec"
    base::JsonParameter profile;                // "che.audio.profile"
    base::IntParameter dtx;                     // "rtc.audio.dtx"
    ObservedJsonParameter options;              // "rtc.audio.options"
    ObservedBoolParameter aecEnable;            // "rtc.audio.aec.enable"
    ObservedBoolParameter agcEnable;            // "rtc.audio.agc.enable"
    ObservedBoolParameter ansEnable;            // "rtc.audio.ans.enable"
    ObservedBoolParameter mdEnable;             // "rtc.audio.md.enable"
    base::IntParameter framesPerPacket;         // "rtc.audio.frames_per_packet"
    base::IntParameter interleavesPerPacket;    // "rtc.audio.interleaves_per_packet"
    ObservedBoolParameter highQualityMode;      // "rtc.audio.high.quality.mode"
    base::BoolParameter networkOptimized;       // "rtc.audio.network_optimized"
    base::BoolParameter instantJoinOptimized;   // "rtc.audio.instant_join_optimized"
    ObservedBoolParameter startCall;            // "rtc.audio.start_call"
    // No key reaches the values below.
    // Audio playout delay in ms; set from the channel profile and
    // "rtc.min_playout_delay" by the call context.
    int32_t playoutDelayMs = 100;
    // Retry limits of the audio send and receive streams of the transport
    // media channel (-1: not set).
    int32_t uplinkMaxRetryTimes = -1;
    int32_t downlinkMaxRetryTimes = -1;
  };

  // The video group (26 keys).
  struct Video {
    explicit Video(base::ParameterEngine* engine);
    ObservedBoolParameter muteMe;                   // "rtc.video.mute_me"
    ObservedBoolParameter mutePeers;                // "rtc.video.mute_peers"
    ObservedBoolParameter setDefaultMutePeers;      // "rtc.video.set_default_mute_peers"
    ObservedPeerBoolParameter mutePeer;             // "rtc.video.mute_peer"
    ObservedPeerIntParameter setRemoteVideoStream;  // "rtc.video.set_remote_video_stream"
    ValidatedIntParameter
        setRemoteDefaultVideoStreamType;  // "rtc.video.set_remote_default_video_stream_type"
    ObservedBoolParameter capture;        // "rtc.video.capture"
    ObservedBoolParameter enabled;        // "rtc.video.enabled"
    ObservedSwitchTextParameter enableHwEncoder;    // "engine.video.enable_hw_encoder"
    ObservedSwitchTextParameter enableHwDecoder;    // "engine.video.enable_hw_decoder"
    ObservedStringParameter degradationPreference;  // "rtc.video.degradation_preference"
    ObservedBoolParameter preview;                  // "rtc.video.preview"
    ObservedBoolParameter audiencePreview;          // "rtc.video.audience_preview"
    ObservedBoolParameter localMirrored;            // "rtc.video.local_mirrored"
    base::IntParameter bitrateLimit;                // "rtc.video.bitrate_limit"
    ValidatedIntBoolParameter profile;              // "rtc.video.profile"
    ValidatedIntBoolParameter engineProfile;        // "rtc.video.engine_profile"
    ObservedStringParameter codec;                  // "rtc.video.codec"
    base::BoolParameter preferFrameRate;            // "rtc.video.prefer_frame_rate"
    base::BoolParameter webH264InteropEnable;       // "rtc.video.web_h264_interop_enable"
    ObservedJsonParameter customProfile;            // "rtc.video.custom_profile"
    base::IntParameter uplinkMaxRetryTimes;         // "rtc.video.uplink_max_retry_times"
    base::IntParameter downlinkMaxRetryTimes;       // "rtc.video.downlink_max_retry_times"
    base::IntParameter rsfecMinLevel;               // "rtc.video.rsfec_min_level"
    base::BoolParameter enableTwoByteRtpExtension;  // "rtc.enable_two_byte_rtp_extension"
    base::BoolParameter
        overrideSmallVideoNotUseHwencPolicy;  // "engine.video.override_smallvideo_not_use_hwenc_policy"
    // Video playout delay in ms (no key; see Audio::playoutDelayMs).
    int32_t playoutDelayMs = 500;
  };

  // The network and servers group (51 keys).
  struct Network {
    explicit Network(base::ParameterEngine* engine);
    base::IntParameter connectionLostPeriod;             // "rtc.connection_lost_period"
    base::IntParameter peerOfflinePeriod;                // "rtc.peer.offline_period"
    base::IntParameter connectionTimeoutPeriod;          // "rtc.connection_timeout_period"
    base::IntParameter channelMode;                      // "rtc.channel_mode"
    base::IntParameter kemTimeoutPeriod;                 // "rtc.kem_timeout_period"
    base::IntParameter echoTestInterval;                 // "rtc.echo_test_interval"
    ObservedPortParameter apPort;                        // "rtc.ap_port"
    PortParameter tarvPort;                              // "rtc.tarv_port"
    PortParameter stunPort;                              // "rtc.stun_port"
    ObservedJsonParameter lastmileProbeTest;             // "rtc.lastmile_probe_test"
    ObservedStringListParameter apList;                  // "rtc.ap_list"
    StringListParameter tarvList;                        // "rtc.tarv_list"
    StringListParameter kemList;                         // "rtc.kem_list"
    StringListParameter priorityKemList;                 // "rtc.priority_kem_list"
    StringListParameter userAccountServerList;           // "rtc.user_account_server_list"
    StringListParameter workManagerAccountList;          // "rtc.work_manager_account_list"
    StringListParameter workManagerAddrList;             // "rtc.work_manager_addr_list"
    base::JsonParameter netob;                           // "rtc.netob"
    base::BoolParameter audioResend;                     // "rtc.audio_resend"
    base::BoolParameter videoResend;                     // "rtc.video_resend"
    ValidatedIntPairParameter udpPortRange;              // "rtc.udp_port_range"
    ObservedPortListParameter udpPortList;               // "rtc.udp_port_list"
    base::IntParameter udpSendFd;                        // "rtc.udp_send_fd"
    ValidatedProxyServerParameter proxyServer;           // "rtc.proxy_server"
    ObservedBoolParameter enableProxy;                   // "rtc.enable_proxy"
    ObservedStringListParameter crossChannelParam;       // "rtc.cross_channel_param"
    ObservedBoolParameter crossChannelEnabled;           // "rtc.cross_channel_enabled"
    base::StringParameter activeKemList;                 // "rtc.active_kem_list"
    base::StringParameter joinedKem;                     // "rtc.joined.kem"
    ObservedIntParameter localPublishFallbackOption;     // "rtc.local_publish_fallback_option"
    ObservedIntParameter remoteSubscribeFallbackOption;  // "rtc.remote_subscribe_fallback_option"
    base::IntParameter reportType;                       // "rtc.report_type"
    base::BoolParameter newKem;                          // "rtc.new_kem"
    base::IntParameter ccType;                           // "rtc.cc_type"
    base::UintParameter ccPrivate;                       // "rtc.cc_private"
    base::IntParameter remoteCcType;                     // "rtc.remote_cc_type"
    base::UintParameter remoteCcPrivate;                 // "rtc.remote_cc_private"
    UploadServerParameter offlineUploadServerPath;       // "rtc.offline_upload_server_path"
    UploadServerParameter onlineUploadServerPath;        // "rtc.online_upload_server_path"
    base::IntParameter joinChannelTimeout;               // "rtc.join_channel_timeout"
    base::IntParameter queueTolerance;                   // "rtc.queue_tolerance"
    ObservedBoolParameter enableCryptoAccess;            // "rtc.enable_crypto_access"
    PortListParameter proxyApPorts;                      // "rtc.proxy.ap_ports"
    PortListParameter proxyApZorvatPorts;                // "rtc.proxy.ap_zorvat_ports"
    PortListParameter proxyApTlsPorts;                   // "rtc.proxy.ap_tls_ports"
    PortListParameter proxyTls443Ports;                  // "rtc.proxy.tls_443_ports"
    base::BoolParameter gatewayRtt;                      // "rtc.gateway_rtt"
    // The priorities (0 first) of the media streams over the universal
    // transport: ours (out) among the session's streams, and the server's
    // towards us (in); -1 leaves the transport's own.
    base::IntParameter audioOutPriority;  // "rtc.transport.audio_out_priority"
    base::IntParameter videoOutPriority;  // "rtc.transport.video_out_priority"
    base::IntParameter audioInPriority;   // "rtc.transport.audio_in_priority"
    base::IntParameter videoInPriority;   // "rtc.transport.video_in_priority"
  };

  // The miscellaneous group (27 keys).
  struct Misc {
    explicit Misc(base::ParameterEngine* engine);
    base::BoolParameter audioQualityIndication;         // "rtc.audio_quality_indication"
    base::BoolParameter transportQualityIndication;     // "rtc.transport_quality_indication"
    base::BoolParameter compatibleMode;                 // "rtc.compatible_mode"
    base::IntParameter clientType;                      // "rtc.client_type"
    base::IntParameter reportLevel;                     // "rtc.report_level"
    ValidatedIntParameter channelProfile;               // "rtc.channel_profile"
    ValidatedIntParameter clientRole;                   // "rtc.client_role"
    base::BoolParameter dualStreamMode;                 // "rtc.dual_stream_mode"
    base::BoolParameter enableUserinfoHidden;           // "rtc.enable_userinfo_hidden"
    base::StringParameter encryptionMasterKey;          // "rtc.encryption.master_key"
    ValidatedStringParameter encryptionMode;            // "rtc.encryption.mode"
    ObservedIntParameter minPlayoutDelay;               // "rtc.min_playout_delay"
    base::BoolParameter forceUnifiedCommunicationMode;  // "rtc.force_unified_communication_mode"
    base::BoolParameter applyDefaultConfig;             // "rtc.apply_default_config"
    base::BoolParameter cacheConfig;                    // "rtc.cache_config"
    base::IntParameter dualSignalingMode;               // "rtc.dual_signaling_mode"
    base::IntParameter liveDualLbsMode;                 // "rtc.live_dual_lbs_mode"
    UIntListParameter extensionList;                    // "rtc.extension_list"
    ObservedBoolParameter enableApiTracer;              // "rtc.enable_api_tracer"
    base::IntParameter recordingConfig;                 // "rtc.recording.config"
    ValidatedIntPairParameter audioFec;                 // "rtc.audio_fec"
    base::JsonParameter capabilities;                   // "rtc.capabilities"
    ObservedBoolParameter debugEnable;                  // "rtc.debug.enable"
    ObservedJsonParameter debugCommand;                 // "rtc.debug.command"
    ObservedStringParameter uploadLogRequest;           // "rtc.upload_log_request"
    base::IntParameter joinToFirstDecodedTimeout;       // "rtc.join_to_first_decoded_timeout"
    base::IntParameter firstFrameDecodedTimeout;        // "rtc.first_frame_decoded_timeout"
  };

  // The write-only request and response keys: accepted, not stored, not
  // readable.
  struct Requests {
    explicit Requests(base::ParameterEngine* engine);
    RequestParameter joinPublisherRequest;    // "rtc.req.join_publisher"
    ResponseParameter joinPublisherResponse;  // "rtc.res.join_publisher"
    RequestParameter removePublisherRequest;  // "rtc.req.remove_publisher"
  };

  // Builds every item on `engine` (not owned; outlives this object).
  explicit CallParameters(base::ParameterEngine* engine);
  CallParameters(const CallParameters&) = delete;
  CallParameters& operator=(const CallParameters&) = delete;

  static constexpr int kItemCount = 129;

  Audio audio;
  Video video;
  Network network;
  Misc misc;
  Requests requests;
};

// The channel profiles of a live broadcast (broadcasters and audience).
inline bool isLiveProfile(int32_t profile) { return profile == 1 || profile == 5; }
// The profiles of a communication channel, where everyone may send.
inline bool isCommunicationProfile(int32_t profile) { return profile == 0 || profile == 2; }
// Unified mode: the gateway's answer put the call in it, or the application
// forced it ("rtc.force_unified_communication_mode").
inline bool isUnifiedMode(const CallParameters& p, bool unified_communication) {
  return unified_communication || p.misc.forceUnifiedCommunicationMode.value();
}
// Unified mode or a live profile: the relay then chooses the video streams
// each user receives, so the client neither requests nor syncs them.
inline bool isUnifiedOrLive(const CallParameters& p, bool unified_communication) {
  return isUnifiedMode(p, unified_communication) || isLiveProfile(p.misc.channelProfile.value());
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_PARAMETERS_H_
