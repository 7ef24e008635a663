package io.qovix.base.internal.voiceengine;

/** Build facts of the device (fixed values off Android). */
public final class BuildInfo {
  public static String getDeviceModel() {
    return "generic";
  }

  public static int getSdkVersion() {
    return 29;
  }
}
