package io.qovix.rtc2.video;

/** What the application asks of screen capture. */
public class ScreenCaptureParameters {
  public int width = 1280;
  public int height = 720;
  public int frameRate = 15;
  public int bitrate;
  /** Set to make the getter of that name raise. */
  public String failingGetter;

  private int value(String name, int v) {
    if (name.equals(failingGetter)) {
      throw new IllegalStateException(name + " failed on purpose");
    }
    return v;
  }

  public int getWidth() { return value("getWidth", width); }
  public int getHeight() { return value("getHeight", height); }
  public int getFrameRate() { return value("getFrameRate", frameRate); }
  public int getBitrate() { return value("getBitrate", bitrate); }
}
