package io.qovix.rtc2;

/** Stand-in of a connection: the join natives tell it its id. */
public class RtcConnection {
  public int id = -1;
  public int setIdCalls;
  public boolean failSetId;

  public RtcConnection() {}

  public RtcConnection(int id) {
    this.id = id;
  }

  public void setId(int id) {
    setIdCalls++;
    if (failSetId) {
      throw new IllegalStateException("setId failed on purpose");
    }
    this.id = id;
  }
}
