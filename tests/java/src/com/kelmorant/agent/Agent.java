package com.kelmorant.agent;

import com.kelmorant.agent.standin.Answers;
import com.kelmorant.agent.standin.CallLog;
import com.kelmorant.agent.standin.NativeLibrary;

/** Stand-in for the agent's main Java class. */
public final class Agent {
    static {
        NativeLibrary.load();
    }

    /** The VM identity that the state answer reports. */
    public static long vmIdentifier;

    private Agent() {}

    // Natives of the library: configuration and mode queries, clock, bookmarks, data.
    public static native int getConfig(Object[] out);
    public static native boolean hasConfig();
    public static native int getPort();
    public static native boolean isOffline();
    public static native boolean isJvmti11();
    public static native byte[] getScriptDirName();
    public static native long getCounter();
    public static native void updateVmStartTime0();
    public static native void addBookmark(String text);
    public static native void writeData(long writer, byte[] data, int offset, int length);
    /** Serves front ends on the calling thread; returns when the communication loop ends. */
    public static native void enterCommunication(Object communication, int port);

    // Natives of the library: recording and instrumentation.
    public static native void agentMainThreadStarted();
    public static native void enterExceptionalMethod();
    public static native void runnableSleep(int milliseconds);
    public static native void setThreadName(Thread thread, String name);
    public static native void setOverrideThreadStatus(int mode);
    public static native void resetOverrideThreadStatus();
    public static native void registerAnnotationMethods(Object[] methods, int[] types, int[] flags, int id);
    public static native void registerComponentType(String className, int type);
    public static native void registerDisplayName(String className, String displayName, int type);
    public static native void retransform();

    // Called by the library.
    public static void init() {
        CallLog.record("Agent.init");
    }

    public static boolean setAllocRecording(boolean on, boolean dynamic) {
        CallLog.record("Agent.setAllocRecording", on, dynamic);
        return Answers.bool("Agent.setAllocRecording", true);
    }

    public static boolean setCpuRecording(boolean on, boolean dynamic) {
        CallLog.record("Agent.setCpuRecording", on, dynamic);
        return Answers.bool("Agent.setCpuRecording", true);
    }

    public static boolean isCallTreeRecording() {
        CallLog.record("Agent.isCallTreeRecording");
        return Answers.bool("Agent.isCallTreeRecording", false);
    }

    public static void updateConfig() {
        CallLog.record("Agent.updateConfig");
    }

    public static long getAvailablePermGen() {
        CallLog.record("Agent.getAvailablePermGen");
        return Answers.int64("Agent.getAvailablePermGen", 0);
    }

    /**
     * Answers the dump's path, or null (the default) for a dump that failed.
     * With the answer "Agent.triggerHprofDump.directory" set, writes a real
     * HPROF dump of this VM there (HotSpotDiagnosticMXBean, live objects
     * only when flag is true) and answers its path.
     */
    public static String triggerHprofDump(String path, boolean flag, boolean second) {
        CallLog.record("Agent.triggerHprofDump", path, flag, second);
        Object directory = Answers.object("Agent.triggerHprofDump.directory", null);
        if (directory != null) {
            return writeHprof((String) directory, flag);
        }
        return (String) Answers.object("Agent.triggerHprofDump", null);
    }

    private static int hprofCount;

    private static synchronized String writeHprof(String directory, boolean live) {
        String file = directory + "/standin-" + (++hprofCount) + ".hprof";
        try {
            com.sun.management.HotSpotDiagnosticMXBean bean = java.lang.management.ManagementFactory
                    .getPlatformMXBean(com.sun.management.HotSpotDiagnosticMXBean.class);
            bean.dumpHeap(file, live);
            return file;
        } catch (java.io.IOException | RuntimeException e) {
            return null;
        }
    }

    public static void registerConnectionAgentProperty(boolean connected) {
        CallLog.record("Agent.registerConnectionAgentProperty", connected);
    }

    /** One tracking value of command 38; -1 ends the list. */
    public static void setTracking(int value) {
        CallLog.record("Agent.setTracking", value);
    }

    // Called by the rewritten main class.
    public static void initFromMainClass(String mainClassName) {
        CallLog.record("Agent.initFromMainClass", mainClassName);
    }

    /** Whether main may run (default true). */
    public static boolean executeMain(Class<?> mainClass, String[] args) {
        CallLog.record("Agent.executeMain", mainClass, args);
        return Answers.bool("Agent.executeMain", true);
    }

    /** The thread on which the Java half runs the application's main method. */
    public static final class MainThread extends Thread {
        private final Runnable body;

        public MainThread(Runnable body) {
            super("main");
            this.body = body;
        }

        @Override
        public void run() {
            body.run();
        }
    }
}
