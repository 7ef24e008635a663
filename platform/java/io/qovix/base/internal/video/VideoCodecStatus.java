package io.qovix.base.internal.video;

/** Result codes of the Java codecs, by the engine's numbers. */
public enum VideoCodecStatus {
  REQUEST_SLI(2),
  NO_OUTPUT(1),
  OK(0),
  ERROR(-1),
  LEVEL_EXCEEDED(-2),
  MEMORY(-3),
  ERR_PARAMETER(-4),
  ERR_SIZE(-5),
  TIMEOUT(-6),
  UNINITIALIZED(-7),
  ERR_REQUEST_SLI(-12),
  FALLBACK_SOFTWARE(-13);

  private final int number;

  VideoCodecStatus(int number) {
    this.number = number;
  }

  public int getNumber() {
    return number;
  }
}
