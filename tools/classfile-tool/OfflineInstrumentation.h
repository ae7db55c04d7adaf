#ifndef CLASSFILE_TOOL_OFFLINEINSTRUMENTATION_H
#define CLASSFILE_TOOL_OFFLINEINSTRUMENTATION_H

// The agent's class-load driver outside a VM: a session with nothing but a
// class part and a configuration, as the class-load hook sees them (the
// monitors do nothing without a VM). Process-wide, like the agent's state.
namespace offline {

// "Every method selected" (dynamic instrumentation, CPU profiling and line
// numbers on, filters set but filtering nothing, the JDK's classes too),
// then the agent options (null for none), then, when given, the session
// element `sessionId` of the configuration file (-1: the one without id) in
// place of the defaults. Call once.
void startSession(const char* options, const char* configPath, int sessionId = -1);

// Runs the driver over one class; the new bytes (delete[]) only when the
// class changed.
void instrument(const unsigned char* bytes, int length, unsigned char** newBytes, int* newLength);

// Removes what the session left in the temporary directory (the copy of a
// configuration file); the session itself stays until the process ends.
void finish();

}  // namespace offline

#endif
