package io.qovix.rtc2.internal;

import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in of the Java engine: it records the events the natives hand up
 * ("onEvent:13013:10" or "onEventEx:room:7:13013:10", "null" for a null
 * array) and keeps their bytes. Setting {@link #throwOnEvent} makes every
 * upcall raise after it is recorded.
 */
public class RtcEngineImpl {
  /** What the creation native answers: a result code and the native handle. */
  public static class InitResult {
    public final int result;
    public final long handle;

    public InitResult(int result, long handle) {
      this.result = result;
      this.handle = handle;
    }
  }

  public final List<String> events = new ArrayList<>();
  public final List<byte[]> records = new ArrayList<>();
  public volatile boolean throwOnEvent;
  public long eventCount;

  public synchronized void onEvent(int id, byte[] record) {
    eventCount++;
    if (events.size() < 1000) {
      events.add("onEvent:" + id + ":" + (record == null ? "null" : record.length));
      records.add(record);
    }
    if (throwOnEvent) {
      throw new IllegalStateException("onEvent failed on purpose");
    }
  }

  public synchronized void onEventEx(String channelId, int connectionId, int id, byte[] record) {
    eventCount++;
    events.add(
        "onEventEx:" + channelId + ":" + connectionId + ":" + id + ":"
            + (record == null ? "null" : record.length));
    records.add(record);
    if (throwOnEvent) {
      throw new IllegalStateException("onEventEx failed on purpose");
    }
  }

  public synchronized List<String> takeEvents() {
    List<String> copy = new ArrayList<>(events);
    events.clear();
    return copy;
  }

  /** The bare upcall of the event benchmark: the same work without records. */
  public void onBareEvent(int id, byte[] record) {
    eventCount++;
  }
}
