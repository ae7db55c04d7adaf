package com.kelmorant.agent.probe;

import com.kelmorant.agent.standin.Answers;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The stand-ins' small probe: a probe hook's entry enters a payload node through
 * the library and fills the payload's figures with the call site; its exit leaves
 * the node. Every entry is one event, numbered from 1, kept under the annotation
 * id the library handed out, so that the probe handler can answer from it.
 */
public final class ProbeRecorder {
    /** One probe event as the library reported its position and figures. */
    public static final class Event {
        public final int id;
        public final String probe;
        public final String payload;
        public long annotationId;
        public final long thread;
        public final long[] figures;

        Event(int id, String probe, String payload, long[] figures) {
            this.id = id;
            this.probe = probe;
            this.payload = payload;
            this.annotationId = figures[0];
            this.thread = figures[1];
            this.figures = figures;
        }
    }

    private static final List<Event> events = new ArrayList<>();
    private static final ThreadLocal<ArrayDeque<Long>> openPayloads = ThreadLocal.withInitial(ArrayDeque::new);

    private ProbeRecorder() {}

    /** The probe name of a hook id, as the views ask for it. */
    public static String probeName(int hookId) {
        return "probe." + hookId;
    }

    /** The payload a hooked method stands for. */
    public static String payloadName(String className, String methodName) {
        return (className == null ? "?" : className.replace('/', '.')) + "." + methodName;
    }

    public static void enter(int hookId, String className, String methodName) {
        String payload = payloadName(className, methodName);
        long handle = AnnotationHandler.enterAnnotationMethod(payload, 0, false);
        long[] figures = new long[7];
        AnnotationHandler.fillAnnotationInfo(figures, 0, true, 0, 0, null);
        synchronized (events) {
            events.add(new Event(events.size() + 1, probeName(hookId), payload, figures));
        }
        openPayloads.get().push(handle);
    }

    public static void exit() {
        ArrayDeque<Long> open = openPayloads.get();
        if (!open.isEmpty()) {
            AnnotationHandler.exitAnnotationMethod(open.pop(), 0);
        }
    }

    /**
     * With the answer "InstrumentationCallee.printProbes" true, a probe hook's call is
     * printed on standard output: "probe> " kind, id, the Class, the three names, the
     * object and the last operand, each described by {@link #describe}.
     */
    public static void print(String kind, int id, Class<?> cls, String className, String methodName,
            String descriptor, Object object, Object operand) {
        if (!Answers.bool("InstrumentationCallee.printProbes", false)) {
            return;
        }
        StringBuilder line = new StringBuilder("probe> ").append(kind).append(' ').append(id);
        for (Object part : new Object[] {cls, className, methodName, descriptor, object}) {
            line.append(' ').append(describe(part));
        }
        line.append(' ').append(operand instanceof Object[] ? describeAll((Object[]) operand) : describe(operand));
        System.out.println(line);
    }

    /** null, "text" for strings, Type:value for boxed values, arrays by content, else toString. */
    static String describe(Object value) {
        if (value == null) {
            return "null";
        }
        if (value instanceof String) {
            return "\"" + value + "\"";
        }
        if (value instanceof Number || value instanceof Boolean || value instanceof Character) {
            return value.getClass().getSimpleName() + ":" + value;
        }
        if (value instanceof int[]) {
            return "int" + Arrays.toString((int[]) value);
        }
        if (value instanceof Object[]) {
            return value.getClass().getComponentType().getSimpleName() + describeAll((Object[]) value);
        }
        if (value instanceof Throwable) {
            return value.getClass().getName() + ":" + ((Throwable) value).getMessage();
        }
        return String.valueOf(value);
    }

    static String describeAll(Object[] values) {
        StringBuilder out = new StringBuilder("[");
        for (int i = 0; i < values.length; i++) {
            out.append(i == 0 ? "" : ",").append(describe(values[i]));
        }
        return out.append(']').toString();
    }

    public static List<Event> events() {
        synchronized (events) {
            return new ArrayList<>(events);
        }
    }

    public static void reset() {
        synchronized (events) {
            events.clear();
        }
    }

    /** The events of these annotation ids: u4 count, u4 event ids; null when there are none. */
    static byte[] eventIdsOf(long[] annotationIds) {
        List<Integer> ids = new ArrayList<>();
        synchronized (events) {
            for (long annotationId : annotationIds) {
                for (Event event : events) {
                    if (annotationId != 0 && event.annotationId == annotationId) {
                        ids.add(event.id);
                    }
                }
            }
        }
        if (ids.isEmpty()) {
            return null;
        }
        Bytes out = new Bytes();
        out.u4(ids.size());
        for (int id : ids) {
            out.u4(id);
        }
        return out.toByteArray();
    }

    /** The events of merged nodes now belong to the node they were folded into. */
    static void move(long[] from, long[] to) {
        if (from == null || to == null) {
            return;
        }
        synchronized (events) {
            int n = Math.min(from.length, to.length);
            List<Event> moved = new ArrayList<>();
            for (int i = 0; i < n; i++) {
                for (Event event : events) {
                    if (event.annotationId == from[i] && !moved.contains(event)) {
                        event.annotationId = to[i];
                        moved.add(event);
                    }
                }
            }
        }
    }

    /** Events per probe in first-seen order. */
    static Map<String, List<Event>> byProbe() {
        Map<String, List<Event>> probes = new LinkedHashMap<>();
        synchronized (events) {
            for (Event event : events) {
                probes.computeIfAbsent(event.probe, k -> new ArrayList<>()).add(event);
            }
        }
        return probes;
    }

    /**
     * The events of a probe: into the file u4 count and per event u4 event id and its
     * payload name; answered as the int annotation ids and the distinct thread handles.
     * Null without events.
     */
    static Object[] tupleData(String probe, String file) {
        List<Event> chosen = byProbe().get(probe);
        if (chosen == null) {
            return null;
        }
        Bytes out = new Bytes();
        out.u4(chosen.size());
        int[] ids = new int[chosen.size()];
        List<Long> threads = new ArrayList<>();
        for (int i = 0; i < chosen.size(); i++) {
            Event event = chosen.get(i);
            out.u4(event.id).string(event.payload);
            ids[i] = (int) event.annotationId;
            if (!threads.contains(event.thread)) {
                threads.add(event.thread);
            }
        }
        long[] handles = new long[threads.size()];
        for (int i = 0; i < handles.length; i++) {
            handles[i] = threads.get(i);
        }
        AnnotationHandler.writeFile(file, out.toByteArray());
        return new Object[] {ids, handles};
    }

    /** Probe telemetry: u4 probe count, per probe its name and u4 event count. */
    static byte[] telemetry() {
        Map<String, List<Event>> probes = byProbe();
        Bytes out = new Bytes();
        out.u4(probes.size());
        for (Map.Entry<String, List<Event>> probe : probes.entrySet()) {
            out.string(probe.getKey());
            out.u4(probe.getValue().size());
        }
        return out.toByteArray();
    }

    /** Big-endian output with strings in the wire's form (u2 length, modified UTF-8). */
    static final class Bytes {
        private final ByteArrayOutputStream buffer = new ByteArrayOutputStream();
        private final DataOutputStream out = new DataOutputStream(buffer);

        Bytes u1(int value) {
            try {
                out.writeByte(value);
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
            return this;
        }

        Bytes u4(int value) {
            try {
                out.writeInt(value);
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
            return this;
        }

        Bytes u8(long value) {
            try {
                out.writeLong(value);
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
            return this;
        }

        Bytes bytes(byte[] value) {
            try {
                out.write(value);
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
            return this;
        }

        Bytes string(String value) {
            try {
                out.writeUTF(value);
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
            return this;
        }

        byte[] toByteArray() {
            return buffer.toByteArray();
        }
    }
}
