package io.qovix.streaming.internal;

import io.qovix.streaming.VideoDeviceEventHandler;

/** The kit's camera controls, over the handle the kit handed out; release() ends the handle. */
public class CameraCapturerImpl {
  public static final int CAMERA_FRONT = 0;
  public static final int CAMERA_BACK = 1;

  private long handle;

  CameraCapturerImpl(long handle) { this.handle = handle; }

  public synchronized void release() {
    nativeRelease(handle);
    handle = 0;
  }
  public int setCameraSource(int source) { return nativeSetCameraSource(handle, source); }
  public int getCameraSource() { return nativeGetCameraSource(handle); }
  public boolean registerEventHandler(VideoDeviceEventHandler handler) {
    return nativeRegisterEventHandler(handle, handler);
  }
  public boolean unregisterEventHandler(VideoDeviceEventHandler handler) {
    return nativeUnregisterEventHandler(handle, handler);
  }
  public boolean isZoomSupported() { return nativeisZoomSupported(handle); }
  public int setZoom(float zoom) { return nativesetZoom(handle, zoom); }
  public float getMaxZoom() { return nativegetMaxZoom(handle); }
  public boolean isFocusSupported() { return nativeisFocusSupported(handle); }
  public boolean isAutoFaceFocusSupported() { return nativeisAutoFaceFocusSupported(handle); }
  public int setFocus(float x, float y) { return nativesetFocus(handle, x, y); }
  public int setAutoFaceFocus(boolean enable) { return nativesetAutoFaceFocus(handle, enable); }
  public int setFaceDetection(boolean enable) { return nativesetFaceDetection(handle, enable); }

  long handleForTesting() { return handle; }

  private native void nativeRelease(long handle);
  private native int nativeSetCameraSource(long handle, int source);
  private native int nativeGetCameraSource(long handle);
  private native boolean nativeRegisterEventHandler(long handle, VideoDeviceEventHandler handler);
  private native boolean nativeUnregisterEventHandler(long handle, VideoDeviceEventHandler handler);
  private native boolean nativeisZoomSupported(long handle);
  private native int nativesetZoom(long handle, float zoom);
  private native float nativegetMaxZoom(long handle);
  private native boolean nativeisFocusSupported(long handle);
  private native boolean nativeisAutoFaceFocusSupported(long handle);
  private native int nativesetFocus(long handle, float x, float y);
  private native int nativesetAutoFaceFocus(long handle, boolean enable);
  private native int nativesetFaceDetection(long handle, boolean enable);
}
