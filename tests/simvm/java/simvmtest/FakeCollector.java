package simvmtest;

/** The communication object the host hands to FakeAgent.enterCommunication. */
public final class FakeCollector {
  public FakeCollector() {}
}
