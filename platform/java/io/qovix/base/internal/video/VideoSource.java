package io.qovix.base.internal.video;

/** A native video source reached through its handle. */
public class VideoSource {
  private final long nativeSource;

  public VideoSource(long nativeSource) {
    this.nativeSource = nativeSource;
  }

  public long internalSource() {
    return nativeGetInternalSource(nativeSource);
  }

  public void adaptOutputFormat(int width, int height, int fps) {
    nativeAdaptOutputFormat(nativeSource, width, height, fps);
  }

  private static native long nativeGetInternalSource(long source);
  private static native void nativeAdaptOutputFormat(long source, int width, int height, int fps);
}
