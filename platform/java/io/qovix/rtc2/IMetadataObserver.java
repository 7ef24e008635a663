package io.qovix.rtc2;

/** The application's observer of per-frame metadata. */
public interface IMetadataObserver {
  int getMaxMetadataSize();

  byte[] onReadyToSendMetadata(long timeStampMs);

  void onMetadataReceived(byte[] buffer, int uid, long timeStampMs);
}
