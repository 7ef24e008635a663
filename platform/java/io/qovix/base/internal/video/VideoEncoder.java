package io.qovix.base.internal.video;

import io.qovix.base.VideoFrame;

/** An encoder of the Java layer. */
public interface VideoEncoder {
  /** Settings given to initEncode. */
  public class Settings {
    public final int numberOfCores;
    public final int width;
    public final int height;
    public final int startBitrate;
    public final int maxFramerate;
    public final int numberOfSimulcastStreams;
    public final boolean automaticResizeOn;
    public final int keyFrameInterval;

    public Settings(int numberOfCores, int width, int height, int startBitrate, int maxFramerate,
        int numberOfSimulcastStreams, boolean automaticResizeOn, int keyFrameInterval) {
      this.numberOfCores = numberOfCores;
      this.width = width;
      this.height = height;
      this.startBitrate = startBitrate;
      this.maxFramerate = maxFramerate;
      this.numberOfSimulcastStreams = numberOfSimulcastStreams;
      this.automaticResizeOn = automaticResizeOn;
      this.keyFrameInterval = keyFrameInterval;
    }
  }

  /** The frame types asked for one encode call. */
  public class EncodeInfo {
    public final EncodedImage.FrameType[] frameTypes;

    public EncodeInfo(EncodedImage.FrameType[] frameTypes) {
      this.frameTypes = frameTypes;
    }
  }

  /** Bitrates in bits per second by [spatial][temporal] layer. */
  public class BitrateAllocation {
    public final int[][] bitratesBbs;

    public BitrateAllocation(int[][] bitratesBbs) {
      this.bitratesBbs = bitratesBbs;
    }
  }

  /** Quality scaling: on or off, with optional QP thresholds. */
  public class ScalingSettings {
    public final boolean on;
    public final Integer low;
    public final Integer high;

    public ScalingSettings(boolean on, Integer low, Integer high) {
      this.on = on;
      this.low = low;
      this.high = high;
    }
  }

  /** Where encoded frames go. */
  public interface Callback {
    void onEncodedFrame(EncodedImage frame, CodecSpecificInfo info);
  }

  /** 0, or the address of a native encoder this object stands for. */
  default long createNativeVideoEncoder() {
    return 0;
  }

  default boolean isHardwareEncoder() {
    return true;
  }

  VideoCodecStatus initEncode(Settings settings, Callback encodeCallback);

  VideoCodecStatus release();

  VideoCodecStatus encode(VideoFrame frame, EncodeInfo info, CodecSpecificInfo codecInfo);

  VideoCodecStatus setChannelParameters(short packetLoss, long roundTripTimeMs);

  VideoCodecStatus setRateAllocation(BitrateAllocation allocation, int framerate);

  ScalingSettings getScalingSettings();

  String getImplementationName();
}
