package io.qovix.streaming;

import io.qovix.base.SnapshotFrame;

/** Answered once with the next pushed frame as RGBA. */
public interface SnapshotCallback {
  void onSnapshot(SnapshotFrame frame);
}
