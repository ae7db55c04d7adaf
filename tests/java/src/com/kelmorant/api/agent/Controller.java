package com.kelmorant.api.agent;

import com.kelmorant.agent.standin.CallLog;
import com.kelmorant.agent.triggers.TriggerManager;

/** Stand-in for the public controller API: the trigger switches the library calls. */
public final class Controller {
    private Controller() {}

    public static void enableTriggers(boolean enabled) {
        CallLog.record("Controller.enableTriggers", enabled);
        TriggerManager.globalEnabled = enabled;
    }

    public static void enableTriggerGroup(boolean enabled, String group) {
        CallLog.record("Controller.enableTriggerGroup", enabled, group);
    }
}
