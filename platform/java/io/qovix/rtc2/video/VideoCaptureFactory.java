package io.qovix.rtc2.video;

import android.content.Intent;
import io.qovix.base.internal.video.EglBase;

/**
 * Stand-in of the camera and screen capture factory. The camera table is
 * "front" and "back" by default; tests replace it and script failures.
 */
public class VideoCaptureFactory {
  public static final int FORMAT_I420 = 35;
  public static final int FORMAT_YV12 = 842094169;
  public static final int FORMAT_NV21 = 17;
  public static final int FORMAT_YUY2 = 20;

  private static String[] names;
  private static VideoCaptureFormat[][] formats;
  /** When set, createCameraCapture answers null. */
  public static boolean failCameraCreation;
  /** When set, the next factory call throws (and the flag clears). */
  public static boolean throwOnNextCall;
  public static boolean lastTextureFlag;
  public static EglBase.Context lastEglContext;
  public static VideoCapture lastCapture;

  static {
    resetForTesting();
  }

  public static synchronized void resetForTesting() {
    names = new String[] {"front", "back"};
    VideoCaptureFormat[] all = new VideoCaptureFormat[] {
        new VideoCaptureFormat(640, 480, FORMAT_I420, 30),
        new VideoCaptureFormat(1280, 720, FORMAT_NV21, 30),
        new VideoCaptureFormat(320, 240, FORMAT_YV12, 15),
        new VideoCaptureFormat(640, 360, FORMAT_YUY2, 24),
    };
    formats = new VideoCaptureFormat[][] {all, all.clone()};
    failCameraCreation = false;
    throwOnNextCall = false;
    lastTextureFlag = false;
    lastEglContext = null;
    lastCapture = null;
    VideoCapture.liveForTesting = false;
    VideoCapture.textureFramesForTesting = false;
  }

  /** A null name stands for a camera whose name cannot be read. */
  public static synchronized void setCamerasForTesting(
      String[] cameraNames, VideoCaptureFormat[][] cameraFormats) {
    names = cameraNames;
    formats = cameraFormats;
  }

  private static void maybeThrow() {
    if (throwOnNextCall) {
      throwOnNextCall = false;
      throw new IllegalStateException("scripted factory failure");
    }
  }

  public static synchronized int getNumberOfCameras() {
    maybeThrow();
    return names.length;
  }

  public static synchronized String getDeviceName(int index) {
    maybeThrow();
    return index >= 0 && index < names.length ? names[index] : null;
  }

  public static synchronized VideoCaptureFormat[] getDeviceSupportedFormats(int index) {
    maybeThrow();
    return index >= 0 && index < formats.length ? formats[index] : null;
  }

  public static int getCaptureFormatWidth(VideoCaptureFormat format) {
    return format.width;
  }

  public static int getCaptureFormatHeight(VideoCaptureFormat format) {
    return format.height;
  }

  public static int getCaptureFormatPixelFormat(VideoCaptureFormat format) {
    return format.pixelFormat;
  }

  public static int getCaptureFormatFramerate(VideoCaptureFormat format) {
    return format.framerate;
  }

  public static synchronized VideoCaptureCamera createCameraCapture(
      int index, long nativeModule, boolean texture, EglBase.Context eglContext) {
    maybeThrow();
    lastTextureFlag = texture;
    lastEglContext = eglContext;
    if (failCameraCreation || index < 0 || index >= names.length) {
      return null;
    }
    VideoCaptureCamera camera = new VideoCaptureCamera(nativeModule, formats[index], texture);
    lastCapture = camera;
    return camera;
  }

  /** Screen capture needs the permission data; without it there is no capturer. */
  public static synchronized VideoCapture createScreenCapture(
      long nativeModule, EglBase.Context eglContext, Intent permission) {
    maybeThrow();
    lastEglContext = eglContext;
    if (permission == null) {
      return null;
    }
    VideoCapture screen = new VideoCapture(nativeModule, null, false);
    lastCapture = screen;
    return screen;
  }
}
