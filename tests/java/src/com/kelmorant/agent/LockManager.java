package com.kelmorant.agent;

import com.kelmorant.agent.standin.CallLog;
import com.kelmorant.agent.standin.NativeLibrary;

/** Stand-in for the receiver of redirected sleeps and of park hooks. */
public final class LockManager {
    static {
        NativeLibrary.load();
    }

    private LockManager() {}

    public static native void registerContendedEnter(Object monitor, Object owner);
    public static native void registerContendedEntered(Object monitor);
    public static native void handleSleep(boolean entering);
    public static native void registerWait(Object monitor);
    public static native void registerWaited(Object monitor);

    /** Takes the place of Thread.sleep(long) in rewritten classes, so it really sleeps. */
    public static void __kelmorant_sleep(long milliseconds) throws InterruptedException {
        CallLog.record("LockManager.__kelmorant_sleep", milliseconds);
        Thread.sleep(milliseconds);
    }

    public static void __kelmorant_parkEnter(Object blocker) {
        CallLog.record("LockManager.__kelmorant_parkEnter", blocker);
    }

    public static void __kelmorant_parkExit(Object blocker) {
        CallLog.record("LockManager.__kelmorant_parkExit", blocker);
    }
}
