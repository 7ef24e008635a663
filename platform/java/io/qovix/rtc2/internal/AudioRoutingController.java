package io.qovix.rtc2.internal;

import android.content.Context;
import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in of the SDK's Java audio-routing controller: it records the calls
 * the native audio session store makes ("event:10:3", "start", "stop").
 * Tests read {@link #calls} and may set {@link #nextError} to make the next
 * call raise it, or {@link #nextConstructionError} to make the next
 * construction raise it.
 */
public class AudioRoutingController {
  public final Context context;
  public final long nativeHandle;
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
