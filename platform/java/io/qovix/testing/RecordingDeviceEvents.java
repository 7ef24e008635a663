package io.qovix.testing;

import io.qovix.streaming.VideoDeviceEventHandler;
import java.util.ArrayList;
import java.util.List;

/** Keeps each camera failure as text; error 99 makes the call raise after it is kept. */
public class RecordingDeviceEvents implements VideoDeviceEventHandler {
  private final List<String> errors = new ArrayList<>();

  @Override public synchronized void onVideoDeviceError(int error) {
    errors.add(Integer.toString(error));
    if (error == 99) throw new IllegalStateException("device handler raised");
  }

  public synchronized String errors() { return String.join(",", errors); }
}
