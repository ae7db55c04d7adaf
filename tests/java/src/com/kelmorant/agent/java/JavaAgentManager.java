package com.kelmorant.agent.java;

import com.kelmorant.agent.standin.NativeLibrary;

/** Stand-in for the entry of the start-up without the VM profiling interface. */
public final class JavaAgentManager {
    static {
        NativeLibrary.load();
    }

    private JavaAgentManager() {}

    /** Starts the agent with its options; the four objects serve as heap, class, thread and dead-threads monitors. */
    public static native void init0(String options, Object[] monitors);
    public static native int getPid();
}
