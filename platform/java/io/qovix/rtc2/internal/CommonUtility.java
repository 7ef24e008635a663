package io.qovix.rtc2.internal;

import android.content.Context;
import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in of the SDK's Java utility class: the context facts the native
 * side reads at start-up, the network state it pulls before a join, the
 * device facts (battery, simulator, Android version, speakerphone,
 * foreground, local hosts) and the reports Java pushes to the native bridge
 * ({@link #reportNetworkChange}, {@link #reportPhoneChanged}). Tests set the
 * answers ({@link #nextInfo}, {@link #nextNetworkInfo}, null for none) or an
 * exception to raise ({@link #nextError}, {@link #nextNetworkError}, or
 * {@link #failingMethod} for the named device getter).
 */
public class CommonUtility {
  private final Context context;
  private long nativeHandle;
  public volatile boolean disposed;

  public CommonUtility() {
    this(null, 0);
  }

  public CommonUtility(Context context, long nativeHandle) {
    RuntimeException error = nextConstructionError;
    nextConstructionError = null;
    if (error != null) {
      throw error;
    }
    this.context = context;
    this.nativeHandle = nativeHandle;
  }

  public static volatile RuntimeException nextConstructionError;

  public synchronized long getNativeHandle() {
    raiseIf("getNativeHandle");
    return nativeHandle;
  }

  public synchronized void dispose() {
    nativeHandle = 0;
    disposed = true;
  }

  public Context getContext() {
    return context;
  }

  // Device facts and the method whose next call raises.
  public static volatile int batteryPercent = 80;
  public static volatile boolean simulator = true;
  public static volatile int androidVersion = 30;
  public static volatile int speakerphone = 0;
  public static volatile boolean foreground = true;
  public static volatile String[] localHosts;
  public static volatile String failingMethod;

  private static void raiseIf(String method) {
    if (method.equals(failingMethod)) {
      throw new IllegalStateException(method + " failed");
    }
  }

  public int getBatteryLifePercent() {
    raiseIf("getBatteryLifePercent");
    return batteryPercent;
  }

  public static boolean isSimulator() {
    raiseIf("isSimulator");
    return simulator;
  }

  public static int getAndroidVersion() {
    raiseIf("getAndroidVersion");
    return androidVersion;
  }

  public static int isSpeakerphoneEnabled(Context context) {
    raiseIf("isSpeakerphoneEnabled");
    return context == null ? 0 : speakerphone;
  }

  public static boolean isAppInForeground(Context context) {
    raiseIf("isAppInForeground");
    return context != null && foreground;
  }

  public static String[] getLocalHostList() {
    raiseIf("getLocalHostList");
    return localHosts;
  }

  /** What the platform's network callback does: pushes the new state. */
  public void reportNetworkChange(MediaNetworkInfo info) {
    nativeNotifyNetworkChange(info);
  }

  /** What the phone-state listener does. */
  public void reportPhoneChanged(boolean enableAudio, int event, int arg) {
    nativeAudioRoutingPhoneChanged(enableAudio, event, arg);
  }

  private native void nativeNotifyNetworkChange(MediaNetworkInfo info);

  private native void nativeAudioRoutingPhoneChanged(boolean enableAudio, int event, int arg);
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
    public ArrayList<String> dnsList;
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

    public ArrayList<String> getDnsList() {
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
