package io.qovix.testing;

import io.qovix.base.VideoFrame;
import io.qovix.base.internal.video.VideoSink;
import java.util.ArrayList;
import java.util.List;

/** Records what each frame looked like while the sink had it; may throw once. */
public class RecordingVideoSink implements VideoSink {
  public final List<String> frames = new ArrayList<>();
  public final List<VideoFrame.Buffer> buffers = new ArrayList<>();
  public RuntimeException nextError;

  @Override
  public synchronized void onFrame(VideoFrame frame) {
    RuntimeException error = nextError;
    nextError = null;
    if (error != null) {
      throw error;
    }
    VideoFrame.Buffer buffer = frame.getBuffer();
    frames.add(buffer.getWidth() + "x" + buffer.getHeight() + " r" + frame.getRotation() + " t"
        + frame.getTimestampNs());
    buffers.add(buffer);
  }

  public synchronized int count() {
    return frames.size();
  }
}
