package io.qovix.rtc2.internal;

import android.content.Context;
import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in of the SDK's Java audio-routing controller: it records the calls
 * the native audio session store makes ("event:10:3", "start", "stop",
 * "init", "dispose"). Tests read {@link #calls} and may set
 * {@link #nextError} to make the next call raise it, or
 * {@link #nextConstructionError} to make the next construction raise it.
 * {@link #reportRouting} and {@link #reportError} push a route report to the
 * native side as the platform's route listener does.
 */
public class AudioRoutingController {
  public final Context context;
  private long nativeHandle;
  // The answers of initialize() and queryCurrentAudioRouting().
  public static volatile int initializeAnswer = 0;
  public static volatile int currentRouting = 1;
  public final List<String> calls = new ArrayList<>();
  public RuntimeException nextError;
  public static RuntimeException nextConstructionError;

  public AudioRoutingController(Context context, long nativeHandle) {
    RuntimeException error = nextConstructionError;
    nextConstructionError = null;
    if (error != null) {
      throw error;
    }
    this.context = context;
    this.nativeHandle = nativeHandle;
  }

  public synchronized int initialize() {
    record("init");
    return initializeAnswer;
  }

  public synchronized int queryCurrentAudioRouting() {
    record("query");
    return currentRouting;
  }

  public synchronized long getNativeHandle() {
    return nativeHandle;
  }

  public synchronized void dispose() {
    nativeHandle = 0;
    record("dispose");
  }

  public void reportRouting(int routing) {
    nativeAudioRoutingChanged(routing);
  }

  public void reportError(int errCode) {
    nativeAudioRoutingError(errCode);
  }

  private native void nativeAudioRoutingChanged(int routing);

  private native void nativeAudioRoutingError(int errCode);

  public synchronized void sendEvent(int event, int value) {
    record("event:" + event + ":" + value);
  }

  public synchronized void startMonitoring() {
    record("start");
  }

  public synchronized void stopMonitoring() {
    record("stop");
  }

  private void record(String call) {
    RuntimeException error = nextError;
    nextError = null;
    if (error != null) {
      throw error;
    }
    calls.add(call);
  }
}
