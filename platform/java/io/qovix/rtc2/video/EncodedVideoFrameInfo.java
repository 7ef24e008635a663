package io.qovix.rtc2.video;

/** What travels with an encoded video frame. */
public class EncodedVideoFrameInfo {
  public int codecType;
  public int width;
  public int height;
  public int framesPerSecond;
  public int frameType;
  public int rotation;
  public int trackId;
  public long renderTimeMs;
  public long internalSendTs;
  public int uid;

  public EncodedVideoFrameInfo() {}

  public EncodedVideoFrameInfo(int codecType, int width, int height, int framesPerSecond,
      int frameType, int rotation, int trackId, long renderTimeMs, long internalSendTs, int uid) {
    this.codecType = codecType;
    this.width = width;
    this.height = height;
    this.framesPerSecond = framesPerSecond;
    this.frameType = frameType;
    this.rotation = rotation;
    this.trackId = trackId;
    this.renderTimeMs = renderTimeMs;
    this.internalSendTs = internalSendTs;
    this.uid = uid;
  }

  public int getCodecType() { return codecType; }
  public int getWidth() { return width; }
  public int getHeight() { return height; }
  public int getFramesPerSecond() { return framesPerSecond; }
  public int getFrameType() { return frameType; }
  public int getRotation() { return rotation; }
  public int getTrackId() { return trackId; }
  public long getRenderTimeMs() { return renderTimeMs; }
  public long getInternalSendTs() { return internalSendTs; }
  public int getUid() { return uid; }

  @Override
  public String toString() {
    return codecType + " " + width + "x" + height + " " + framesPerSecond + " " + frameType + " "
        + rotation + " " + trackId + " " + renderTimeMs + " " + internalSendTs + " " + uid;
  }
}
