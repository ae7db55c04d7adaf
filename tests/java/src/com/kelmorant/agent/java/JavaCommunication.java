package com.kelmorant.agent.java;

import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.util.ArrayDeque;

/**
 * Stand-in for the channel that carries front-end frames when the agent listens on
 * port 0. Tests queue request frames and read back what the agent wrote.
 * readCommand answers the next queued frame; with nothing queued it answers null
 * (the end of the connection), or, once {@link #setBlocking} is on, waits until a
 * frame is queued or {@link #close} is called.
 */
public final class JavaCommunication {
    private static final ArrayDeque<byte[]> frames = new ArrayDeque<>();
    private static final ByteArrayOutputStream written = new ByteArrayOutputStream();
    private static boolean blocking;
    private static boolean closed;
    private static int readCount;

    private JavaCommunication() {}

    /** One request frame per direct buffer, null at the end. */
    public static ByteBuffer readCommand() {
        byte[] frame;
        synchronized (JavaCommunication.class) {
            while (frames.isEmpty() && blocking && !closed) {
                try {
                    JavaCommunication.class.wait();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return null;
                }
            }
            frame = frames.poll();
            readCount++;
        }
        if (frame == null) {
            return null;
        }
        ByteBuffer buffer = ByteBuffer.allocateDirect(frame.length);
        buffer.put(frame);
        buffer.flip();
        return buffer;
    }

    /** Takes the first length bytes of the agent's buffer as reply data. */
    public static void write(ByteBuffer buffer, int length) {
        ByteBuffer view = buffer.duplicate();
        view.clear();
        byte[] bytes = new byte[Math.max(0, Math.min(length, view.capacity()))];
        view.get(bytes);
        synchronized (JavaCommunication.class) {
            written.write(bytes, 0, bytes.length);
        }
    }

    public static synchronized void queueFrame(byte[] frame) {
        frames.add(frame.clone());
        JavaCommunication.class.notifyAll();
    }

    public static synchronized void setBlocking(boolean on) {
        blocking = on;
        JavaCommunication.class.notifyAll();
    }

    /** Ends a blocking readCommand: it answers null once the queue is empty. */
    public static synchronized void close() {
        closed = true;
        JavaCommunication.class.notifyAll();
    }

    /** The reply bytes written so far, which are then forgotten. */
    public static synchronized byte[] takeWritten() {
        byte[] bytes = written.toByteArray();
        written.reset();
        return bytes;
    }

    public static synchronized int pendingFrames() {
        return frames.size();
    }

    /** How often readCommand has answered. */
    public static synchronized int readCount() {
        return readCount;
    }

    public static synchronized void reset() {
        frames.clear();
        written.reset();
        blocking = false;
        closed = false;
        readCount = 0;
        JavaCommunication.class.notifyAll();
    }
}
