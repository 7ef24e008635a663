package io.qovix.rtc2.internal;

import android.content.Context;

/**
 * Stand-in of the SDK's Java utility class: the context facts the native
 * side reads at start-up. Tests set the answer ({@link #nextInfo}, null for
 * none) or an exception to raise ({@link #nextError}).
 */
public class CommonUtility {
  /** The facts of a context; a getter named in {@code failingGetter} raises. */
  public static class AndroidContextInfo {
    public String device;
    public String configDir;
    public String dataDir;
    public String pluginDir;
    public String deviceInfo;
    public String systemInfo;
    public String failingGetter;

    public AndroidContextInfo(
        String device,
        String configDir,
        String dataDir,
        String pluginDir,
        String deviceInfo,
        String systemInfo) {
      this.device = device;
      this.configDir = configDir;
      this.dataDir = dataDir;
      this.pluginDir = pluginDir;
      this.deviceInfo = deviceInfo;
      this.systemInfo = systemInfo;
    }

    private String answer(String getter, String value) {
      if (getter.equals(failingGetter)) {
        throw new IllegalStateException(getter + " failed");
      }
      return value;
    }

    public String getDevice() {
      return answer("getDevice", device);
    }

    public String getConfigDir() {
      return answer("getConfigDir", configDir);
    }

    public String getDataDir() {
      return answer("getDataDir", dataDir);
    }

    public String getPluginDir() {
      return answer("getPluginDir", pluginDir);
    }

    public String getDeviceInfo() {
      return answer("getDeviceInfo", deviceInfo);
    }

    public String getSystemInfo() {
      return answer("getSystemInfo", systemInfo);
    }
  }

  public static volatile AndroidContextInfo nextInfo;
  public static volatile RuntimeException nextError;
  // The context of the last query, read by tests.
  public static volatile Context lastContext;

  public static AndroidContextInfo getContextInfo(Context context) {
    lastContext = context;
    RuntimeException error = nextError;
    if (error != null) {
      throw error;
    }
    return nextInfo;
  }
}
