package io.qovix.rtc2;

/** Stand-in of a user's uid and account as the user-info natives answer them. */
public class UserInfo {
  public final int uid;
  public final String userAccount;

  public UserInfo(int uid, String userAccount) {
    this.uid = uid;
    this.userAccount = userAccount;
  }
}
