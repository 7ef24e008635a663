package io.qovix.base.internal;

/** Gives native threads the loader that knows the application's classes. */
class WebRtcClassLoader {
  static Object getClassLoader() {
    Object loader = WebRtcClassLoader.class.getClassLoader();
    if (loader == null) {
      throw new RuntimeException("Failed to get WebRTC class loader.");
    }
    return loader;
  }
}
