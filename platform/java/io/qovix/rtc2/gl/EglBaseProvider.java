package io.qovix.rtc2.gl;

import io.qovix.base.internal.video.EglBase;

/** Stand-in of the process's EGL base provider: a holder of the shared context. */
public class EglBaseProvider {
  private static final EglBaseProvider INSTANCE = new EglBaseProvider();
  public static int instanceCalls;

  public Object eglContext;
  /** The context handed to native code; null when the provider has none. */
  public EglBase.Context localContext;

  public static synchronized EglBaseProvider instance() {
    instanceCalls++;
    return INSTANCE;
  }

  public EglBase.Context getLocalEglBaseContext() {
    return localContext;
  }
}
