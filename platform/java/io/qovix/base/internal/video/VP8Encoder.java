package io.qovix.base.internal.video;

/** The native software codec's entry: the address of a new native encoder, or 0. */
public class VP8Encoder {
  public static long createNative() {
    return nativeCreateEncoder();
  }

  static native long nativeCreateEncoder();
}
