package io.qovix.rtc2.gl;

/** Stand-in of the process's EGL base provider: for now a context holder. */
public class EglBaseProvider {
  private static final EglBaseProvider INSTANCE = new EglBaseProvider();
  public static int instanceCalls;

  public Object eglContext;

  public static synchronized EglBaseProvider instance() {
    instanceCalls++;
    return INSTANCE;
  }
}
