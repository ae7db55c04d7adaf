/*
 * Runs queries about a saved dump's objects against the agent's allocation data. One option parser
 * serves all three commands, and each step loads the dump, turns its records into figures and
 * sends those with a tree or hot spot request. The tree and hot spot steps print the answer. The
 * selecting step uses the answer only to translate names into method and line steps, sends these
 * in a second request, and counts the dump's records whose node is in the returned set.
 * Descriptions from an answer must reach the shared names before that answer's nodes are printed
 * or matched by name.
 */
#include "HeapWalkerCommands.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "HeapDumpCommands.h"
#include "frontend/answers/HeapWalker.h"

namespace heapcli {

namespace {

// Filled once by the parser and then captured by value in the step, so it must own its strings.
// Fields that a command has no option for keep the defaults given here.
struct WalkerOptions {
  std::string dump;
  std::string className;  // "" for every object of the dump
  uint32_t level = 0;
  uint32_t maxLevels = 10000;
  bool filter = false;
  bool backtraces = false;
  // heap-walker-select: names as heap-walker-tree prints them, or with a hot
  // spot the backtrace's callers as heap-walker-hotspots --backtraces prints them
  std::vector<std::string> path;
  bool descendants = false;
  std::string hotspot;  // heap-walker-select: a hot spot's name instead of a tree path
};

// "a/b" gives a and b, and an empty text gives no names at all. A leading slash yields an empty
// first name, while a trailing one adds nothing.
std::vector<std::string> splitPath(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream in(text);
  for (std::string name; std::getline(in, name, '/');) names.push_back(name);
  return names;
}

enum class Kind { kTree, kHotspots, kSelect };

// Shared by the three commands; the kind decides which options exist, so --class is refused for a
// selection and --max-levels is accepted for the tree alone. DUMP must come first. On success the
// index is left on the first argument that does not start with "--".
bool parseWalkerOptions(const char* command, Kind kind, const Args& args, size_t& at, WalkerOptions& o,
                        std::string& problem) {
  const bool hotspots = kind == Kind::kHotspots;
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
    // The text must be a number to its last character: "2" passes, while "2x" stops at the x and
    // is refused. The end pointer is set only when there is a value, so the value test has to come
    // first.
    const bool number = hasValue && *end == '\0';
    if (kind == Kind::kSelect && option == "--path" && hasValue) {
      // The index moves past a value only in the branch that accepts it, so an option without a
      // value, such as --filter, leaves the next argument for the next round.
      o.path = splitPath(args[at++]);
    } else if (kind == Kind::kSelect && option == "--hotspot" && hasValue) {
      o.hotspot = args[at++];
    } else if (kind == Kind::kSelect && option == "--descendants") {
      o.descendants = true;
    } else if (kind != Kind::kSelect && option == "--class" && hasValue) {
      o.className = args[at++];
    } else if (option == "--level" && number && value >= 0 && value <= 3) {
      o.level = static_cast<uint32_t>(value);
      at++;
    } else if (kind == Kind::kTree && option == "--max-levels" && number && value >= 0 && value <= 100000) {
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
  // Both may be given together: --path then means the callers of the hot spot and no longer a path
  // from the root of the tree.
  if (kind == Kind::kSelect && o.path.empty() && o.hotspot.empty()) {
    problem = std::string(command) + " needs --path M/M... or --hotspot M";
    return false;
  }
  if (kind == Kind::kSelect && !o.hotspot.empty() && o.descendants) {
    problem = std::string(command) + ": --descendants selects tree nodes, not a hot spot";
    return false;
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

// Returns false so that a step can report the client's error and fail in one statement.
bool failed(frontend::Client& client, const char* command) {
  std::cerr << "kelmorant-cli: " << command << ": " << client.error() << "\n";
  return false;
}

// Follows names down a tree as the views print them; the steps taken go to
// `steps`. False (with a message) when a name is not among the children.
bool followPath(const frontend::UpdateNode* at, const std::vector<std::string>& path, const char* command,
                std::vector<frontend::PathStep>* steps) {
  // Without shared names a node is matched by its method number in decimal, so the path would have
  // to be spelled with numbers, as in "12/40".
  frontend::MethodNames* names = sharedNames();
  for (const std::string& name : path) {
    // The scan does not stop at a match, so among siblings shown under the same name the last one
    // is taken. With no tree at all the loop is skipped and the first name is reported as not
    // found.
    const frontend::UpdateNode* next = nullptr;
    // The children themselves, never a copy: the step found must outlive the loop.
    for (size_t i = 0; at != nullptr && i < at->children.size(); ++i) {
      const frontend::UpdateNode& c = at->children[i];
      const std::string shownName = names != nullptr ? names->of(c.method) : std::to_string(c.method);
      if (shownName == name) next = &c;
    }
    if (next == nullptr) {
      std::cerr << "kelmorant-cli: " << command << ": no node " << name << " on the path\n";
      return false;
    }
    // Method and line are copied, so the steps remain valid after the answer that holds the tree
    // is gone.
    steps->push_back({next->method, next->line});
    at = next;
  }
  return true;
}

// Command 21 kind 4: the nodes of a path of the allocation tree at the level.
std::optional<frontend::HeapWalkerDataSetAnswer> selectTreePath(frontend::Client& client, const WalkerOptions& o,
                                                               std::vector<frontend::HeapWalkerFigure> figures,
                                                               const char* command) {
  // The tree at the level names the path's steps (method and line).
  frontend::HeapWalkerTreeRequest view;
  view.figures = std::move(figures);
  // Both requests must use the same level, or the steps found in this tree would be looked up in a
  // differently grouped one.
  view.level = o.level;
  auto shown = client.ask<frontend::HeapWalkerTreeAnswer>(view.encode());
  if (!shown) {
    failed(client, command);
    return std::nullopt;
  }
  // Needed before the path is followed, since the nodes are matched by the names these
  // descriptions supply.
  if (frontend::MethodNames* names = sharedNames()) names->add(shown->methods, shown->classes);
  frontend::HeapWalkerTreeSelection selection;
  selection.descendants = o.descendants;
  // The pointer leads into the answer, which stays alive until this function returns. An unknown
  // name has already been reported, so nothing is printed here.
  if (!followPath(shown->tree ? &*shown->tree : nullptr, o.path, command, &selection.path)) return std::nullopt;
  frontend::HeapWalkerDataSetRequest request;
  request.level = o.level;
  request.selections = {selection};
  // This request sets only the level and the selection; the dump's figures went out with the tree
  // request above.
  auto set = client.ask<frontend::HeapWalkerDataSetAnswer>(request.encode());
  if (!set) failed(client, command);
  return set;
}

// Command 21 kind 6: a hot spot at the level, whole or along the callers of
// its backtraces.
std::optional<frontend::HeapWalkerDataSetAnswer> selectHotspot(frontend::Client& client, const WalkerOptions& o,
                                                              std::vector<frontend::HeapWalkerFigure> figures,
                                                              const char* command) {
  frontend::HeapWalkerHotspotsRequest view;
  view.figures = std::move(figures);
  view.level = o.level;
  auto shown = client.ask<frontend::HeapWalkerHotspotsAnswer>(view.encode());
  if (!shown) {
    failed(client, command);
    return std::nullopt;
  }
  if (frontend::MethodNames* names = sharedNames()) names->add(shown->methods, shown->classes);
  std::vector<frontend::PathStep> path;
  // The name is passed as a single step and is not split at slashes. On success the path holds
  // exactly one entry, which the two uses of its back below rely on.
  if (!followPath(shown->hotspots ? &*shown->hotspots : nullptr, {o.hotspot}, command, &path)) return std::nullopt;
  // A hot spot is named by its method alone.
  path.back().line = 0;
  // Callers are looked up in a separate tree fetched for this one method. Their steps are appended
  // to the same path, so hot spot M with --path A/B is sent as M, A, B, where only M has its line
  // cleared.
  if (!o.path.empty()) {
    auto back = client.ask<frontend::HeapWalkerBacktraceAnswer>(
        frontend::HeapWalkerBacktraceAnswer::request(path.back().method));
    if (!back) {
      failed(client, command);
      return std::nullopt;
    }
    if (!followPath(back->backtraces ? &*back->backtraces : nullptr, o.path, command, &path)) return std::nullopt;
  }
  frontend::HeapWalkerHotspotSelectionRequest request;
  request.level = o.level;
  request.paths = {path};
  auto set = client.ask<frontend::HeapWalkerDataSetAnswer>(request.encode());
  if (!set) failed(client, command);
  return set;
}

}  // namespace

bool parseHeapWalkerTree(const Args& args, size_t& at, Step& step, std::string& problem) {
  WalkerOptions o;
  if (!parseWalkerOptions("heap-walker-tree", Kind::kTree, args, at, o, problem)) return false;
  step = [o](frontend::Client& client, std::ostream& out) {
    frontend::HeapWalkerTreeRequest request;
    if (!figures(o, "heap-walker-tree", &request.figures)) return false;
    request.level = o.level;
    request.maxLevels = o.maxLevels;
    auto answer = client.ask<frontend::HeapWalkerTreeAnswer>(request.encode());
    if (!answer) return failed(client, "heap-walker-tree");
    if (frontend::MethodNames* n = sharedNames()) n->add(answer->methods, answer->classes);
    // An answer without a tree is a valid result, so the step still succeeds.
    if (!answer->tree) {
      out << "no allocation tree\n";
      return true;
    }
    // For allocation data the node's time field carries bytes and its count field carries objects.
    out << "all  " << answer->tree->time << " bytes  " << answer->tree->count << " objects\n";
    printTree(out, *answer->tree, 1);
    out.flush();
    return true;
  };
  return true;
}

bool parseHeapWalkerHotspots(const Args& args, size_t& at, Step& step, std::string& problem) {
  WalkerOptions o;
  if (!parseWalkerOptions("heap-walker-hotspots", Kind::kHotspots, args, at, o, problem)) return false;
  step = [o](frontend::Client& client, std::ostream& out) {
    frontend::HeapWalkerHotspotsRequest request;
    if (!figures(o, "heap-walker-hotspots", &request.figures)) return false;
    request.level = o.level;
    request.filter = o.filter;
    auto answer = client.ask<frontend::HeapWalkerHotspotsAnswer>(request.encode());
    if (!answer) return failed(client, "heap-walker-hotspots");
    if (frontend::MethodNames* n = sharedNames()) n->add(answer->methods, answer->classes);
    if (answer->hotspots && o.backtraces) {
      // Each hot spot costs one more request. The callers replace the node's children in place,
      // hence the non-const reference, and a single printing pass below shows both. Printing
      // starts only after the last request, so a failure on the way leaves the output empty.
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
    // Printed even when the answer holds no hot spots.
    out << "total  " << answer->total << " bytes\n";
    out.flush();
    return true;
  };
  return true;
}

bool parseHeapWalkerSelect(const Args& args, size_t& at, Step& step, std::string& problem) {
  WalkerOptions o;
  if (!parseWalkerOptions("heap-walker-select", Kind::kSelect, args, at, o, problem)) return false;
  step = [o](frontend::Client& client, std::ostream& out) {
    const char* command = "heap-walker-select";
    std::vector<frontend::ClassDescription> classes;
    auto file = loadSavedDump(o.dump, command, &classes);
    if (!file) return false;
    // The empty class name selects every object, so the agent sees the whole dump and not one
    // class of it.
    std::vector<frontend::HeapWalkerFigure> all = frontend::figuresOf(*file, classes, "");
    auto set = o.hotspot.empty() ? selectTreePath(client, o, std::move(all), command)
                                 : selectHotspot(client, o, std::move(all), command);
    if (!set) return false;
    // A set, because membership is tested once per counted record and a dump can hold many.
    const std::set<uint64_t> nodes(set->nodes.begin(), set->nodes.end());
    std::map<uint64_t, std::string> classNames;
    for (const frontend::ClassDescription& c : classes) classNames[c.id] = c.name;
    std::map<std::string, long> perClass;
    long total = 0;
    // Only records of type 2 and arrays are counted, and only if their node was selected. The
    // former are named through their class id, arrays through their type. Three type 2 records of
    // class Foo and one array on selected nodes give two rows, 3 and 1, and a total of 4.
    for (const frontend::HeapDumpRecord& r : file->records) {
      if ((r.type != 2 && !r.isArray()) || nodes.count(r.node) == 0) continue;
      // Looking up an id without a description yields an empty name, which the next line turns
      // into "(unknown class)".
      const std::string name = r.type == 2 ? classNames[r.classId] : frontend::HeapDumpFile::typeName(r.type);
      perClass[name.empty() ? "(unknown class)" : name]++;
      total++;
    }
    out << "objects (class, count):\n";
    // Rows come out in name order, and classes that share a name share one row.
    for (const auto& row : perClass) out << "  " << row.first << "  " << row.second << "\n";
    out << "total  " << total << " objects\n";
    out.flush();
    return true;
  };
  return true;
}

}  // namespace heapcli
