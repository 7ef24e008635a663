package io.qovix.rtc2;

import android.content.Context;

/**
 * Stand-in of the engine configuration the creation native reads through its
 * getters. Setting {@link #failingGetter} to a getter's name makes that
 * getter raise an IllegalStateException.
 */
public class RtcEngineConfig {
  public Context context;
  public String appId;
  public int channelProfile;
  public int audioScenario;
  public int areaCode;
  /**
   * A private deployment's own TLS roots (PEM), trusted beside the built-in
   * ones, and the host name its servers' certificates carry; null for the
   * built-in trust only.
   */
  public String tlsRootCertificates;
  public String tlsServerName;
  public String failingGetter;

  private void maybeFail(String getter) {
    if (getter.equals(failingGetter)) {
      throw new IllegalStateException(getter + " failed on purpose");
    }
  }

  public Context getContext() {
    maybeFail("getContext");
    return context;
  }

  public String getAppId() {
    maybeFail("getAppId");
    return appId;
  }

  public int getChannelProfile() {
    maybeFail("getChannelProfile");
    return channelProfile;
  }

  public int getAudioScenario() {
    maybeFail("getAudioScenario");
    return audioScenario;
  }

  public int getAreaCode() {
    maybeFail("getAreaCode");
    return areaCode;
  }

  public String getTlsRootCertificates() {
    maybeFail("getTlsRootCertificates");
    return tlsRootCertificates;
  }

  public String getTlsServerName() {
    maybeFail("getTlsServerName");
    return tlsServerName;
  }
}
