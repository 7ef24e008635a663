package io.qovix.base.internal.video;

import io.qovix.base.VideoFrame;

/** A decoder of the Java layer. */
public interface VideoDecoder {
  /** Settings given to initDecode. */
  public class Settings {
    public final int numberOfCores;
    public final int width;
    public final int height;

    public Settings(int numberOfCores, int width, int height) {
      this.numberOfCores = numberOfCores;
      this.width = width;
      this.height = height;
    }
  }

  /** Per-call decode hints (the native side passes none). */
  public class DecodeInfo {}

  /** Where decoded pictures go. */
  public interface Callback {
    void onDecodedFrame(VideoFrame frame, Integer decodeTimeMs, Integer qp, CodecSpecificInfo info);
  }

  /** 0, or the address of a native decoder this object stands for. */
  default long createNativeVideoDecoder() {
    return 0;
  }

  VideoCodecStatus initDecode(Settings settings, Callback decodeCallback);

  VideoCodecStatus release();

  VideoCodecStatus decode(EncodedImage frame, DecodeInfo info, CodecSpecificInfo codecInfo);

  boolean getPrefersLateDecoding();

  String getImplementationName();
}
