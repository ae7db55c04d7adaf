package com.kelmorant.agent.triggers;

/** Stand-in for the trigger manager: the switch the VM-state answer reports. */
public final class TriggerManager {
    public static boolean globalEnabled = true;

    private TriggerManager() {}
}
