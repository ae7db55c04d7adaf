package com.kelmorant.agent.probe;

/**
 * Stand-in for the collector object that the Java half hands to the agent with
 * the communication thread and gets back unchanged in probe calls.
 */
public final class JavaCollector {
    private final String name;

    public JavaCollector() {
        this("collector");
    }

    public JavaCollector(String name) {
        this.name = name;
    }

    @Override
    public String toString() {
        return name;
    }
}
