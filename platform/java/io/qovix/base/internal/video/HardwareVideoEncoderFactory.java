package io.qovix.base.internal.video;

import io.qovix.testing.StandInVideoEncoder;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;

/**
 * Stand-in of the MediaCodec encoder factory: H264 asked for in hardware is the native MediaCodec
 * encoder over the MediaCodecVideoEncoder stand-in (in surface mode when the factory was given an
 * EGL context); H264 in software is a plain-Java encoder.
 */
public class HardwareVideoEncoderFactory implements VideoEncoderFactory {
  /** Every createEncoder call as "name/flag/hardware", for checks. */
  public static final List<String> requests = new ArrayList<>();
  /** The shared context the last factory was made with. */
  public static volatile EglBase.Context lastSharedContext;
  public static volatile int instances;

  private final EglBase.Context sharedContext;

  public HardwareVideoEncoderFactory(
      EglBase.Context sharedContext, boolean enableIntelVp8Encoder, boolean enableH264HighProfile) {
    this.sharedContext = sharedContext;
    lastSharedContext = sharedContext;
    instances++;
  }

  @Override
  public VideoEncoder createEncoder(VideoCodecInfo info, boolean flag, boolean hardware) {
    synchronized (requests) {
      requests.add(info.getName() + "/" + flag + "/" + hardware);
    }
    if (!info.getName().equals("H264")) {
      return null;
    }
    StandInVideoEncoder encoder = new StandInVideoEncoder("H264", hardware);
    if (hardware) {
      // The Java object stands for the native MediaCodec encoder, which
      // the native side then drives itself.
      encoder.nativeEncoder =
          MediaCodecVideoEncoder.createNativeEncoder(info, sharedContext != null);
    }
    return encoder;
  }

  @Override
  public VideoCodecInfo[] getSupportedCodecs(boolean flag) {
    HashMap<String, String> params = new HashMap<>();
    params.put("profile-level-id", "42e01f");
    params.put("packetization-mode", "1");
    return new VideoCodecInfo[] {new VideoCodecInfo("H264", params)};
  }
}
