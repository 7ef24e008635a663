package io.qovix.streaming;

/** Receives the camera's failures while the kit streams. */
public interface VideoDeviceEventHandler {
  void onVideoDeviceError(int error);
}
