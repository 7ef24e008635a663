package io.qovix.base.internal.video;

import io.qovix.testing.StandInVideoDecoder;
import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in of the default decoder factory: H264 asked for in hardware is the native MediaCodec
 * decoder over the MediaCodecVideoDecoder stand-in; otherwise H264 and VP8 are the native software
 * decoders the codec natives make. Other codecs (VP9 in this build) have none.
 */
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
    long address = 0;
    if (name.equals("H264")) {
      address = hardware ? MediaCodecVideoDecoder.createNativeDecoder("H264")
                         : H264Decoder.createNative();
    } else if (name.equals("VP8")) {
      address = VP8Decoder.createNative();
    }
    if (address == 0) {
      return null;
    }
    // The Java object stands for the native decoder, which the native side
    // then drives itself.
    StandInVideoDecoder decoder = new StandInVideoDecoder(name);
    decoder.nativeDecoder = address;
    return decoder;
  }

  @Override
  public VideoCodecInfo[] getSupportedCodecs() {
    return new VideoCodecInfo[] {
        new VideoCodecInfo("VP8", new java.util.HashMap<>()),
        new VideoCodecInfo("H264", new java.util.HashMap<>()),
    };
  }
}
