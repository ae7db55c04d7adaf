package com.kelmorant.agent;

import com.kelmorant.agent.standin.NativeLibrary;

/** Stand-in for the recording controller: natives only. */
public final class ControllerImpl {
    static {
        NativeLibrary.load();
    }

    public ControllerImpl() {}

    public static native void startCPURecording0(boolean reset);
    public static native void stopCPURecording0();
    public static native void startCallTracer0(int cap, boolean recordFiltered, boolean reset);
    public static native void stopCallTracer0();
    public static native void startMethodStatsRecording0();
    public static native void stopMethodStatsRecording0();
    public static native void startMonitorRecording0(int blockingThreshold, int waitingThreshold);
    public static native void stopMonitorRecording0();
    public static native void startThreadProfiling0();
    public static native void stopThreadProfiling0();
    public static native void startVMTelemetryRecording0();
    public static native void stopVMTelemetryRecording0();
    public static native void triggerThreadDump0();
    public static native void triggerHeapDump0(boolean optionA, boolean optionC, boolean primitiveData, boolean optionB);
    public static native void setInclusiveFilter0(String[] filters);
    public static native void saveSnapshot0(byte[] fileName, Object o, boolean b);

    // The allocation switches are called on the controller object.
    public native void startAllocRecording0(boolean reset);
    public native void stopAllocRecording0();
}
