package simvmprog;

/** Prints what the loaded Greeting says. */
public final class Greet {
    private Greet() {}

    public static void main(String[] args) {
        System.out.println(Greeting.text());
    }
}
