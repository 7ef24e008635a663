package io.qovix.base.internal;

import io.qovix.base.internal.NetworkMonitorAutoDetect.NetworkInformation;

/** Reports network changes to the native monitors registered with it. */
public class NetworkMonitor {
  private final java.util.ArrayList<Long> nativeMonitors = new java.util.ArrayList<>();

  public synchronized void addObserver(long nativeMonitor) {
    nativeMonitors.add(nativeMonitor);
  }

  public synchronized void removeObserver(long nativeMonitor) {
    nativeMonitors.remove(Long.valueOf(nativeMonitor));
  }

  private synchronized long[] monitors() {
    long[] out = new long[nativeMonitors.size()];
    for (int i = 0; i < out.length; ++i) {
      out[i] = nativeMonitors.get(i);
    }
    return out;
  }

  public void notifyConnectionTypeChanged() {
    for (long m : monitors()) {
      nativeNotifyConnectionTypeChanged(m);
    }
  }

  public void notifyNetworkConnect(NetworkInformation info) {
    for (long m : monitors()) {
      nativeNotifyOfNetworkConnect(m, info);
    }
  }

  public void notifyNetworkDisconnect(long networkHandle) {
    for (long m : monitors()) {
      nativeNotifyOfNetworkDisconnect(m, networkHandle);
    }
  }

  public void notifyActiveNetworkList(NetworkInformation[] list) {
    for (long m : monitors()) {
      nativeNotifyOfActiveNetworkList(m, list);
    }
  }

  private native void nativeNotifyConnectionTypeChanged(long nativePtr);

  private native void nativeNotifyOfNetworkConnect(long nativePtr, NetworkInformation info);

  private native void nativeNotifyOfNetworkDisconnect(long nativePtr, long networkHandle);

  private native void nativeNotifyOfActiveNetworkList(long nativePtr, NetworkInformation[] list);
}
