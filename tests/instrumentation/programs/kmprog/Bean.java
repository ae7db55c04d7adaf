package kmprog;

import java.util.ArrayList;
import java.util.List;
import javax.ejb.Stateless;

/** A stateless bean with a static initialiser, a constructor, a private and a public method. */
@Stateless
public final class Bean {
    private static final List<String> SERVED = new ArrayList<>();

    static {
        SERVED.add("start");
    }

    private final int base;

    public Bean(int base) {
        this.base = base;
    }

    public String serve(String what) {
        SERVED.add(what);
        return what + secret();
    }

    private int secret() {
        return base * 2;
    }
}
