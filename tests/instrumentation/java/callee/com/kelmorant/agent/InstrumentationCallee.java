package com.kelmorant.agent;

/**
 * A callee that does nothing, with the methods rewritten code calls: the
 * rewritten programs run as the originals do, and the VM verifies them
 * without the agent.
 */
public final class InstrumentationCallee {
    private InstrumentationCallee() {}

    public static void __kelmorant_enterConstructor(short low, short high, short line) {}

    public static void __kelmorant_enterMethod(short low, short high, short line) {}

    public static void __kelmorant_vedrask_enterMethod(short low, short high, short line) {}

    public static void __kelmorant_exitMethod(short low, short high) {}

    public static void __kelmorant_vedrask_exitMethod(short low, short high) {}

    public static void __kelmorant_filter_enterMethod(short low, short high, short line) {}

    public static void __kelmorant_filter_exitMethod(short low, short high) {}

    public static void __kelmorant_linenumber_hint(short line) {}

    public static void __kelmorant_exceptionHandlerMethod(short low, short high) {}

    public static void __kelmorant_enterSleep() {}

    public static void __kelmorant_exitSleep() {}

    public static void __kelmorant_netIOMethod(short flag, short unused) {}
}
