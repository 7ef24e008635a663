package io.qovix.base.internal.video;

/** An encoder that falls back from a primary encoder to a software one, done natively. */
public class VideoEncoderFallback {
  public final long nativeEncoder;

  public VideoEncoderFallback(VideoEncoder fallback, VideoEncoder primary) {
    nativeEncoder = nativeCreateEncoder(fallback, primary);
  }

  static native long nativeCreateEncoder(VideoEncoder fallback, VideoEncoder primary);
}
