#include "sek_sdk_private/src/call_types/call_parameters.h"

#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace rtc {
namespace {

commons::JsonDocument emptyObject() {
  commons::JsonDocument document;
  document.setObject();
  return document;
}

}  // namespace

CallParameters::Audio::Audio(base::ParameterEngine* engine)
    : muteMe(engine, "rtc.audio.mute_me", false),
      mutePeers(engine, "rtc.audio.mute_peers", false),
      setDefaultMutePeers(engine, "rtc.audio.set_default_mute_peers", false),
      mutePeer(engine, "rtc.audio.mute_peer"),
      enabled(engine, "rtc.audio.enabled", true),
      paused(engine, "rtc.audio.paused", false),
      apmDump(engine, "rtc.audio.apm_dump", false),
      frameDump(engine, "rtc.audio.frame_dump", emptyObject()),
      codec(engine, "rtc.audio.codec", base::kParameterPlain, ""),
      profile(engine, "che.audio.profile", base::kParameterPlain, emptyObject()),
      dtx(engine, "rtc.audio.dtx", base::kParameterPlain, 2),
      options(engine, "rtc.audio.options", emptyObject()),
      aecEnable(engine, "rtc.audio.aec.enable", true),
      agcEnable(engine, "rtc.audio.agc.enable", true),
      ansEnable(engine, "rtc.audio.ans.enable", true),
      mdEnable(engine, "rtc.audio.md.enable", true),
      framesPerPacket(engine, "rtc.audio.frames_per_packet", base::kParameterPlain, -1),
      interleavesPerPacket(engine, "rtc.audio.interleaves_per_packet", base::kParameterPlain, -1),
      highQualityMode(engine, "rtc.audio.high.quality.mode", false),
      networkOptimized(engine, "rtc.audio.network_optimized", base::kParameterPlain, false),
      instantJoinOptimized(engine, "rtc.audio.instant_join_optimized", base::kParameterPlain,
                           false),
      startCall(engine, "rtc.audio.start_call", false) {}

CallParameters::Video::Video(base::ParameterEngine* engine)
    : muteMe(engine, "rtc.video.mute_me", false),
      mutePeers(engine, "rtc.video.mute_peers", false),
      setDefaultMutePeers(engine, "rtc.video.set_default_mute_peers", false),
      mutePeer(engine, "rtc.video.mute_peer"),
      setRemoteVideoStream(engine, "rtc.video.set_remote_video_stream"),
      setRemoteDefaultVideoStreamType(engine, "rtc.video.set_remote_default_video_stream_type", 0),
      capture(engine, "rtc.video.capture", true),
      enabled(engine, "rtc.video.enabled", false),
      enableHwEncoder(engine, "engine.video.enable_hw_encoder", ""),
      enableHwDecoder(engine, "engine.video.enable_hw_decoder", ""),
      degradationPreference(engine, "rtc.video.degradation_preference", ""),
      preview(engine, "rtc.video.preview", false),
      audiencePreview(engine, "rtc.video.audience_preview", false),
      localMirrored(engine, "rtc.video.local_mirrored", true),
      bitrateLimit(engine, "rtc.video.bitrate_limit", base::kParameterPlain, -1),
      profile(engine, "rtc.video.profile", IntBool{30, false}),
      engineProfile(engine, "rtc.video.engine_profile", IntBool{30, false}),
      codec(engine, "rtc.video.codec", ""),
      preferFrameRate(engine, "rtc.video.prefer_frame_rate", base::kParameterPlain, false),
      webH264InteropEnable(engine, "rtc.video.web_h264_interop_enable", base::kParameterPlain,
                           false),
      customProfile(engine, "rtc.video.custom_profile", emptyObject()),
      uplinkMaxRetryTimes(engine, "rtc.video.uplink_max_retry_times", base::kParameterPlain, -1),
      downlinkMaxRetryTimes(engine, "rtc.video.downlink_max_retry_times", base::kParameterPlain,
                            -1),
      rsfecMinLevel(engine, "rtc.video.rsfec_min_level", base::kParameterPlain, -1),
      enableTwoByteRtpExtension(engine, "rtc.enable_two_byte_rtp_extension", base::kParameterPlain,
                                true),
      overrideSmallVideoNotUseHwencPolicy(engine,
                                          "engine.video.override_smallvideo_not_use_hwenc_policy",
                                          base::kParameterPlain, false) {}

CallParameters::Network::Network(base::ParameterEngine* engine)
    : connectionLostPeriod(engine, "rtc.connection_lost_period", base::kParameterPlain, 10000),
      peerOfflinePeriod(engine, "rtc.peer.offline_period", base::kParameterPlain, 20000),
      connectionTimeoutPeriod(engine, "rtc.connection_timeout_period", base::kParameterPlain,
                              1200000),
      channelMode(engine, "rtc.channel_mode", base::kParameterPlain, 3),
      kemTimeoutPeriod(engine, "rtc.kem_timeout_period", base::kParameterPlain, 4000),
      echoTestInterval(engine, "rtc.echo_test_interval", base::kParameterPlain, 10),
      apPort(engine, "rtc.ap_port", 0),
      tarvPort(engine, "rtc.tarv_port", 0),
      stunPort(engine, "rtc.stun_port", 0),
      lastmileProbeTest(engine, "rtc.lastmile_probe_test", emptyObject()),
      apList(engine, "rtc.ap_list"),
      tarvList(engine, "rtc.tarv_list"),
      kemList(engine, "rtc.kem_list"),
      priorityKemList(engine, "rtc.priority_kem_list"),
      userAccountServerList(engine, "rtc.user_account_server_list"),
      workManagerAccountList(engine, "rtc.work_manager_account_list"),
      workManagerAddrList(engine, "rtc.work_manager_addr_list"),
      netob(engine, "rtc.netob", base::kParameterPlain, emptyObject()),
      audioResend(engine, "rtc.audio_resend", base::kParameterPlain, true),
      videoResend(engine, "rtc.video_resend", base::kParameterPlain, true),
      udpPortRange(engine, "rtc.udp_port_range", IntPair{-1, -1}),
      udpPortList(engine, "rtc.udp_port_list"),
      udpSendFd(engine, "rtc.udp_send_fd", base::kParameterPlain, -1),
      proxyServer(engine, "rtc.proxy_server", ProxyServer{1, "", 0}),
      enableProxy(engine, "rtc.enable_proxy", false),
      crossChannelParam(engine, "rtc.cross_channel_param"),
      crossChannelEnabled(engine, "rtc.cross_channel_enabled", false),
      activeKemList(engine, "rtc.active_kem_list", base::kParameterPlain, ""),
      joinedKem(engine, "rtc.joined.kem", base::kParameterPlain, ""),
      localPublishFallbackOption(engine, "rtc.local_publish_fallback_option", 0),
      remoteSubscribeFallbackOption(engine, "rtc.remote_subscribe_fallback_option", 1),
      reportType(engine, "rtc.report_type", base::kParameterPlain, 0),
      newKem(engine, "rtc.new_kem", base::kParameterPlain, false),
      ccType(engine, "rtc.cc_type", base::kParameterPlain, -1),
      ccPrivate(engine, "rtc.cc_private", base::kParameterPlain, 0),
      remoteCcType(engine, "rtc.remote_cc_type", base::kParameterPlain, -1),
      remoteCcPrivate(engine, "rtc.remote_cc_private", base::kParameterPlain, 0),
      offlineUploadServerPath(engine, "rtc.offline_upload_server_path", UploadServer{"", "", 80}),
      onlineUploadServerPath(engine, "rtc.online_upload_server_path", UploadServer{"", "", 80}),
      joinChannelTimeout(engine, "rtc.join_channel_timeout", base::kParameterPlain, 5000),
      queueTolerance(engine, "rtc.queue_tolerance", base::kParameterPlain, -1),
      enableCryptoAccess(engine, "rtc.enable_crypto_access", true),
      proxyApPorts(engine, "rtc.proxy.ap_ports", {1080, 8000, 25000}),
      proxyApZorvatPorts(engine, "rtc.proxy.ap_zorvat_ports", {8443}),
      proxyApTlsPorts(engine, "rtc.proxy.ap_tls_ports", {8443}),
      proxyTls443Ports(engine, "rtc.proxy.tls_443_ports", {443}),
      gatewayRtt(engine, "rtc.gateway_rtt", base::kParameterPlain, true),
      audioOutPriority(engine, "rtc.transport.audio_out_priority", base::kParameterPlain, -1),
      videoOutPriority(engine, "rtc.transport.video_out_priority", base::kParameterPlain, -1),
      audioInPriority(engine, "rtc.transport.audio_in_priority", base::kParameterPlain, -1),
      videoInPriority(engine, "rtc.transport.video_in_priority", base::kParameterPlain, -1) {}

CallParameters::Misc::Misc(base::ParameterEngine* engine)
    : audioQualityIndication(engine, "rtc.audio_quality_indication", base::kParameterPlain, true),
      transportQualityIndication(engine, "rtc.transport_quality_indication", base::kParameterPlain,
                                 false),
      compatibleMode(engine, "rtc.compatible_mode", base::kParameterPlain, true),
      clientType(engine, "rtc.client_type", base::kParameterPlain, 1),
      reportLevel(engine, "rtc.report_level", base::kParameterPlain, 20),
      channelProfile(engine, "rtc.channel_profile", 0),
      clientRole(engine, "rtc.client_role", 2),
      dualStreamMode(engine, "rtc.dual_stream_mode", base::kParameterPlain, false),
      enableUserinfoHidden(engine, "rtc.enable_userinfo_hidden", base::kParameterPlain, true),
      encryptionMasterKey(engine, "rtc.encryption.master_key", base::kParameterPlain, ""),
      encryptionMode(engine, "rtc.encryption.mode", "aes-128-gcm"),
      minPlayoutDelay(engine, "rtc.min_playout_delay", -1),
      forceUnifiedCommunicationMode(engine, "rtc.force_unified_communication_mode",
                                    base::kParameterPlain, false),
      applyDefaultConfig(engine, "rtc.apply_default_config", base::kParameterPlain, true),
      cacheConfig(engine, "rtc.cache_config", base::kParameterPlain, true),
      dualSignalingMode(engine, "rtc.dual_signaling_mode", base::kParameterPlain, 3),
      liveDualLbsMode(engine, "rtc.live_dual_lbs_mode", base::kParameterPlain, 3),
      extensionList(engine, "rtc.extension_list"),
      enableApiTracer(engine, "rtc.enable_api_tracer", true),
      recordingConfig(engine, "rtc.recording.config", base::kParameterPlain, -1),
      audioFec(engine, "rtc.audio_fec", IntPair{0, 0}),
      capabilities(engine, "rtc.capabilities", base::kParameterPlain, emptyObject()),
      debugEnable(engine, "rtc.debug.enable", true),
      debugCommand(engine, "rtc.debug.command", emptyObject()),
      uploadLogRequest(engine, "rtc.upload_log_request", ""),
      joinToFirstDecodedTimeout(engine, "rtc.join_to_first_decoded_timeout", base::kParameterPlain,
                                8000),
      firstFrameDecodedTimeout(engine, "rtc.first_frame_decoded_timeout", base::kParameterPlain,
                               5000) {}

CallParameters::Requests::Requests(base::ParameterEngine* engine)
    : joinPublisherRequest(engine, "rtc.req.join_publisher"),
      joinPublisherResponse(engine, "rtc.res.join_publisher"),
      removePublisherRequest(engine, "rtc.req.remove_publisher") {}

CallParameters::CallParameters(base::ParameterEngine* engine)
    : audio(engine), video(engine), network(engine), misc(engine), requests(engine) {
  // Set after registration, so that a pending value equal to the default is
  // still taken (and leaves the pending values).
  for (ObservedBoolParameter* item :
       {&audio.enabled, &audio.paused, &audio.apmDump, &audio.aecEnable, &audio.agcEnable,
        &audio.ansEnable, &audio.mdEnable}) {
    item->setRejectUnchanged(true);
  }
}

}  // namespace rtc
}  // namespace qovix
