package io.qovix.base.internal.video;

import io.qovix.testing.StandInVideoDecoder;
import java.util.ArrayList;
import java.util.List;

/** Stand-in of the default decoder factory: plain-Java decoders for VP8, VP9 and H264. */
public class DefaultVideoDecoderFactory implements VideoDecoderFactory {
  /** Every createDecoder call as "name/hardware", for checks. */
  public static final List<String> requests = new ArrayList<>();

  public DefaultVideoDecoderFactory(EglBase.Context eglContext) {}

  @Override
  public VideoDecoder createDecoder(VideoCodecInfo info, boolean hardware) {
    synchronized (requests) {
      requests.add(info.getName() + "/" + hardware);
    }
    String name = info.getName();
    if (name.equals("VP8") || name.equals("VP9") || name.equals("H264")) {
      return new StandInVideoDecoder(name);
    }
    return null;
  }

  @Override
  public VideoCodecInfo[] getSupportedCodecs() {
    return new VideoCodecInfo[] {
        new VideoCodecInfo("VP8", new java.util.HashMap<>()),
        new VideoCodecInfo("H264", new java.util.HashMap<>()),
    };
  }
}
