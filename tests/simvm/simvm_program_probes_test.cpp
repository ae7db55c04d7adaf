// Probe hooks in a real program: simvm --program under -Xverify:all with the
// real library, dynamic instrumentation set by the command-line front end,
// the probe methods registered from a --probes file before the program
// starts, and the stand-ins printing every probe call they receive
// (--answer InstrumentationCallee.printProbes=true).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "simvm/ChildProcess.h"

namespace simvm {
namespace {

struct ProgramRun {
  int cliStatus = -1;
  int vmStatus = -1;
  std::string cli;
  std::string vm;
};

std::string tempFile(const std::string& name, const std::string& content) {
  const std::string path = testing::TempDir() + name + "_" + std::to_string(getpid());
  std::ofstream(path) << content;
  return path;
}

bool startCli(ChildProcess& cli, int port, const std::string& config, const std::vector<std::string>& moreSteps) {
  std::vector<std::string> argv = {KELMORANT_CLI_PATH, "--port",     std::to_string(port), "--retry", "60",
                                   "set-parameters",   config,       "record-cpu",         "on",      "wait-exit",
                                   "120"};
  argv.insert(argv.end(), moreSteps.begin(), moreSteps.end());
  return cli.start(argv);
}

struct ProgramOptions {
  std::string probes;                  // registered through --probes when not empty
  std::vector<std::string> moreSteps;  // the front end's steps after the VM's end
  std::string classPath = SIMVM_PROGRAMS_DIR;
  int instrumentationType = 1;  // dynamic instrumentation
};

// The front end sets the collection method, switches CPU recording on and
// waits for the VM's end; then it takes the further steps.
ProgramRun runProgram(const ProgramOptions& run) {
  ProgramRun r;
  const int port = agentcoretest::freePort();
  const std::string config =
      tempFile("probes_config.xml", "<config><session id=\"1\" instrumentationType=\"" +
                                        std::to_string(run.instrumentationType) + "\" timeType=\"1\"/></config>\n");
  const std::string probeFile = tempFile("probes.txt", run.probes);
  std::vector<std::string> argv = {SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options",
                                   "port=" + std::to_string(port), "--program", "simvmprog.Probed", "--classpath",
                                   run.classPath, "--await-cpu-recording", "--answer",
                                   "InstrumentationCallee.printProbes=true"};
  if (!run.probes.empty()) argv.insert(argv.end(), {"--probes", probeFile});
  ChildProcess vm;
  ChildProcess cli;
  if (port > 0 && vm.start(argv) && startCli(cli, port, config, run.moreSteps)) {
    r.cliStatus = cli.wait(200000);
    r.vmStatus = vm.wait(60000);
  }
  std::remove(config.c_str());
  std::remove(probeFile.c_str());
  r.cli = cli.output();
  r.vm = vm.output();
  return r;
}

ProgramRun runWithProbes(const std::string& probes, const std::vector<std::string>& moreSteps = {}) {
  ProgramOptions run;
  run.probes = probes;
  run.moreSteps = moreSteps;
  return runProgram(run);
}

// The lines the program and the stand-ins' probe printed, in order.
std::vector<std::string> programLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Kelmorant> ", 0) == 0 || line.rfind("simvm> ", 0) == 0) continue;
    // The VM's own report at exit when a sanitizer has installed its signal handlers.
    if (line.rfind("Warning: SIG", 0) == 0 || line.rfind("Signal Handlers:", 0) == 0 || line.rfind("   SIG", 0) == 0) {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

const char* const kProbes =
    "simvmprog/Probed <init> (Ljava/lang/String;)V 11 0 -2\n"
    "simvmprog/Probed add (II)I 12 0 -2\n"
    "simvmprog/Probed add (II)I 70000 0 -2\n"
    "simvmprog/Probed pick (II)I 19 0 1\n"
    "simvmprog/Probed scale (JD)J 13 0 -2\n"
    "- half (D)D 14 0 -2\n"
    "simvmprog/Probed join ([Ljava/lang/String;Ljava/lang/Object;)Ljava/lang/String; 15 0 -2\n"
    "simvmprog/Probed twice ([I)[I 16 0 -2\n"
    "simvmprog/Probed touch ()V 17 0 -1\n"
    "simvmprog/Probed fail (Ljava/lang/String;)V 18 0 -2\n";

// What the program and the probe print with the probes of kProbes.
std::vector<std::string> expectedProbeLines() {
  const std::string cls = " null \"simvmprog/Probed\" ";
  return {
      // A constructor's entry has no object yet; its return passes it.
      "probe> enter 11" + cls + "\"<init>\" \"(Ljava/lang/String;)V\" null [\"p\"]",
      "probe> exit 11" + cls + "\"<init>\" \"(Ljava/lang/String;)V\" Probed(p) null",
      // Two ids: the later hook outside, both boxing (an id beyond 16 bits pushed whole).
      "probe> enter 70000" + cls + "\"add\" \"(II)I\" null [Integer:2,Integer:3]",
      "probe> enter 12" + cls + "\"add\" \"(II)I\" null [Integer:2,Integer:3]",
      "probe> exit-int 12" + cls + "\"add\" \"(II)I\" null Integer:5",
      "probe> exit-int 70000" + cls + "\"add\" \"(II)I\" null Integer:5",
      "add 5",
      // Type 1 in a static method: the int in slot 1.
      "probe> enter 19" + cls + "\"pick\" \"(II)I\" null Integer:9",
      "probe> exit-int 19" + cls + "\"pick\" \"(II)I\" null Integer:9",
      "pick 9",
      "probe> enter 13" + cls + "\"scale\" \"(JD)J\" Probed(p) [Long:7,Double:1.5]",
      "probe> exit 13" + cls + "\"scale\" \"(JD)J\" Probed(p) Long:10",
      "scale 10",
      "probe> enter 14" + cls + "\"half\" \"(D)D\" null [Double:5.0]",
      "probe> exit 14" + cls + "\"half\" \"(D)D\" null Double:2.5",
      "half 2.5",
      "probe> enter 15" + cls + "\"join\" \"([Ljava/lang/String;Ljava/lang/Object;)Ljava/lang/String;\" Probed(p) "
                                "[String[\"a\",\"b\"],Integer:4]",
      "probe> exit 15" + cls + "\"join\" \"([Ljava/lang/String;Ljava/lang/Object;)Ljava/lang/String;\" Probed(p) "
                               "\"a+b4\"",
      "join a+b4",
      "probe> enter 16" + cls + "\"twice\" \"([I)[I\" null [int[1, 2]]",
      "probe> exit 16" + cls + "\"twice\" \"([I)[I\" null int[2, 4]",
      "twice [2, 4]",
      // Type -1: the int 0; a void method's exit passes null.
      "probe> enter 17" + cls + "\"touch\" \"()V\" Probed(p) Integer:0",
      "touched p",
      "probe> exit 17" + cls + "\"touch\" \"()V\" Probed(p) null",
      // Left by an exception: the catch-all passes it on.
      "probe> enter 18" + cls + "\"fail\" \"(Ljava/lang/String;)V\" null [\"no\"]",
      "probe> exit 18" + cls + "\"fail\" \"(Ljava/lang/String;)V\" null java.lang.IllegalStateException:no",
      "caught no",
  };
}

TEST(SimVmProgramProbes, TheStandInSeesExactlyTheArgumentsResultsExceptionsAndThis) {
  const ProgramRun r = runWithProbes(kProbes);
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm;
  EXPECT_EQ(r.vmStatus, 0) << r.vm;
  EXPECT_NE(r.vm.find("simvm> registered 10 probe methods"), std::string::npos) << r.vm;
  EXPECT_EQ(r.vm.find("WARNING"), std::string::npos) << r.vm;
  EXPECT_EQ(r.vm.find("ERROR"), std::string::npos) << r.vm;
  EXPECT_EQ(r.vm.find("VerifyError"), std::string::npos) << r.vm;
  EXPECT_EQ(programLines(r.vm), expectedProbeLines()) << r.vm;
}

TEST(SimVmProgramProbes, RefusedHooksLeaveTheProgramAsItWasWithTheirLines) {
  // An int slot that holds a long: that hook alone is refused; a native
  // method without body is reported.
  const ProgramRun r = runWithProbes(
      "simvmprog/Probed scale (JD)J 21 0 0\n"
      "simvmprog/Probed outside ()I 22 0 -1\n"
      "simvmprog/Probed add (II)I 23 0 -2\n");
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm;
  EXPECT_EQ(r.vmStatus, 0) << r.vm;
  EXPECT_NE(r.vm.find("Kelmorant> WARNING: The probe 21 is not added to simvmprog/Probed.scale(JD)J: its "
                      "parameter 0 is no int."),
            std::string::npos)
      << r.vm;
  const std::string stars = "Kelmorant> *******************************************************************\n";
  EXPECT_NE(r.vm.find(stars + "Kelmorant> WARNING: simvmprog/Probed.outside\n"
                              "Kelmorant> could not be instrumented because it contains no method body.\n"
                              "Kelmorant> Triggers and probes are not available for this method.\n" +
                      stars),
            std::string::npos)
      << r.vm;
  const std::string cls = " null \"simvmprog/Probed\" ";
  const std::vector<std::string> expected = {
      "probe> enter 23" + cls + "\"add\" \"(II)I\" null [Integer:2,Integer:3]",
      "probe> exit-int 23" + cls + "\"add\" \"(II)I\" null Integer:5",
      "add 5", "pick 9", "scale 10", "half 2.5", "join a+b4", "twice [2, 4]", "touched p", "caught no"};
  EXPECT_EQ(programLines(r.vm), expected) << r.vm;
}

TEST(SimVmProgramProbes, TheFrontEndReadsTheProbesTheirTelemetryAndHandsOverSettings) {
  const ProgramRun r = runWithProbes(kProbes, {"probes", "probe-telemetry", "probe-settings", "87", "0a0B0c",
                                               "wait-exit", "5", "probe-events", "probe.18", "probe-events",
                                               "probe.99", "tree"});
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm;
  EXPECT_EQ(r.vmStatus, 0) << r.vm;
  std::string perProbe;
  for (const char* id : {"11", "70000", "12", "19", "13", "14", "15", "16", "17", "18"}) {
    perProbe += std::string("  probe.") + id + "  1 events\n";
  }
  EXPECT_NE(r.cli.find("probes:\n" + perProbe + "probe telemetry:\n" + perProbe +
                       "probe settings 87: 3 bytes\n"
                       "vm state: shut down, waiting for the front end (2)\n"
                       "probe recording: 00 00 00 01 00 00 00 57 00 00 00 03 0a 0b 0c\n"),
            std::string::npos)
      << r.cli;
  // The tenth event, under the method it measured, its node with its id.
  const size_t events = r.cli.find("probe events probe.18:\n  event 10  simvmprog.Probed.fail\ncall sites:\n");
  ASSERT_NE(events, std::string::npos) << r.cli;
  const size_t fail = r.cli.find("      simvmprog.Probed.fail\n", events);
  ASSERT_NE(fail, std::string::npos) << r.cli;
  const size_t payload = r.cli.find("        _kelmorant_annotation_class.simvmprog.Probed.fail  ids ", fail);
  EXPECT_EQ(payload, fail + std::string("      simvmprog.Probed.fail\n").size()) << r.cli;
  EXPECT_NE(r.cli.find("probe events probe.99: none\n"), std::string::npos) << r.cli;
  // The invocation tree: the payload nodes with their events (the view shows
  // the two nested payloads of add as one node).
  const size_t add = r.cli.find("_kelmorant_annotation_class.simvmprog.Probed.add ", payload);
  ASSERT_NE(add, std::string::npos) << r.cli;
  EXPECT_NE(r.cli.substr(add, r.cli.find('\n', add) - add).find(" inv.  events 2,3"), std::string::npos) << r.cli;
  // Where the view folds a payload into its caller, the caller shows its events.
  const size_t tree = r.cli.find("all threads", payload);
  ASSERT_NE(tree, std::string::npos) << r.cli;
  EXPECT_NE(r.cli.find("simvmprog.Probed.fail ", tree), std::string::npos) << r.cli;
  EXPECT_NE(r.cli.find(" inv.  events 10\n", tree), std::string::npos) << r.cli;
}

TEST(SimVmProgramProbes, ClassfileToolWritesTheSameProbeHooksAheadOfTime) {
  const std::string out = testing::TempDir() + "probes_rewritten_" + std::to_string(getpid());
  const std::string probeFile = tempFile("tool_probes.txt", kProbes);
  ChildProcess tool;
  ASSERT_TRUE(tool.start({CLASSFILE_TOOL_PATH, "instrument", "--probes", probeFile, SIMVM_PROGRAMS_DIR, out}));
  ASSERT_EQ(tool.wait(120000), 0) << tool.output();
  std::remove(probeFile.c_str());
  // Sampling: the agent leaves the classes as the tool wrote them.
  ProgramOptions run;
  run.classPath = out;
  run.instrumentationType = 3;
  const ProgramRun r = runProgram(run);
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  ASSERT_EQ(r.cliStatus, 0) << r.cli << r.vm;
  EXPECT_EQ(r.vmStatus, 0) << r.vm;
  EXPECT_EQ(r.vm.find("VerifyError"), std::string::npos) << r.vm;
  EXPECT_EQ(programLines(r.vm), expectedProbeLines()) << r.vm;
}

}  // namespace
}  // namespace simvm
