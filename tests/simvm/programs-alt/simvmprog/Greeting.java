package simvmprog;

/** The version an agent swaps in for the one on the class path. */
public final class Greeting {
    private Greeting() {}

    public static String text() {
        return "swapped greeting";
    }
}
