package io.qovix.streaming;

/** The application's handler of the kit's events, called on the kit's callback thread. */
public interface StreamingEventHandler {
  void onStartStreamingSuccess();
  void onStartStreamingFailure(int error, String message);
  void onMediaStreamingError(int error, String message);
  /** 0 disconnected, 1 connected, 2 reconnecting, 3 failed. */
  void onStreamingConnectionStateChanged(int state);
}
