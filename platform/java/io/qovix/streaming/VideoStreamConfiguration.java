package io.qovix.streaming;

/** The video of the pushed stream; bitrate in kbps. */
public class VideoStreamConfiguration {
  private int width = 360;
  private int height = 640;
  private int framerate = 15;
  private int bitrate = 800;
  private int orientationMode = 2;
  private int mirrorMode = 2;
  private int videoEncodingMode = 1;

  public VideoStreamConfiguration() {}

  public VideoStreamConfiguration(int width, int height, int framerate, int bitrate,
      int orientationMode) {
    this.width = width;
    this.height = height;
    this.framerate = framerate;
    this.bitrate = bitrate;
    this.orientationMode = orientationMode;
  }

  public VideoStreamConfiguration setVideoEncodingMode(int mode) {
    videoEncodingMode = mode;
    return this;
  }

  /** 1 mirrors the pushed video; other values do not. */
  public VideoStreamConfiguration setMirrorMode(int mode) {
    mirrorMode = mode;
    return this;
  }

  public int getWidth() { return width; }
  public int getHeight() { return height; }
  public int getFramerate() { return framerate; }
  public int getBitrate() { return bitrate; }
  public int getOrientationMode() { return orientationMode; }
  public int getMirrorMode() { return mirrorMode; }
  public int getVideoEncodingMode() { return videoEncodingMode; }
}
