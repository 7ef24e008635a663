package io.qovix.base.internal.video;

/** A decoder that falls back from a primary decoder to a software one, done natively. */
public class VideoDecoderFallback {
  public final long nativeDecoder;

  public VideoDecoderFallback(VideoDecoder fallback, VideoDecoder primary) {
    nativeDecoder = nativeCreateDecoder(fallback, primary);
  }

  static native long nativeCreateDecoder(VideoDecoder fallback, VideoDecoder primary);
}
