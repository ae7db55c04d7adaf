/*
 * Asks a front-end client for its views and turns the answers into bytes that can be compared
 * between a live and a loaded session. askEveryView() lets Asker send the requests at once and
 * store each answer in AskedViews with a function that can encode it. inOneForm() runs those
 * functions later through a OneForm, which maps identities, sorts lists without a meaningful order
 * and gathers descriptions in a set. differences() then compares two such results by request name.
 * Requests and answers use separate identity maps, so the answer map may be built after the asking
 * is over.
 */
#include "ViewsInOneForm.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <tuple>

#include "frontend/Wire.h"
#include "frontend/answers/CallTraces.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/ExecutionSites.h"
#include "frontend/answers/Hotspots.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/MethodGraph.h"
#include "frontend/answers/MethodStatistics.h"
#include "frontend/answers/Monitors.h"
#include "frontend/answers/Telemetry.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "frontend/answers/ThreadDump.h"

namespace snapshottest {

namespace {

using Bytes = std::vector<uint8_t>;
using frontend::UpdateNode;
using frontend::WireWriter;

// Looks through the records first, then the threads, and takes the first match. With a translation
// from 7 to 70, id 7 becomes 70, while an unlisted 9 stays 9. Zero is returned before the search,
// so it can never be translated.
uint64_t translated(const frontend::LoadDataAnswer& data, uint64_t id) {
  if (id == 0) return 0;
  for (const auto* list : {&data.records, &data.threads}) {
    for (const frontend::IdentityTranslation& t : *list) {
      if (t.oldId == id) return t.newId;
    }
  }
  return id;  // not a record the file carries (annotation ids, object ids)
}

// Writes a list whose order carries no meaning: each element encoded on its
// own, the encodings sorted.
template <typename T, typename Encode>
void unordered(WireWriter& out, const std::vector<T>& items, Encode encode) {
  // Sorting the encoded bytes needs no comparison operator on T. Identities are mapped during
  // encoding, before the sort, so the resulting order does not depend on the numbers one side
  // happened to use. Duplicates are kept and therefore still count as a difference.
  std::vector<Bytes> encoded;
  for (const T& item : items) {
    WireWriter one;
    encode(one, item);
    encoded.push_back(one.bytes());
  }
  std::sort(encoded.begin(), encoded.end());
  out.u4(static_cast<uint32_t>(encoded.size()));
  // The size in front of each element keeps the borders between elements visible in the joined
  // bytes.
  for (const Bytes& e : encoded) out.u4(static_cast<uint32_t>(e.size())).raw(e);
}

// Ordered lists keep their order.
template <typename T, typename Encode>
void ordered(WireWriter& out, const std::vector<T>& items, Encode encode) {
  // The count goes first so that a list cannot run into the fields written after it.
  out.u4(static_cast<uint32_t>(items.size()));
  for (const T& item : items) encode(out, item);
}

}  // namespace

// The parts answers share, written in one form: identities mapped, lists
// without a meaningful order sorted, the description tails collected.
class OneForm {
 public:
  // Both arguments are kept by reference and must outlive the form; described is filled as answers
  // are encoded.
  OneForm(const IdMap& ids, std::set<std::string>& described) : ids_(ids), described_(described) {}

  uint64_t id(uint64_t sideId) const { return ids_(sideId); }

  // Writes a node and its whole subtree. Children are encoded by recursion and sorted at each
  // level, so two trees that differ only in the order of siblings give the same bytes. Annotation
  // ids keep their order and are not mapped.
  void node(WireWriter& out, const UpdateNode& n) const {
    out.native8(id(n.method)).u2(n.line).s8(n.time).u4(n.count).u1(n.more ? 1 : 0);
    ordered(out, n.ids, [](WireWriter& o, uint32_t annotation) { o.u4(annotation); });
    unordered(out, n.children, [this](WireWriter& o, const UpdateNode& c) { node(o, c); });
  }
  // Steps keep their order, since a path with its steps swapped is a different path.
  void path(WireWriter& out, const std::vector<frontend::PathStep>& steps) const {
    ordered(out, steps, [this](WireWriter& o, const frontend::PathStep& s) { o.native8(id(s.method)).u2(s.line); });
  }
  // Descriptions go into the shared set, not into the bytes of the answer. A method described with
  // one view on the live side and with another on the loaded side is thus no difference, and
  // repeats collapse. A method's signature is part of its entry, so overloads stay apart.
  void describe(const std::vector<frontend::MethodDescription>& methods,
                const std::vector<frontend::ClassDescription>& classes) {
    for (const auto& m : methods) described_.insert("method " + m.name + m.signature);
    for (const auto& c : classes) described_.insert("class " + c.name);
  }
  // Threads are sorted by their encoding, while the status changes within a thread, its creation
  // stack and the bookmarks keep the order of the answer. This is also used for the thread
  // descriptions nested in monitor and thread dump answers.
  void threads(WireWriter& out, const frontend::ThreadDescriptionsAnswer& a) {
    unordered(out, a.threads, [this](WireWriter& o, const frontend::ThreadDescription& t) {
      o.native8(id(t.id)).string(t.name).string(t.group).string(t.parent).s8(t.javaId).s8(t.startTime);
      o.s8(t.endTime).s8(t.lastCpuTime);
      ordered(o, t.statusChanges, [](WireWriter& w, const frontend::ThreadStatusChange& c) {
        w.u1(c.status).s8(c.time);
      });
      o.native8(id(t.creator));
      path(o, t.creationStack);
    });
    ordered(out, a.bookmarks, [](WireWriter& o, const frontend::Bookmark& b) { o.s8(b.time).string(b.text); });
    describe(a.methods, a.classes);
  }
  // The event's class, thread and owner and both node lists hold identities and are mapped;
  // displayId is written as it came. Events are sorted, but the entries of each node list stay in
  // order.
  void events(WireWriter& out, const std::vector<frontend::MonitorEvent>& list) const {
    unordered(out, list, [this](WireWriter& o, const frontend::MonitorEvent& e) {
      o.u1(e.type).s8(e.start).u1(e.raw ? 1 : 0).u4(e.displayId).native8(id(e.classId)).u4(e.duration);
      o.native8(id(e.thread)).native8(id(e.owner));
      ordered(o, e.node, [this](WireWriter& w, uint64_t n) { w.native8(id(n)); });
      ordered(o, e.ownerNode, [this](WireWriter& w, uint64_t n) { w.native8(id(n)); });
    });
  }
  void times(WireWriter& out, const frontend::MonitorTimes& t) const {
    out.u4(t.blockingCount).s8(t.blockingTime).u4(t.waitingCount).s8(t.waitingTime);
    // The annotation id is written unmapped, unlike the identities elsewhere in this class.
    out.u4(t.netIoCount).s8(t.netIoTime).s8(t.annotationId);
  }

 private:
  const IdMap& ids_;
  std::set<std::string>& described_;
};

namespace {

// The top-level node with the most time (then the most invocations, the
// largest subtree), as a path of this side's identities; empty without one.
std::vector<frontend::PathStep> largestChild(const std::vector<UpdateNode>& children) {
  const UpdateNode* best = nullptr;
  auto key = [](const UpdateNode& n) { return std::make_tuple(n.time, n.count, n.size()); };
  for (const UpdateNode& child : children) {
    if (best == nullptr || key(child) > key(*best)) best = &child;
  }
  if (best == nullptr) return {};
  // The identity is left unmapped because the path goes back to the client whose answer it came
  // from.
  return {frontend::PathStep{best->method, best->line}};
}

}  // namespace

// Sends the requests to one client and records the answers in order. It holds references only, so
// the client, the map and the output must outlive it.
class Asker {
 public:
  Asker(frontend::Client& client, const IdMap& requestIds, AskedViews& out)
      : client_(client), requestIds_(requestIds), out_(out) {}

  // Asks now; `encode(writer, answer, form)` puts the answer into one form
  // once the identities are known.
  template <typename Answer, typename Encode>
  std::optional<Answer> ask(const std::string& name, const Bytes& payload, Encode encode) {
    // The request is sent here, but encoding waits until inOneForm() supplies the identity map.
    std::optional<Answer> answer = client_.ask<Answer>(payload);
    if (!answer) {
      const std::string error = "failed: " + client_.error();
      // The error text is copied now and becomes the answer's bytes. A failed request thus keeps
      // its place in the list, and a failure on one side alone shows up as a difference.
      out_.asked_.push_back({name, [error](WireWriter& w, OneForm&) { w.raw(Bytes(error.begin(), error.end())); }});
      return answer;
    }
    // The answer and the encoder are stored by value because they are used after the Asker is
    // gone. An encoder passed to ask() must therefore not capture references to locals or to the
    // Asker; the form it needs arrives as an argument.
    out_.asked_.push_back({name, [kept = *answer, encode](WireWriter& w, OneForm& form) { encode(w, kept, form); }});
    return answer;
  }

  // Thread 0 leaves the thread list at its default. Another thread is given in the caller's
  // identities and mapped to those of this client.
  frontend::CpuViewParameters view(uint64_t thread = 0,
                                   frontend::AggregationLevel level = frontend::AggregationLevel::kMethod) const {
    frontend::CpuViewParameters v;
    v.level = level;
    if (thread != 0) v.threads = {requestIds_(thread)};
    return v;
  }

  static void tree(WireWriter& w, const frontend::InvocationTreeAnswer& a, OneForm& form) {
    // The flag tells a missing tree from one that is present but has no children.
    w.u1(a.tree ? 1 : 0);
    if (a.tree) form.node(w, *a.tree);
    form.path(w, a.selection);
    w.native8(form.id(a.foundThread)).u4(a.mode);
    form.describe(a.methods, a.classes);
  }
  static void expanded(WireWriter& w, const std::optional<UpdateNode>& node, OneForm& form) {
    w.u1(node ? 1 : 0);
    if (node) form.node(w, *node);
  }

  // The single-thread request is made only for a nonzero thread. Two sides to be compared must
  // therefore both pass zero or both pass a thread, or their request lists differ.
  void invocationTrees(uint64_t thread) {
    frontend::InvocationTreeRequest whole;
    whole.maxLevels = 10001;
    ask<frontend::InvocationTreeAnswer>("41 whole tree", whole.encode(), tree);
    // The variants start as copies of the whole-tree request, so they share its level limit and
    // differ only in the view.
    frontend::InvocationTreeRequest classes = whole;
    classes.view = view(0, frontend::AggregationLevel::kClass);
    ask<frontend::InvocationTreeAnswer>("41 classes", classes.encode(), tree);
    frontend::InvocationTreeRequest all = whole;
    all.view.mode = frontend::ThreadStateMode::kAll;
    ask<frontend::InvocationTreeAnswer>("41 every state", all.encode(), tree);
    if (thread != 0) {
      frontend::InvocationTreeRequest one = whole;
      one.view = view(thread);
      ask<frontend::InvocationTreeAnswer>("41 one thread", one.encode(), tree);
    }
    // A tree cut below the top level, then its largest node expanded (9).
    frontend::InvocationTreeRequest cut;
    cut.maxLevels = 1;
    auto shown = ask<frontend::InvocationTreeAnswer>("41 cut", cut.encode(), tree);
    frontend::ExpandNodeRequest expand;
    expand.maxLevels = 12345;
    // Without a tree the path stays empty and the request is still sent, which keeps the order of
    // requests the same on both sides.
    if (shown && shown->tree) expand.path = largestChild(shown->tree->children);
    ask<frontend::ExpandNodeAnswer>("9 expanded", expand.encode(),
                                    [](WireWriter& w, const frontend::ExpandNodeAnswer& a, OneForm& form) {
                                      expanded(w, a.node, form);
                                      w.u4(a.mode);
                                    });
  }

  // Hot spots are sorted by their encoding even when the request asked for sorted ones, so the
  // order the client delivers is not compared.
  static void hot(WireWriter& w, const frontend::HotspotsAnswer& a, OneForm& form) {
    unordered(w, a.hotspots, [&form](WireWriter& o, const UpdateNode& n) { form.node(o, n); });
    w.s8(a.total);
    form.describe(a.methods, a.classes);
  }

  void hotspots(uint64_t thread) {
    frontend::HotspotsRequest sorted;
    auto shown = ask<frontend::HotspotsAnswer>("42 sorted", sorted.encode(), hot);
    // The hot spot with the most time, expanded (10).
    frontend::HotspotExpandRequest expand;
    expand.maxLevels = 12345;
    // Expands a node taken from the answer just received, so the path holds identities this client
    // knows.
    if (shown) expand.path = largestChild(shown->hotspots);
    ask<frontend::HotspotExpandAnswer>("10 expanded", expand.encode(),
                                       [](WireWriter& w, const frontend::HotspotExpandAnswer& a, OneForm& form) {
                                         expanded(w, a.node, form);
                                       });
    frontend::HotspotsRequest all;
    all.sorted = false;
    all.fullBacktraces = true;
    ask<frontend::HotspotsAnswer>("42 unsorted with backtraces", all.encode(), hot);
    frontend::HotspotsRequest filtered;
    filtered.filteredCallsToCaller = true;
    filtered.view = view(0, frontend::AggregationLevel::kClass);
    ask<frontend::HotspotsAnswer>("42 classes, filtered calls to caller", filtered.encode(), hot);
    if (thread != 0) {
      frontend::HotspotsRequest one;
      one.view = view(thread);
      one.fullBacktraces = true;
      ask<frontend::HotspotsAnswer>("42 one thread", one.encode(), hot);
    }
  }

  void graph() {
    // One encoder serves both graph requests. Edges and methods are each sorted on their own, and
    // caller and callee are mapped before the sort.
    auto edges = [](WireWriter& w, const frontend::MethodGraphAnswer& a, OneForm& form) {
      unordered(w, a.edges, [&form](WireWriter& o, const frontend::GraphEdge& e) {
        o.native8(form.id(e.caller)).native8(form.id(e.callee)).s8(e.time).u4(e.count);
      });
      unordered(w, a.methods, [&form](WireWriter& o, const frontend::GraphMethod& m) {
        o.native8(form.id(m.method)).s8(m.totalTime).s8(m.selfTime).u4(m.count);
      });
      form.describe(a.methodDescriptions, a.classDescriptions);
    };
    frontend::MethodGraphRequest runnable;
    ask<frontend::MethodGraphAnswer>("50 runnable", runnable.encode(), edges);
    frontend::MethodGraphRequest all;
    all.view.mode = frontend::ThreadStateMode::kAll;
    ask<frontend::MethodGraphAnswer>("50 every state", all.encode(), edges);
  }

  void sites() {
    // Each site is written as thread, prefix and chain, with the sites sorted; the chain goes
    // through the same node encoding as the trees.
    auto encode = [](WireWriter& w, const frontend::ExecutionSitesAnswer& a, OneForm& form) {
      unordered(w, a.sites, [&form](WireWriter& o, const frontend::ExecutionSite& s) {
        o.native8(form.id(s.thread)).string(s.prefix);
        form.node(o, s.chain);
      });
      form.describe(a.methods, a.classes);
    };
    frontend::ExecutionSitesRequest every;
    every.prefixes = {""};
    ask<frontend::ExecutionSitesAnswer>("79 every probe", every.encode(), encode);
    frontend::ExecutionSitesRequest classes;
    classes.level = 1;
    classes.prefixes = {"demo", "probe"};
    ask<frontend::ExecutionSitesAnswer>("79 two prefixes by class", classes.encode(), encode);
  }

  // The history encoder is shared by two equal requests stored under different names. Each answer
  // is compared with its counterpart on the other side, not with the other answer of the same
  // side. Finished and open events are kept as separate lists.
  void monitors(const std::vector<uint32_t>& displayIds) {
    auto history = [](WireWriter& w, const frontend::MonitorHistoryAnswer& a, OneForm& form) {
      form.events(w, a.finished);
      form.events(w, a.open);
      w.s4(a.blockThreshold).s4(a.waitThreshold);
      form.threads(w, a.threads);
    };
    ask<frontend::MonitorHistoryAnswer>("35 first", frontend::MonitorHistoryAnswer::request(), history);
    ask<frontend::MonitorHistoryAnswer>("35 again", frontend::MonitorHistoryAnswer::request(), history);
    ask<frontend::CurrentMonitorsAnswer>("36", frontend::CurrentMonitorsAnswer::request(),
                                         [](WireWriter& w, const frontend::CurrentMonitorsAnswer& a, OneForm& form) {
                                           form.events(w, a.open);
                                           form.threads(w, a.threads);
                                         });
    // The grouping belongs in the name because answers are stored by name; with one shared name
    // the last answer would replace the others.
    for (uint32_t grouping : {1u, 2u, 7u}) {
      ask<frontend::MonitorStatsAnswer>(
          "37 grouping " + std::to_string(grouping), frontend::MonitorStatsAnswer::request(grouping),
          [](WireWriter& w, const frontend::MonitorStatsAnswer& a, OneForm& form) {
            unordered(w, a.rows, [&form](WireWriter& o, const frontend::MonitorStatsAnswer::Row& row) {
              o.string(row.name);
              form.times(o, row.times);
            });
            // This answer has class descriptions but no methods to pass on.
            form.describe({}, a.classes);
          });
    }
    // The display ids should be distinct, since a repeated one would give two requests the same
    // name.
    for (uint32_t displayId : displayIds) {
      ask<frontend::MonitorIdAnswer>("75 display id " + std::to_string(displayId),
                                     frontend::MonitorIdAnswer::request(displayId),
                                     [](WireWriter& w, const frontend::MonitorIdAnswer& a, OneForm&) { w.s8(a.id); });
    }
  }

  // Asks for the recordings that need no thread or view: call traces, method statistics, thread
  // dumps and telemetry. Traces, dumps within a thread and telemetry rows keep their order;
  // statistics by method and dumps by thread are sorted.
  void recorded() {
    ask<frontend::CallTracesAnswer>(
        "65", frontend::CallTracesAnswer::request(),
        [](WireWriter& w, const frontend::CallTracesAnswer& a, OneForm& form) {
          ordered(w, a.entries, [&form](WireWriter& o, const frontend::TraceEntry& e) {
            o.native8(form.id(e.thread)).native8(form.id(e.method)).s8(e.time);
          });
          ordered(w, a.traceStarts, [](WireWriter& o, uint32_t s) { o.u4(s); });
          form.describe(a.methods, a.classes);
        });
    ask<frontend::MethodStatisticsAnswer>(
        "72", frontend::MethodStatisticsAnswer::request(),
        [](WireWriter& w, const frontend::MethodStatisticsAnswer& a, OneForm& form) {
          unordered(w, a.methods, [&form](WireWriter& o, const frontend::MethodStatisticsEntry& e) {
            o.native8(form.id(e.method)).u4(e.record.bucketWidth);
            // Buckets, counts and totals follow each other without a count in front, in the order
            // the record holds them.
            for (const frontend::StatisticsBucket& b : e.record.buckets) {
              o.u4(b.key);
              for (uint32_t c : b.counts) o.u4(c);
            }
            for (const frontend::StatisticsTotal& t : e.record.totals) o.s8(t.sum).u4(t.minimum).u4(t.maximum);
          });
          form.describe(a.descriptions, a.classes);
        });
    // The answer's current time is the clock's, not the recording's.
    ask<frontend::ThreadDumpAnswer>(
        "74", frontend::ThreadDumpAnswer::request(false),
        [](WireWriter& w, const frontend::ThreadDumpAnswer& a, OneForm& form) {
          unordered(w, a.threads, [&form](WireWriter& o, const frontend::ThreadDumps& t) {
            o.native8(form.id(t.thread));
            ordered(o, t.dumps, [&form](WireWriter& d, const frontend::StackDump& s) {
              d.s8(s.time);
              form.path(d, s.frames);
            });
          });
          w.u4(a.reserved);
          form.threads(w, a.descriptions);
        });
    ask<frontend::TelemetryAnswer>(
        "22", frontend::TelemetryAnswer::request(), [](WireWriter& w, const frontend::TelemetryAnswer& a, OneForm&) {
          const frontend::TelemetryRecord& r = a.record;
          ordered(w, r.descriptions, [](WireWriter& o, const frontend::TelemetryDescription& d) {
            o.u4(d.type).string(d.name).s8(d.value);
          });
          w.u4(r.customColumns);
          ordered(w, r.rows, [](WireWriter& o, const frontend::TelemetryRow& row) {
            o.s8(row.time);
            // The values of a row are written without a count, while the custom ones after them
            // carry theirs.
            for (int32_t v : row.values) o.s4(v);
            ordered(o, row.custom, [](WireWriter& c, int32_t v) { c.s4(v); });
          });
          ordered(w, r.bookmarks, [](WireWriter& o, const frontend::Bookmark& b) { o.s8(b.time).string(b.text); });
        });
  }

  // Writes nothing to the answer's bytes; the content reaches the comparison only through the
  // described set. A failed request still differs from a successful one, as its bytes hold the
  // error text.
  void descriptions() {
    ask<frontend::DescriptionsAnswer>(
        "60", frontend::DescriptionsAnswer::request(),
        [](WireWriter&, const frontend::DescriptionsAnswer& a, OneForm& form) { form.describe(a.methods, a.classes); });
  }
  void threadDescriptions() {
    ask<frontend::ThreadDescriptionsAnswer>(
        "11", frontend::ThreadDescriptionsAnswer::request(),
        [](WireWriter& w, const frontend::ThreadDescriptionsAnswer& a, OneForm& form) { form.threads(w, a); });
  }

 private:
  frontend::Client& client_;
  const IdMap& requestIds_;
  AskedViews& out_;
};

namespace {

std::string hex(const Bytes& bytes) {
  std::string out;
  // Two digits and the terminator that snprintf adds.
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

}  // namespace

// The map for a side whose identities are already the ones to compare in.
IdMap sameIds() {
  return [](uint64_t id) { return id; };
}

// Captures a copy of the load answer, so the map stays valid after the caller's object is gone.
IdMap translation(const frontend::LoadDataAnswer& loadData) {
  return [loadData](uint64_t id) { return translated(loadData, id); };
}

ViewsInOneForm AskedViews::inOneForm(const IdMap& answerIds) const {
  ViewsInOneForm out;
  // The form writes straight into out.described, so descriptions from all answers meet in one set.
  OneForm form(answerIds, out.described);
  for (const Asked& a : asked_) {
    WireWriter w;
    a.encode(w, form);
    out.order.push_back(a.name);
    // Names are the keys here: a second request with the same name would overwrite the first
    // answer while order lists both.
    out.answers[a.name] = w.bytes();
  }
  return out;
}

// The sequence of calls is fixed, so two sides asked with equal display ids, and both with or both
// without a thread, get the same list of names. requestIds maps the thread only; monitorDisplayIds
// are sent as given.
AskedViews askEveryView(frontend::Client& client, const IdMap& requestIds, uint64_t thread,
                        const std::vector<uint32_t>& monitorDisplayIds) {
  AskedViews out;
  Asker asker(client, requestIds, out);
  asker.descriptions();
  asker.threadDescriptions();
  asker.invocationTrees(thread);
  asker.hotspots(thread);
  asker.graph();
  asker.sites();
  asker.monitors(monitorDisplayIds);
  asker.recorded();
  return out;
}

// Returns an empty string when both sides agree. Otherwise it holds one block for each differing
// answer with both sides in hex, then the descriptions found on one side only.
std::string differences(const ViewsInOneForm& live, const ViewsInOneForm& loaded) {
  std::ostringstream out;
  // A request asked on the loaded side only is reported by this line alone, since the loop below
  // walks the live names.
  if (live.order != loaded.order) out << "the requests differ\n";
  for (const std::string& name : live.order) {
    const auto found = loaded.answers.find(name);
    const Bytes& mine = live.answers.at(name);
    if (found == loaded.answers.end() || found->second != mine) {
      out << name << ":\n  live   " << hex(mine) << "\n  loaded "
          << (found == loaded.answers.end() ? std::string("(not asked)") : hex(found->second)) << "\n";
    }
  }
  // Two passes are needed because each finds only the names missing from the other set.
  for (const std::string& name : live.described) {
    if (!loaded.described.count(name)) out << "described live only: " << name << "\n";
  }
  for (const std::string& name : loaded.described) {
    if (!live.described.count(name)) out << "described loaded only: " << name << "\n";
  }
  return out.str();
}

}  // namespace snapshottest
