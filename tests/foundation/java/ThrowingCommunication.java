import java.nio.ByteBuffer;

/** A Java half whose write always fails, for the writer's exception handling. */
public final class ThrowingCommunication {
    private ThrowingCommunication() {}

    public static void write(ByteBuffer buffer, int length) {
        throw new IllegalStateException("write refused: " + length);
    }
}
