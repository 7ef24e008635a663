package io.qovix.base.internal.video;

import io.qovix.testing.StandInVideoEncoder;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;

/** Stand-in of the MediaCodec encoder factory: plain-Java H264 encoders. */
public class HardwareVideoEncoderFactory implements VideoEncoderFactory {
  /** Every createEncoder call as "name/flag/hardware", for checks. */
  public static final List<String> requests = new ArrayList<>();

  public HardwareVideoEncoderFactory(
      EglBase.Context sharedContext, boolean enableIntelVp8Encoder, boolean enableH264HighProfile) {}

  @Override
  public VideoEncoder createEncoder(VideoCodecInfo info, boolean flag, boolean hardware) {
    synchronized (requests) {
      requests.add(info.getName() + "/" + flag + "/" + hardware);
    }
    if (!info.getName().equals("H264")) {
      return null;
    }
    return new StandInVideoEncoder("H264", hardware);
  }

  @Override
  public VideoCodecInfo[] getSupportedCodecs(boolean flag) {
    HashMap<String, String> params = new HashMap<>();
    params.put("profile-level-id", "42e01f");
    params.put("packetization-mode", "1");
    return new VideoCodecInfo[] {new VideoCodecInfo("H264", params)};
  }
}
