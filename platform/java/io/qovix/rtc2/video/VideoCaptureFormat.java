package io.qovix.rtc2.video;

/** One capture format of a camera: size, Android pixel format and frame rate. */
public class VideoCaptureFormat {
  public final int width;
  public final int height;
  public final int pixelFormat;
  public final int framerate;

  public VideoCaptureFormat(int width, int height, int pixelFormat, int framerate) {
    this.width = width;
    this.height = height;
    this.pixelFormat = pixelFormat;
    this.framerate = framerate;
  }
}
