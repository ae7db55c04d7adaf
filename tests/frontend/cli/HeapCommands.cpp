/*
 * Turns command words into steps that run later against a connected client. A parse function takes
 * its words by moving the shared index and stores a closure in step; when it refuses them it
 * returns false with the reason in problem. The closure sends its requests, adds the methods and
 * classes described in the answers to the shared name table, and prints the result. Since that
 * table is set from outside through useNames and serves all steps, a name learned by one command
 * can be printed, or used as a class filter, by a later one.
 */
#include "HeapCommands.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "frontend/Wire.h"
#include "frontend/answers/AllocationTree.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/HeapUsage.h"

namespace heapcli {

namespace {

constexpr uint32_t kSetAllocRecording = 49;
constexpr uint32_t kUnlimited = 10000;

// Not owned: whoever calls useNames must keep the table alive while steps run. With null, learn()
// does nothing, no classes are known and methods print as plain numbers.
frontend::MethodNames* g_names = nullptr;
// Gives knownClasses() something lasting to refer to when no table is set.
const std::vector<frontend::ClassDescription> kNoClasses;

void learn(const std::vector<frontend::MethodDescription>& methods,
           const std::vector<frontend::ClassDescription>& classes) {
  if (g_names != nullptr) g_names->add(methods, classes);
}

// The classes described on the connection so far, by whichever answer
// brought them (a loaded snapshot's command 33 brings them all at once).
const std::vector<frontend::ClassDescription>& knownClasses() {
  return g_names != nullptr ? g_names->classes() : kNoClasses;
}

// The result is false in every case, so that a step can report and end in one return statement.
bool failed(frontend::Client& client, const char* command) {
  std::cerr << "kelmorant-cli: " << command << ": " << client.error() << "\n";
  return false;
}

// Reads args[at] as a whole decimal number; "12x" is refused because strtol stops at the x. The
// index moves on only after success. A number too large for long comes back as the largest long,
// which the range check refuses for the limits used here.
bool parseNumber(const Args& args, size_t& at, const std::string& option, long low, long high, long& value,
                 std::string& problem) {
  char* end = nullptr;
  if (at < args.size()) value = std::strtol(args[at].c_str(), &end, 10);
  // The test for a missing word must come first: in that case end is still null and must not be
  // read.
  if (at >= args.size() || args[at].empty() || *end != '\0' || value < low || value > high) {
    problem = option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  at++;
  return true;
}

// The options alloc-tree and alloc-hotspots share.
struct ViewOptions {
  frontend::AllocViewParameters view;
  std::vector<std::string> classNames;  // "int[]" and the like name array types
  uint32_t maxLevels = kUnlimited;
  uint32_t minPerMille = 0;
  bool backtraces = false;
};

bool parseViewOptions(const char* command, bool hotspots, const Args& args, size_t& at, ViewOptions& o,
                      std::string& problem) {
  // A prefix test. The first word without the two dashes ends the options and is left in place for
  // the caller, as it may be the next command.
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    const std::string option = args[at++];
    long value = 0;
    if (option == "--kind" && at < args.size() &&
        (args[at] == "live" || args[at] == "collected" || args[at] == "both")) {
      o.view.kind = args[at] == "live" ? 1 : args[at] == "collected" ? 2 : 3;
      at++;
    } else if (option == "--level" && parseNumber(args, at, option, 0, 3, value, problem)) {
      o.view.level = static_cast<uint32_t>(value);
    } else if (option == "--class" && at < args.size()) {
      // Class names add up over repeated options, while a repeated --package or --level replaces
      // the earlier value.
      o.classNames.push_back(args[at++]);
    } else if (option == "--package" && at < args.size()) {
      o.view.packagePrefix = args[at++];
    } else if (!hotspots && option == "--max-levels" && parseNumber(args, at, option, 0, 100000, value, problem)) {
      o.maxLevels = static_cast<uint32_t>(value);
    } else if (!hotspots && option == "--min-per-mille" && parseNumber(args, at, option, 0, 1000, value, problem)) {
      o.minPerMille = static_cast<uint32_t>(value);
    } else if (hotspots && option == "--backtraces") {
      o.backtraces = true;
    } else {
      // A number that was refused fails its branch and ends up here too, so the more exact text
      // from parseNumber is kept. This relies on problem being empty on entry.
      if (problem.empty()) problem = std::string(command) + ": unknown option or missing value: " + option;
      return false;
    }
  }
  return true;
}

// The filter entries of the class names, with the descriptions the agent
// has not sent on this connection yet (command 60).
bool resolveClasses(frontend::Client& client, ViewOptions& o, const char* command) {
  // The position gives the filter type, starting at 3, so the order must not change: "int[]" is at
  // index 5 and becomes type 8.
  static const char* const kArrays[] = {"java.lang.Object[]", "boolean[]", "byte[]", "char[]", "short[]",
                                        "int[]", "long[]", "float[]", "double[]"};
  // Without class names there is nothing to look up, and the extra request is saved.
  if (!o.classNames.empty()) {
    auto more = client.ask<frontend::DescriptionsAnswer>(frontend::DescriptionsAnswer::request());
    if (!more) return failed(client, command);
    learn(more->methods, more->classes);
  }
  for (const std::string& name : o.classNames) {
    bool found = false;
    for (int t = 3; t <= 11 && !found; ++t) {
      if (name == kArrays[t - 3]) {
        o.view.filters.push_back({static_cast<uint16_t>(t), 0});
        found = true;
      }
    }
    // Runs after the array names and skips once found is set, so each name yields one filter, the
    // first class with that name. Such a filter has type 2 and the class id, whereas array filters
    // carry the id 0.
    for (const frontend::ClassDescription& c : knownClasses()) {
      if (!found && c.name == name) {
        o.view.filters.push_back({2, c.id});
        found = true;
      }
    }
    if (!found) {
      std::cerr << "kelmorant-cli: " << command << ": no class named " << name << "\n";
      return false;
    }
  }
  return true;
}

std::string nameOf(uint64_t method) { return g_names != nullptr ? g_names->of(method) : std::to_string(method); }

// Prints the children of the node, not the node itself, so the root gives no line. Pointers are
// sorted, which leaves the tree untouched and copies no subtrees.
void printTree(std::ostream& out, const frontend::UpdateNode& node, int depth) {
  std::vector<const frontend::UpdateNode*> children;
  for (const frontend::UpdateNode& c : node.children) children.push_back(&c);
  std::sort(children.begin(), children.end(), [](const frontend::UpdateNode* a, const frontend::UpdateNode* b) {
    // Largest first; equal sizes go by name, so the order does not depend on how the agent listed
    // them.
    return a->time != b->time ? a->time > b->time : nameOf(a->method) < nameOf(b->method);
  });
  for (const frontend::UpdateNode* c : children) {
    // A trailing + marks a node that is still collapsed.
    out << std::string(2 * static_cast<size_t>(depth), ' ') << nameOf(c->method) << "  " << c->time << " bytes  "
        << c->count << " objects" << (c->more ? "  +" : "") << "\n";
    printTree(out, *c, depth + 1);
  }
}

// Nodes the update left collapsed ("more") are fetched with command 25.
bool expandCollapsed(frontend::Client& client, frontend::UpdateNode& node, std::vector<frontend::PathStep>& path) {
  for (frontend::UpdateNode& child : node.children) {
    path.push_back({child.method, child.line});
    if (child.more) {
      auto expanded = client.ask<frontend::ExpandAllocationNodeAnswer>(
          frontend::ExpandAllocationNodeAnswer::request(kUnlimited, 0, path));
      if (!expanded) return failed(client, "alloc-tree");
      // If the agent returns no node, the child keeps its mark and is printed with the +.
      if (expanded->node) {
        child.children = expanded->node->children;
        child.more = false;
      }
    }
    // Comes after the children were replaced, so collapsed nodes inside a freshly fetched subtree
    // are expanded as well.
    if (!expandCollapsed(client, child, path)) return false;
    path.pop_back();
  }
  return true;
}

}  // namespace

void useNames(frontend::MethodNames* names) { g_names = names; }
frontend::MethodNames* sharedNames() { return g_names; }

bool parseRecordAlloc(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size() || (args[at] != "on" && args[at] != "off")) {
    problem = "record-alloc needs on or off";
    return false;
  }
  const bool on = args[at++] == "on";
  // The choice is captured by value, because the step runs after this function has returned.
  step = [on](frontend::Client& client, std::ostream& out) {
    if (!client.request(kSetAllocRecording, frontend::WireWriter().u1(on ? 1 : 0).u4(0).bytes())) {
      return failed(client, "record-alloc");
    }
    out << "allocation recording " << (on ? "on" : "off") << "\n";
    return true;
  };
  return true;
}

bool parseHeapClasses(const Args& args, size_t& at, Step& step, std::string&) {
  bool reset = false;
  // The option may be missing; any other word is left for the caller, so this parser has no
  // failure.
  if (at < args.size() && args[at] == "--reset-collected") {
    reset = true;
    at++;
  }
  step = [reset](frontend::Client& client, std::ostream& out) {
    auto answer = client.ask<frontend::HeapUsageAnswer>(frontend::HeapUsageAnswer::request(reset));
    if (!answer) return failed(client, "heap-classes");
    // Must come before the sorting and printing, which look up class names in the shared table.
    learn({}, answer->classes);
    for (const auto* list : {&answer->live, &answer->collected}) {
      out << (list == &answer->live ? "live\n" : "collected\n");
      // Sorted in a copy, as the list is reached through a pointer to const.
      std::vector<frontend::HeapEntry> entries(*list);
      std::sort(entries.begin(), entries.end(), [](const frontend::HeapEntry& a, const frontend::HeapEntry& b) {
        const std::string na = frontend::heapEntryName(a, knownClasses()), nb = frontend::heapEntryName(b, knownClasses());
        return a.bytes != b.bytes ? a.bytes > b.bytes : na < nb;
      });
      for (const frontend::HeapEntry& e : entries) {
        out << "  " << frontend::heapEntryName(e, knownClasses()) << "  " << e.bytes << " bytes  " << e.count
            << " objects\n";
      }
    }
    out.flush();
    return true;
  };
  return true;
}

bool parseAllocTree(const Args& args, size_t& at, Step& step, std::string& problem) {
  ViewOptions o;
  if (!parseViewOptions("alloc-tree", false, args, at, o, problem)) return false;
  // mutable, because resolveClasses adds the filters to the captured options. The names can only
  // be resolved here, once there is a connection to ask.
  step = [o](frontend::Client& client, std::ostream& out) mutable {
    if (!resolveClasses(client, o, "alloc-tree")) return false;
    frontend::AllocationTreeRequest request;
    request.view = o.view;
    request.maxLevels = o.maxLevels;
    request.minPerMille = o.minPerMille;
    auto answer = client.ask<frontend::AllocationTreeAnswer>(request.encode());
    if (!answer) return failed(client, "alloc-tree");
    learn(answer->methods, answer->classes);
    // Having no tree is a valid answer, not an error, so the step succeeds.
    if (!answer->tree) {
      out << "no allocation tree\n";
      return true;
    }
    std::vector<frontend::PathStep> path;
    // All collapsed nodes are fetched before the first line is printed, so a failed request leaves
    // no half-printed tree.
    if (!expandCollapsed(client, *answer->tree, path)) return false;
    printTree(out, *answer->tree, 0);
    out.flush();
    return true;
  };
  return true;
}

bool parseAllocHotspots(const Args& args, size_t& at, Step& step, std::string& problem) {
  ViewOptions o;
  // The true makes the parser accept --backtraces and refuse --max-levels and --min-per-mille,
  // which only the tree command takes.
  if (!parseViewOptions("alloc-hotspots", true, args, at, o, problem)) return false;
  step = [o](frontend::Client& client, std::ostream& out) mutable {
    if (!resolveClasses(client, o, "alloc-hotspots")) return false;
    frontend::AllocationHotspotsRequest request;
    request.view = o.view;
    request.fullBacktraces = o.backtraces;
    auto answer = client.ask<frontend::AllocationHotspotsAnswer>(request.encode());
    if (!answer) return failed(client, "alloc-hotspots");
    learn(answer->methods, answer->classes);
    if (!answer->hotspots) {
      out << "no allocation tree\n";
    } else {
      // Nothing is expanded here, so nodes the agent left collapsed show the +.
      printTree(out, *answer->hotspots, 0);
    }
    // The total is printed even when there were no hotspots.
    out << "total  " << answer->total << " bytes\n";
    out.flush();
    return true;
  };
  return true;
}

}  // namespace heapcli
