package io.qovix.testing;

import io.qovix.base.SnapshotFrame;
import io.qovix.streaming.AudioStreamConfiguration;
import io.qovix.streaming.SnapshotCallback;
import java.util.Arrays;

/** Keeps the last snapshot as "size WxH [bytes]". */
public class RecordingSnapshotCallback implements SnapshotCallback {
  private String text = "";

  @Override public synchronized void onSnapshot(SnapshotFrame frame) {
    text = frame.size + " " + frame.width + "x" + frame.height + " "
        + Arrays.toString(frame.data).replace(" ", "");
  }

  public synchronized String text() { return text; }

  /** An audio configuration whose channel getter raises. */
  public static class RaisingAudioConfiguration extends AudioStreamConfiguration {
    @Override public int getNumberOfChannels() {
      throw new IllegalStateException("getter raised");
    }
  }
}
