package io.qovix.rtc2.video;

import android.graphics.Rect;

/** Stand-in of a camera: scripted controls, and focus and face reports on demand. */
public class VideoCaptureCamera extends VideoCapture {
  public boolean zoomSupported = true;
  public float maxZoom = 4.0f;
  public float zoom = 1.0f;
  public boolean focusSupported = true;
  public float focusX = -1.0f;
  public float focusY = -1.0f;
  public boolean autoFaceFocusSupported;
  public boolean autoFaceFocus;
  public boolean faceDetection;

  VideoCaptureCamera(long nativeModule, VideoCaptureFormat[] formats, boolean texture) {
    super(nativeModule, formats, texture);
  }

  public boolean isZoomSupported() {
    maybeThrow();
    return zoomSupported;
  }

  public int setZoom(float value) {
    maybeThrow();
    if (!zoomSupported || value < 1.0f || value > maxZoom) {
      return -1;
    }
    zoom = value;
    return 0;
  }

  public float getMaxZoom() {
    maybeThrow();
    return maxZoom;
  }

  public boolean isFocusSupported() {
    maybeThrow();
    return focusSupported;
  }

  public int setFocus(float x, float y) {
    maybeThrow();
    if (!focusSupported) {
      return -1;
    }
    focusX = x;
    focusY = y;
    return 0;
  }

  public boolean isAutoFaceFocusSupported() {
    maybeThrow();
    return autoFaceFocusSupported;
  }

  public int setAutoFaceFocus(boolean enable) {
    maybeThrow();
    if (!autoFaceFocusSupported) {
      return -1;
    }
    autoFaceFocus = enable;
    return 0;
  }

  public int setFaceDetection(boolean enable) {
    maybeThrow();
    faceDetection = enable;
    return 0;
  }

  public void reportFocusArea(int a, int b, int c, int d) {
    nativeNotifyCameraFocusAreaChanged(nativeModule, a, b, c, d);
  }

  /** The count is passed as given, so tests can claim more faces than the array holds. */
  public void reportFaces(int imageWidth, int imageHeight, Rect[] faces, long count) {
    nativeNotifyFaceDetection(nativeModule, imageWidth, imageHeight, faces, count);
  }

  static native void nativeNotifyCameraFocusAreaChanged(
      long nativeModule, int a, int b, int c, int d);
  static native void nativeNotifyFaceDetection(
      long nativeModule, int imageWidth, int imageHeight, Rect[] faces, long count);
}
