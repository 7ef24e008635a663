package io.qovix.rtc2.internal;

import android.content.Context;
import java.util.List;

/**
 * Stand-in of the SDK's Java utility class: the context facts the native
 * side reads at start-up and the network state it pulls before a join. Tests
 * set the answers ({@link #nextInfo}, {@link #nextNetworkInfo}, null for
 * none) or an exception to raise ({@link #nextError},
 * {@link #nextNetworkError}).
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

  /** The network state of the device. */
  public static class MediaNetworkInfo {
    public String localIp4;
    public String gatewayIp4;
    public String localIp6;
    public String gatewayIp6;
    public List<String> dnsList;
    public int networkType;
    public int networkSubtype;
    public int signalLevel;
    public int rssi;
    public int asu;
    public String ssid;
    public String bssid;

    public String getLocalIp4() {
      return localIp4;
    }

    public String getGatewayIp4() {
      return gatewayIp4;
    }

    public String getLocalIp6() {
      return localIp6;
    }

    public String getGatewayIp6() {
      return gatewayIp6;
    }

    public List<String> getDnsList() {
      return dnsList;
    }

    public int getNetworkType() {
      return networkType;
    }

    public int getNetworkSubtype() {
      return networkSubtype;
    }

    public int getSignalLevel() {
      return signalLevel;
    }

    public int getRssi() {
      return rssi;
    }

    public int getAsu() {
      return asu;
    }

    public String getSsid() {
      return ssid;
    }

    public String getBssid() {
      return bssid;
    }
  }

  public static volatile MediaNetworkInfo nextNetworkInfo;
  public static volatile RuntimeException nextNetworkError;

  public MediaNetworkInfo getNetworkInfo() {
    RuntimeException error = nextNetworkError;
    if (error != null) {
      throw error;
    }
    return nextNetworkInfo;
  }
}
