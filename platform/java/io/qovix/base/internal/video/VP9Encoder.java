package io.qovix.base.internal.video;

/** The native software codec's entry: the address of a new native encoder, or 0. */
public class VP9Encoder {
  public static long createNative() {
    return nativeCreateEncoder();
  }

  public static boolean isSupported() {
    return nativeIsSupported();
  }

  static native boolean nativeIsSupported();

  static native long nativeCreateEncoder();
}
