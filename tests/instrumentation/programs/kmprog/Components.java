package kmprog;

import com.kelmorant.agent.Agent;

/**
 * Registers a component type and display names of its classes through the
 * agent's Java half, then stays alive for the seconds given so that a front
 * end can ask for the class descriptions.
 */
public final class Components {
    private Components() {}

    public static void main(String[] args) throws InterruptedException {
        Bean bean = new Bean(2);
        Point point = new Point(3);
        Agent.registerComponentType("kmprog.Bean", 6);
        Agent.registerDisplayName("kmprog.Point", "Shop point", 8);
        // The first display name stays.
        Agent.registerDisplayName("kmprog.Point", "Other point", 9);
        Thread.sleep(Long.parseLong(args[0]) * 1000L);
        System.out.println("components " + bean.serve("x") + " " + point.y);
    }
}
