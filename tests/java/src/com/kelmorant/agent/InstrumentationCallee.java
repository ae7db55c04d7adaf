package com.kelmorant.agent;

import com.kelmorant.agent.probe.ProbeRecorder;
import com.kelmorant.agent.standin.Answers;
import com.kelmorant.agent.standin.CallLog;
import com.kelmorant.agent.standin.NativeLibrary;

/**
 * Stand-in for the class that rewritten code calls. The call-tree hooks pass
 * their call on to the natives with thread handle 0 (the library then finds the
 * calling thread itself) unless the answer "forwardToNatives" is false, and
 * record it only when the answer "InstrumentationCallee.record" is true; a hook
 * reached inside a hook on the same thread does nothing. The other hooks record.
 */
public final class InstrumentationCallee {
    static {
        NativeLibrary.load();
    }

    private InstrumentationCallee() {}

    public static native void enterMethod(int methodId, short line, boolean explicitEntry, long threadHandle, boolean recordTime);
    public static native void enterFilteredMethod(int methodId, short line, long threadHandle);
    public static native long exitMethod(int methodId, long threadHandle);
    public static native long exitFilteredMethod(int methodId, long threadHandle);
    public static native void exceptionHandlerMethod(int methodId, long threadHandle);
    public static native void lineNumberHint(int line, long threadHandle);
    public static native void netIOMethod(int flag, long threadHandle);
    public static native long createThreadManager(long ignored, Thread thread);
    public static native void resetThreadManager(long threadHandle);

    // Code the hooks run (the natives' calls into Java, rewritten JDK classes
    // among it) may reach a hook again on the same thread; that inner call
    // does nothing. A ThreadLocal, as java.lang is never rewritten.
    private static final ThreadLocal<boolean[]> insideHook = new ThreadLocal<>();

    private static boolean enterHook() {
        boolean[] inside = insideHook.get();
        if (inside == null) {
            inside = new boolean[1];
            insideHook.set(inside);
        }
        if (inside[0]) {
            return false;
        }
        inside[0] = true;
        return true;
    }

    private static void leaveHook() {
        insideHook.get()[0] = false;
    }

    /**
     * Call-tree hooks run for every call of rewritten code: they are recorded
     * only when a test asks for it (answer "InstrumentationCallee.record").
     */
    private static void record(String call, Object... args) {
        if (Answers.bool("InstrumentationCallee.record", false)) {
            CallLog.record(call, args);
        }
    }

    /** The method id that rewritten code pushes as two shorts, low half first. */
    public static int methodId(short low, short high) {
        return (low & 0xFFFF) | (high << 16);
    }

    public static void __kelmorant_enterConstructor(short low, short high, short line) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_enterConstructor", methodId(low, high), line);
            if (Answers.forwardToNatives()) {
                enterMethod(methodId(low, high), line, true, 0, true);
            }
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_enterMethod(short low, short high, short line) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_enterMethod", methodId(low, high), line);
            if (Answers.forwardToNatives()) {
                enterMethod(methodId(low, high), line, false, 0, true);
            }
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_vedrask_enterMethod(short low, short high, short line) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_vedrask_enterMethod", methodId(low, high), line);
            if (Answers.forwardToNatives()) {
                enterMethod(methodId(low, high), line, false, 0, true);
            }
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_exitMethod(short low, short high) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_exitMethod", methodId(low, high));
            if (Answers.forwardToNatives()) {
                exitMethod(methodId(low, high), 0);
            }
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_vedrask_exitMethod(short low, short high) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_vedrask_exitMethod", methodId(low, high));
            if (Answers.forwardToNatives()) {
                exitMethod(methodId(low, high), 0);
            }
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_filter_enterMethod(short low, short high, short line) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_filter_enterMethod", methodId(low, high), line);
            if (Answers.forwardToNatives()) {
                enterFilteredMethod(methodId(low, high), line, 0);
            }
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_filter_exitMethod(short low, short high) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_filter_exitMethod", methodId(low, high));
            if (Answers.forwardToNatives()) {
                exitFilteredMethod(methodId(low, high), 0);
            }
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_linenumber_hint(short line) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_linenumber_hint", line);
            if (Answers.forwardToNatives()) {
                lineNumberHint(line & 0xFFFF, 0);
            }
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_exceptionHandlerMethod(short low, short high) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_exceptionHandlerMethod", methodId(low, high));
            if (Answers.forwardToNatives()) {
                exceptionHandlerMethod(methodId(low, high), 0);
            }
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_enterSleep() {
        CallLog.record("InstrumentationCallee.__kelmorant_enterSleep");
    }

    public static void __kelmorant_exitSleep() {
        CallLog.record("InstrumentationCallee.__kelmorant_exitSleep");
    }

    /** Net I/O entered (1) or left (0); the second short is always 0. */
    public static void __kelmorant_netIOMethod(short flag, short unused) {
        if (!enterHook()) {
            return;
        }
        try {
            record("InstrumentationCallee.__kelmorant_netIOMethod", flag, unused);
            if (Answers.forwardToNatives()) {
                netIOMethod(flag, 0);
            }
        } finally {
            leaveHook();
        }
    }

    // Probe hooks: the arguments boxed in an array, or one int. With forwarding
    // to the natives, the stand-ins' probe records an event per entry.
    public static void __kelmorant_annotationEnterMethod(int id, Class<?> cls, String className, String methodName,
            String descriptor, Object object, Object[] arguments) {
        CallLog.record("InstrumentationCallee.__kelmorant_annotationEnterMethod", id, cls, className, methodName,
                descriptor, object, arguments);
        ProbeRecorder.print("enter", id, cls, className, methodName, descriptor, object, arguments);
        probeEnter(id, className, methodName);
    }

    public static void __kelmorant_annotationEnterMethod(int id, Class<?> cls, String className, String methodName,
            String descriptor, Object object, int argument) {
        CallLog.record("InstrumentationCallee.__kelmorant_annotationEnterMethod", id, cls, className, methodName,
                descriptor, object, argument);
        ProbeRecorder.print("enter", id, cls, className, methodName, descriptor, object, argument);
        probeEnter(id, className, methodName);
    }

    /** Exit with the return value, the thrown exception or null. */
    public static void __kelmorant_annotationExitMethod(Object value, int id, Class<?> cls, String className,
            String methodName, String descriptor, Object object) {
        CallLog.record("InstrumentationCallee.__kelmorant_annotationExitMethod", value, id, cls, className,
                methodName, descriptor, object);
        ProbeRecorder.print("exit", id, cls, className, methodName, descriptor, object, value);
        probeExit();
    }

    public static void __kelmorant_annotationExitMethod(int value, int id, Class<?> cls, String className,
            String methodName, String descriptor, Object object) {
        CallLog.record("InstrumentationCallee.__kelmorant_annotationExitMethod", value, id, cls, className,
                methodName, descriptor, object);
        ProbeRecorder.print("exit-int", id, cls, className, methodName, descriptor, object, value);
        probeExit();
    }

    private static void probeEnter(int id, String className, String methodName) {
        if (!Answers.forwardToNatives() || !enterHook()) {
            return;
        }
        try {
            ProbeRecorder.enter(id, className, methodName);
        } finally {
            leaveHook();
        }
    }

    private static void probeExit() {
        if (!Answers.forwardToNatives() || !enterHook()) {
            return;
        }
        try {
            ProbeRecorder.exit();
        } finally {
            leaveHook();
        }
    }

    public static void __kelmorant_registerClass(Class<?> cls) {
        CallLog.record("InstrumentationCallee.__kelmorant_registerClass", cls);
    }

    /**
     * Replaces the body of the serialisation UID computation; answers the configured
     * value (default 0), since computing the real one here would call back into it.
     */
    public static long __kelmorant_computeDefaultSUID(Class<?> cls) {
        CallLog.record("InstrumentationCallee.__kelmorant_computeDefaultSUID", cls);
        return Answers.int64("InstrumentationCallee.__kelmorant_computeDefaultSUID", 0);
    }
}
