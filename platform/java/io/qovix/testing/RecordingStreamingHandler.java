package io.qovix.testing;

import io.qovix.streaming.StreamingEventHandler;
import java.util.ArrayList;
import java.util.List;

/**
 * A streaming handler that keeps every call as text ("state 1", "success", "failure 6 text")
 * and lets a test wait for one. A message containing "throw" makes the call raise.
 */
public class RecordingStreamingHandler implements StreamingEventHandler {
  private final List<String> calls = new ArrayList<>();

  private synchronized void add(String call) {
    calls.add(call);
    notifyAll();
  }

  @Override public void onStartStreamingSuccess() { add("success"); }

  @Override public void onStartStreamingFailure(int error, String message) {
    add("failure " + error + " " + message);
    if (message.contains("throw")) throw new IllegalStateException("handler raised");
  }

  @Override public void onMediaStreamingError(int error, String message) {
    add("error " + error + " " + message);
  }

  @Override public void onStreamingConnectionStateChanged(int state) { add("state " + state); }

  /** Waits up to timeoutMs for a call equal to `call`. */
  public synchronized boolean await(String call, long timeoutMs) throws InterruptedException {
    long deadline = System.currentTimeMillis() + timeoutMs;
    while (!calls.contains(call)) {
      long left = deadline - System.currentTimeMillis();
      if (left <= 0) return false;
      wait(left);
    }
    return true;
  }

  public synchronized String calls() { return String.join("\n", calls); }
}
