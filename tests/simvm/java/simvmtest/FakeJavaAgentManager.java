package simvmtest;

/** Plays the Java half's agent manager in the simulated VM's own tests. */
public final class FakeJavaAgentManager {
  private FakeJavaAgentManager() {}

  public static native void init0(String options, Object[] locks);
}
