package io.qovix.base.internal.video;

/** Stand-in of the EGL base: only its context handle crosses to native code. */
public interface EglBase {
  /** An EGL context shared between capture, codecs and renderers. */
  public interface Context {
    long getNativeEglContext();
  }
}
