package com.kelmorant.agent.java;

import com.kelmorant.agent.standin.Answers;
import com.kelmorant.agent.standin.CallLog;
import com.kelmorant.agent.standin.NativeLibrary;
import java.lang.reflect.Field;
import java.lang.reflect.Method;

/** Stand-in for the recorder of the start-up without the VM profiling interface. */
public final class VedraskRecorder {
    static {
        NativeLibrary.load();
    }

    private VedraskRecorder() {}

    public static native boolean createVedraskSnapshot(byte[] fileName, Object o, boolean savePayloads, String[] payloadNames);
    public static native void updatePolicies0(Method getPolicy, Field id, Field slowRelative, Field slowValue,
            Field verySlowRelative, Field verySlowValue, Field stalledRelative, Field stalledValue);

    /** Thresholds of one probe, annotation, class or package. */
    public static final class Policy {
        public int id;
        public boolean slowRelative;
        public int slowValue;
        public boolean verySlowRelative;
        public int verySlowValue;
        public boolean stalledRelative;
        public int stalledValue;
    }

    /**
     * The policy the library fetches for a pseudo method record: the answer
     * "VedraskRecorder.getPolicy:" + name (an annotation record) or
     * "VedraskRecorder.getClassPolicy:" + name (a class or package record); default none.
     * With the answer "VedraskRecorder.getPolicy.throws" true it throws instead.
     */
    public static Policy getPolicy(boolean annotation, String name) {
        CallLog.record("VedraskRecorder.getPolicy", annotation, name);
        if (Answers.bool("VedraskRecorder.getPolicy.throws", false)) {
            throw new IllegalStateException("no policy for " + name);
        }
        String key = (annotation ? "VedraskRecorder.getPolicy:" : "VedraskRecorder.getClassPolicy:") + name;
        Object policy = Answers.object(key, null);
        return policy instanceof Policy ? (Policy) policy : null;
    }

    /** Announces getPolicy and the fields of Policy to the library, as the Java half does once. */
    public static void announcePolicies() throws ReflectiveOperationException {
        Class<Policy> p = Policy.class;
        updatePolicies0(VedraskRecorder.class.getMethod("getPolicy", boolean.class, String.class),
                p.getField("id"), p.getField("slowRelative"), p.getField("slowValue"),
                p.getField("verySlowRelative"), p.getField("verySlowValue"),
                p.getField("stalledRelative"), p.getField("stalledValue"));
    }
}
