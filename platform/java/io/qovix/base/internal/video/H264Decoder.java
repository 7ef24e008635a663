package io.qovix.base.internal.video;

/** The native software codec's entry: the address of a new native decoder, or 0. */
public class H264Decoder {
  public static long createNative() {
    return nativeCreateDecoder();
  }

  public static boolean isSupported() {
    return nativeIsSupported();
  }

  static native boolean nativeIsSupported();

  static native long nativeCreateDecoder();
}
