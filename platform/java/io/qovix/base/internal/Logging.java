package io.qovix.base.internal;

/** Java front of the media engine's log. */
public class Logging {
  public static native void nativeEnableLogToDebugOutput(int nativeSeverity);

  public static native void nativeEnableLogThreads();

  public static native void nativeEnableLogTimeStamps();

  public static native void nativeLog(int severity, String tag, String message);
}
