package io.qovix.testing;

import io.qovix.base.internal.video.EglBase;

/** An EGL context handle without EGL, for checks of who gets which context. */
public class StandInEglContext implements EglBase.Context {
  private final long handle;

  private StandInEglContext(long handle) {
    this.handle = handle;
  }

  public static EglBase.Context create(long handle) {
    return new StandInEglContext(handle);
  }

  @Override
  public long getNativeEglContext() {
    return handle;
  }
}
