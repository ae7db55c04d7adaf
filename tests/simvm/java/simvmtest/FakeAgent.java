package simvmtest;

/** Plays the agent class of the Java half in the simulated VM's own tests. */
public final class FakeAgent {
  private FakeAgent() {}

  public static native void enterCommunication(Object communication, int port);
}
