package com.kelmorant.agent;

import com.kelmorant.agent.standin.Answers;
import com.kelmorant.agent.standin.CallLog;
import com.kelmorant.agent.standin.NativeLibrary;
import java.util.concurrent.atomic.AtomicLong;

/** Stand-in for the callee of allocation and class-loader hooks. */
public final class InstrumentationCalleeSimple {
    static {
        NativeLibrary.load();
    }

    // Every constructed object can pass through registerAllocation, so it only counts:
    // recording would allocate and come back here.
    private static final AtomicLong allocations = new AtomicLong();

    private InstrumentationCalleeSimple() {}

    public static native void registerAllocation0(Object object);

    /** Called from the rewritten constructor of java.lang.Object. */
    public static void registerAllocation(Object object) {
        allocations.incrementAndGet();
        if (Answers.forwardToNatives()) {
            registerAllocation0(object);
        }
    }

    public static long allocationCount() {
        return allocations.get();
    }

    public static void registerArrayAllocation(Object array, int dimensions) {
        CallLog.record("InstrumentationCalleeSimple.registerArrayAllocation", array, dimensions);
    }

    /** Whether the class should come from the system class loader (default false). */
    public static boolean __kelmorant_useSystemClassLoader(Object loader, String name) {
        CallLog.record("InstrumentationCalleeSimple.__kelmorant_useSystemClassLoader", loader, name);
        return Answers.bool("InstrumentationCalleeSimple.__kelmorant_useSystemClassLoader", false);
    }

    public static Class<?> __kelmorant_loadClass(String name) throws ClassNotFoundException {
        CallLog.record("InstrumentationCalleeSimple.__kelmorant_loadClass", name);
        return Class.forName(name, false, ClassLoader.getSystemClassLoader());
    }

    public static void resetState() {
        allocations.set(0);
    }
}
