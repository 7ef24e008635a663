package io.qovix.base.internal;

/** The network records that the Java monitor reports to native code. */
public class NetworkMonitorAutoDetect {
  public enum ConnectionType {
    CONNECTION_UNKNOWN,
    CONNECTION_ETHERNET,
    CONNECTION_WIFI,
    CONNECTION_4G,
    CONNECTION_3G,
    CONNECTION_2G,
    CONNECTION_UNKNOWN_CELLULAR,
    CONNECTION_BLUETOOTH,
    CONNECTION_VPN,
    CONNECTION_NONE
  }

  public static class IPAddress {
    public final byte[] address;

    public IPAddress(byte[] address) {
      this.address = address;
    }

    byte[] getAddress() {
      return address;
    }
  }

  public static class NetworkInformation {
    public final String name;
    public final ConnectionType type;
    public final ConnectionType underlyingTypeForVpn;
    public final long handle;
    public final IPAddress[] ipAddresses;

    public NetworkInformation(String name, ConnectionType type,
        ConnectionType underlyingTypeForVpn, long handle, IPAddress[] addresses) {
      this.name = name;
      this.type = type;
      this.underlyingTypeForVpn = underlyingTypeForVpn;
      this.handle = handle;
      this.ipAddresses = addresses;
    }

    String getName() {
      return name;
    }

    long getHandle() {
      return handle;
    }

    ConnectionType getConnectionType() {
      return type;
    }

    ConnectionType getUnderlyingConnectionTypeForVpn() {
      return underlyingTypeForVpn;
    }

    IPAddress[] getIpAddresses() {
      return ipAddresses;
    }
  }
}
