#include "HeapWalkerCommands.h"

#include <cstdlib>
#include <iostream>

#include "HeapDumpCommands.h"
#include "frontend/answers/HeapWalker.h"

namespace heapcli {

namespace {

struct WalkerOptions {
  std::string dump;
  std::string className;  // "" for every object of the dump
  uint32_t level = 0;
  uint32_t maxLevels = 10000;
  bool filter = false;
  bool backtraces = false;
};

bool parseWalkerOptions(const char* command, bool hotspots, const Args& args, size_t& at, WalkerOptions& o,
                        std::string& problem) {
  if (at >= args.size() || args[at].rfind("--", 0) == 0) {
    problem = std::string(command) + " needs a DUMP";
    return false;
  }
  o.dump = args[at++];
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    const std::string option = args[at++];
    char* end = nullptr;
    const bool hasValue = at < args.size() && !args[at].empty();
    const long value = hasValue ? std::strtol(args[at].c_str(), &end, 10) : -1;
    const bool number = hasValue && *end == '\0';
    if (option == "--class" && hasValue) {
      o.className = args[at++];
    } else if (option == "--level" && number && value >= 0 && value <= 3) {
      o.level = static_cast<uint32_t>(value);
      at++;
    } else if (!hotspots && option == "--max-levels" && number && value >= 0 && value <= 100000) {
      o.maxLevels = static_cast<uint32_t>(value);
      at++;
    } else if (hotspots && option == "--filter") {
      o.filter = true;
    } else if (hotspots && option == "--backtraces") {
      o.backtraces = true;
    } else {
      problem = std::string(command) + ": unknown option or bad value: " + option +
                " (--level 0 to 3, --max-levels 0 to 100000)";
      return false;
    }
  }
  return true;
}

// The figures of the saved dump's objects that the options select.
bool figures(const WalkerOptions& o, const char* command, std::vector<frontend::HeapWalkerFigure>* out) {
  std::vector<frontend::ClassDescription> classes;
  auto file = loadSavedDump(o.dump, command, &classes);
  if (!file) return false;
  *out = frontend::figuresOf(*file, classes, o.className);
  return true;
}

bool failed(frontend::Client& client, const char* command) {
  std::cerr << "kelmorant-cli: " << command << ": " << client.error() << "\n";
  return false;
}

}  // namespace

bool parseHeapWalkerTree(const Args& args, size_t& at, Step& step, std::string& problem) {
  WalkerOptions o;
  if (!parseWalkerOptions("heap-walker-tree", false, args, at, o, problem)) return false;
  step = [o](frontend::Client& client, std::ostream& out) {
    frontend::HeapWalkerTreeRequest request;
    if (!figures(o, "heap-walker-tree", &request.figures)) return false;
    request.level = o.level;
    request.maxLevels = o.maxLevels;
    auto answer = client.ask<frontend::HeapWalkerTreeAnswer>(request.encode());
    if (!answer) return failed(client, "heap-walker-tree");
    if (frontend::MethodNames* n = sharedNames()) n->add(answer->methods, answer->classes);
    if (!answer->tree) {
      out << "no allocation tree\n";
      return true;
    }
    out << "all  " << answer->tree->time << " bytes  " << answer->tree->count << " objects\n";
    printTree(out, *answer->tree, 1);
    out.flush();
    return true;
  };
  return true;
}

bool parseHeapWalkerHotspots(const Args& args, size_t& at, Step& step, std::string& problem) {
  WalkerOptions o;
  if (!parseWalkerOptions("heap-walker-hotspots", true, args, at, o, problem)) return false;
  step = [o](frontend::Client& client, std::ostream& out) {
    frontend::HeapWalkerHotspotsRequest request;
    if (!figures(o, "heap-walker-hotspots", &request.figures)) return false;
    request.level = o.level;
    request.filter = o.filter;
    auto answer = client.ask<frontend::HeapWalkerHotspotsAnswer>(request.encode());
    if (!answer) return failed(client, "heap-walker-hotspots");
    if (frontend::MethodNames* n = sharedNames()) n->add(answer->methods, answer->classes);
    if (answer->hotspots && o.backtraces) {
      for (frontend::UpdateNode& h : answer->hotspots->children) {
        auto back = client.ask<frontend::HeapWalkerBacktraceAnswer>(
            frontend::HeapWalkerBacktraceAnswer::request(h.method));
        if (!back) return failed(client, "heap-walker-hotspots");
        if (back->backtraces) {
          h.children = back->backtraces->children;
          h.more = false;
        }
      }
    }
    if (answer->hotspots) printTree(out, *answer->hotspots, 0);
    out << "total  " << answer->total << " bytes\n";
    out.flush();
    return true;
  };
  return true;
}

}  // namespace heapcli
