package io.qovix.base.internal.video;

import java.util.Map;

/** A codec name with its format parameters. */
public class VideoCodecInfo {
  public final String name;
  public final Map<String, String> params;

  public VideoCodecInfo(String name, Map<String, String> params) {
    this.name = name;
    this.params = params;
  }

  public String getName() {
    return name;
  }

  public Map getParams() {
    return params;
  }
}
