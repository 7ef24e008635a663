package io.qovix.rtc2.video;

import java.nio.ByteBuffer;

/** The application's receiver of encoded video images. */
public interface IVideoEncodedImageReceiver {
  boolean OnEncodedVideoImageReceived(ByteBuffer buffer, EncodedVideoFrameInfo info);
}
