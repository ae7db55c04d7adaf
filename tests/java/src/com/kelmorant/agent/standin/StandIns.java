package com.kelmorant.agent.standin;

import com.kelmorant.agent.java.JavaCommunication;
import com.kelmorant.agent.probe.AnnotationHandler;
import com.kelmorant.agent.probe.PayloadHotspots;
import com.kelmorant.agent.triggers.TriggerManager;

/** Puts every stand-in back into its initial state between tests. */
public final class StandIns {
    private StandIns() {}

    public static void reset() {
        CallLog.clear();
        CallLog.setEnabled(true);
        Answers.clear();
        JavaCommunication.reset();
        AnnotationHandler.resetState();
        PayloadHotspots.resetState();
        TriggerManager.globalEnabled = true;
        com.kelmorant.agent.Agent.vmIdentifier = 0;
        com.kelmorant.agent.InstrumentationCalleeSimple.resetState();
    }
}
