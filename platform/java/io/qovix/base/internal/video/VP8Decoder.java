package io.qovix.base.internal.video;

/** The native software codec's entry: the address of a new native decoder, or 0. */
public class VP8Decoder {
  public static long createNative() {
    return nativeCreateDecoder();
  }

  static native long nativeCreateDecoder();
}
