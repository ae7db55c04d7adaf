package simvmprog;

/** The version on the class path; programs-alt holds the other. */
public final class Greeting {
    private Greeting() {}

    public static String text() {
        return "original greeting";
    }
}
