// kv_fault_campaign: runs every write workflow under every fault kind at seeded random
// moments, each run in a child process of its own, and prints what became of them.
//   kv_fault_campaign [--runs N] [--seed S] [--jobs J] [--timeout SECONDS]
//                     [--workflow NAME] [--data DIR] [--libraries DIR] [--show K]
// Exit status: 0 when the goal holds (every run a correct success or a correct failure),
// 1 when it does not, 2 for bad usage or a workflow that fails without a fault.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/campaign/campaign.h"
#include "tools/campaign/wire.h"

namespace kv::campaign {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Options {
  int runs = 10;  // per workflow and fault kind
  unsigned seed = 1;
  int jobs = 4;
  int timeoutSeconds = 120;
  std::string workflow;
  Installation from{KV_SAMPLE_SOURCE, KV_STAGE_PLUGINS};
  Programs programs{KV_SIMD, KV_SHIM_LIBRARY, KV_HOST_BINARY, "/usr/sbin/i2ctransfer"};
  int show = 10;
};

// One run to make: which workflow, under which fault, armed after how many transfers. The
// fault-free runs leave kind null and fault empty, so code that reads through either must be given
// only the seeded runs.
struct Case {
  const Workflow* workflow = nullptr;
  const FaultKind* kind = nullptr;
  std::optional<Fault> fault;
  int64_t after = 0;
};

struct Result {
  Case c;
  Verdict verdict = Verdict::kHarness;
  Observation o;
};

// A run in progress as the parent sees it. The text grows with each read of fd, and index names
// the slot in results that the finished run fills.
struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string text;
  SteadyClock::time_point started;
  size_t index = 0;
};

// The whole text must be a number: from_chars stops at the first character it cannot use, so "10x"
// leaves p short of the end and is refused. A value too large for long sets ec.
bool number(const std::string& text, long lo, long hi, long& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && out >= lo && out <= hi;
}

// Options come in pairs of name and value. A number out of its range makes its own branch false,
// so the chain falls through to the last else and the usage is shown.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    long n = 0;
    if (a == "--runs" && number(v, 1, 100000, n))
      o.runs = static_cast<int>(n);
    else if (a == "--seed" && number(v, 0, 4294967295L, n))
      o.seed = static_cast<unsigned>(n);
    else if (a == "--jobs" && number(v, 1, 256, n))
      o.jobs = static_cast<int>(n);
    else if (a == "--timeout" && number(v, 1, 86400, n))
      o.timeoutSeconds = static_cast<int>(n);
    else if (a == "--show" && number(v, 0, 100000, n))
      o.show = static_cast<int>(n);
    else if (a == "--workflow")
      o.workflow = v;
    else if (a == "--data")
      o.from.data = v;
    else if (a == "--libraries")
      o.from.libraries = v;
    else
      return false;
  }
  // A lone last word is never read by the loop, so it is caught here: "--runs 5" gives argc 3 and
  // passes, "--runs" alone gives argc 2 and fails.
  return argc % 2 == 1;
}

// Starts one run in a forked child that sends its encoded observation back through a pipe. The
// parent closes its copy of the write end, since the read end reports end of file only when no
// writer is left.
Child spawn(const Options& opt, const Case& c, size_t index) {
  int fds[2];
  Child ch;
  if (::pipe(fds) != 0) return ch;
  std::cout.flush();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Observation o = c.workflow->evidence == Evidence::kReadBackAfterKill
                        ? runKilledUpdate(opt.from, opt.programs, c.fault, c.after)
                        : runWorkflow(opt.from, *c.workflow, c.fault, c.after);
    const std::string text = encodeObservation(o);
    // A pipe takes a long text in pieces, so write may accept less than it was given and the loop
    // goes on from there. A failed write exits with 3, which runAll counts as a crash.
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ch.pid = pid;
  ch.fd = fds[0];
  ch.started = SteadyClock::now();
  ch.index = index;
  return ch;
}

// Runs every case, `jobs` at a time; crashes and hangs are verdicts of their own.
void runAll(const Options& opt, std::vector<Result>& results,
            const std::function<Verdict(const Result&)>& verdictOf) {
  std::vector<Child> running;
  size_t nextCase = 0, finished = 0;
  // Reaps one child and settles its verdict. A hung child is killed first, as the waitpid could
  // otherwise block; the exit status is looked at before the text, so a child that died after
  // sending some of it counts as a crash.
  auto finish = [&](Child& ch, bool hung) {
    int status = 0;
    if (hung) ::kill(ch.pid, SIGKILL);
    ::waitpid(ch.pid, &status, 0);
    ::close(ch.fd);
    Result& r = results[ch.index];
    if (hung)
      r.verdict = Verdict::kHang;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !decodeObservation(ch.text, r.o))
      r.verdict = Verdict::kCrash;
    else
      r.verdict = verdictOf(r);
    ++finished;
  };
  while (finished < results.size()) {
    while (running.size() < static_cast<size_t>(opt.jobs) && nextCase < results.size()) {
      Child ch = spawn(opt, results[nextCase].c, nextCase);
      ++nextCase;
      if (ch.pid < 0) {
        results[ch.index].verdict = Verdict::kHarness;
        ++finished;
        continue;
      }
      running.push_back(ch);
    }
    // The poll list is built anew in the order of running, so fds[i] belongs to running[i]. The
    // 100 ms limit on the poll lets the hang check below run even while every child is silent.
    std::vector<pollfd> fds;
    for (auto& ch : running) fds.push_back({ch.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 100);
    // Going from the last to the first keeps the pairing with fds: an erase shifts only the
    // entries already visited.
    for (size_t i = running.size(); i-- > 0;) {
      Child& ch = running[i];
      bool done = false;
      // One read per child and pass. POLLHUP also leads to a read, as text may still lie in the
      // pipe; a read of 0 bytes is the real end of the output.
      if (fds[i].revents & (POLLIN | POLLHUP)) {
        char buf[65536];
        ssize_t n = ::read(ch.fd, buf, sizeof buf);
        if (n > 0)
          ch.text.append(buf, static_cast<size_t>(n));
        else
          done = true;
      }
      const bool hung =
          !done && SteadyClock::now() - ch.started > std::chrono::seconds(opt.timeoutSeconds);
      if (done || hung) {
        finish(ch, hung);
        running.erase(running.begin() + static_cast<long>(i));
      }
    }
  }
}

// Counts the verdicts for each name in rows, matched against rowOf. The closing "all" line adds up
// the printed rows, not the results, so a result whose name is missing from rows would be left out
// of it.
void printTable(const std::vector<Result>& results, const std::string& title,
                const std::function<std::string(const Result&)>& rowOf,
                const std::vector<std::string>& rows) {
  std::printf("\n%-22s %5s", title.c_str(), "runs");
  for (int v = 0; v < kVerdicts; ++v) std::printf(" %10s", verdictName(static_cast<Verdict>(v)));
  std::printf("\n");
  std::vector<int> total(kVerdicts, 0);
  for (const auto& row : rows) {
    std::vector<int> n(kVerdicts, 0);
    int runs = 0;
    for (const auto& r : results)
      if (rowOf(r) == row) {
        ++n[static_cast<int>(r.verdict)];
        ++runs;
      }
    std::printf("%-22s %5d", row.c_str(), runs);
    for (int v = 0; v < kVerdicts; ++v) {
      std::printf(" %10d", n[v]);
      total[v] += n[v];
    }
    std::printf("\n");
  }
  int all = 0;
  for (int t : total) all += t;
  std::printf("%-22s %5d", "all", all);
  for (int t : total) std::printf(" %10d", t);
  std::printf("\n");
}

int campaign(const Options& opt) {
  std::vector<const Workflow*> chosen;
  for (const auto& w : workflows())
    if (opt.workflow.empty() || w.name == opt.workflow) chosen.push_back(&w);
  if (chosen.empty()) {
    std::cerr << "kv_fault_campaign: no workflow " << opt.workflow << "\n";
    return 2;
  }
  // The fault-free run of each workflow says what its success looks like.
  std::vector<Result> goldenRuns;
  for (const Workflow* w : chosen)
    goldenRuns.push_back(Result{Case{w, nullptr, std::nullopt, 0}, Verdict::kHarness, {}});
  // A workflow the gauge must refuse succeeds at nothing, even without a fault.
  runAll(opt, goldenRuns, [](const Result& r) {
    const bool refused =
        r.o.shownFailure && !r.o.claimedSuccess && r.o.exitStatus != 0 && r.o.flash == r.o.before;
    const bool done = r.o.claimedSuccess && !r.o.shownFailure && r.o.exitStatus == 0;
    return (r.c.workflow->refused ? refused : done) ? Verdict::kCorrectSuccess : Verdict::kHarness;
  });
  std::map<const Workflow*, Golden> golden;
  for (const auto& r : goldenRuns) {
    // A run without transfers is turned away too: the moments below are drawn from 0 to transfers
    // - 1, which needs at least one.
    if (r.verdict != Verdict::kCorrectSuccess || r.o.transfers == 0) {
      std::cerr << "kv_fault_campaign: " << r.c.workflow->name
                << (r.c.workflow->refused ? " is not refused" : " does not succeed")
                << " without a fault (" << verdictName(r.verdict) << ", exit status "
                << r.o.exitStatus << ") " << r.o.harnessReason;
      for (const auto& m : r.o.messages) std::cerr << " [" << m << "]";
      std::cerr << "\n";
      return 2;
    }
    golden[r.c.workflow] = {r.o.before, r.o.flash, r.o.transfers, r.o.file};
  }

  std::vector<Result> results;
  // A run's seed names it: the same workflow, kind and run number give the same run whatever
  // else is chosen.
  for (const Workflow* w : chosen)
    for (const FaultKind& k : faultKinds()) {
      if (!applies(k, *w)) continue;
      const int64_t transfers = golden[w].transfers;
      // A kind with everyTransfer ignores --runs and strikes once at each moment: 40 golden
      // transfers give 40 runs, with after going from 0 to 39.
      const int64_t runs = k.everyTransfer ? transfers : opt.runs;
      for (int64_t run = 0; run < runs; ++run) {
        const auto name = static_cast<unsigned>(std::hash<std::string>{}(w->name + "/" + k.name));
        std::seed_seq seq{opt.seed, name, static_cast<unsigned>(run)};
        std::mt19937 rng(seq);
        // The fault is made from rng before the moment is drawn from it, so a change in the order
        // or number of draws changes what a seed stands for.
        Case c{w, &k, k.make(rng), 0};
        c.after =
            k.everyTransfer ? run : std::uniform_int_distribution<int64_t>(0, transfers - 1)(rng);
        // The second fault is set at least one transfer after the first. With 40 transfers,
        // thenWithin 0.5 and after 10, within is 20 and thenAfter falls between 11 and 31.
        if (!c.fault->then.empty()) {
          const auto within = static_cast<int64_t>(k.thenWithin * static_cast<double>(transfers));
          c.fault->thenAfter =
              c.after + 1 +
              std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(within, 0))(rng);
        }
        results.push_back(Result{c, Verdict::kHarness, {}});
      }
    }
  const auto start = SteadyClock::now();
  runAll(opt, results, [&](const Result& r) {
    return judge(*r.c.workflow, *r.c.fault, golden[r.c.workflow], r.o);
  });
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();

  std::vector<std::string> workflowRows, kindRows;
  for (const Workflow* w : chosen) workflowRows.push_back(w->name);
  for (const auto& k : faultKinds()) kindRows.push_back(k.name);
  std::printf("fault campaign: %zu runs, seed %u, %.0f s\n", results.size(), opt.seed, seconds);
  printTable(
      results, "workflow", [](const Result& r) { return r.c.workflow->name; }, workflowRows);
  printTable(
      results, "fault", [](const Result& r) { return r.c.kind->name; }, kindRows);

  int missed = 0;
  for (const auto& r : results) {
    if (meetsGoal(r.verdict)) continue;
    // Misses past --show are still counted, as the total decides the exit status; only their
    // details are left out.
    if (++missed > opt.show) continue;
    std::printf("\n%s: %s under \"%s\" after %lld transfers%s%s%s (exit status %d)\n",
                verdictName(r.verdict), r.c.workflow->name.c_str(), r.c.fault->words.c_str(),
                static_cast<long long>(r.c.after),
                r.c.fault->then.empty() ? "" : (", then \"" + r.c.fault->then + "\"").c_str(),
                r.o.harnessReason.empty() ? "" : ": ", r.o.harnessReason.c_str(), r.o.exitStatus);
    for (const auto& m : r.o.messages) std::printf("  shown: %s\n", m.c_str());
    std::printf("%s", reproduction(*r.c.workflow, *r.c.fault, r.c.after).c_str());
  }
  std::printf("\n%s: %d of %zu runs outside the goal\n", missed ? "GOAL NOT MET" : "goal met",
              missed, results.size());
  return missed ? 1 : 0;
}

}  // namespace
}  // namespace kv::campaign

int main(int argc, char** argv) {
  kv::campaign::Options options;
  if (!kv::campaign::parse(argc, argv, options)) {
    std::cerr << "usage: kv_fault_campaign [--runs N] [--seed S] [--jobs J] [--timeout SECONDS] "
                 "[--workflow NAME] [--data DIR] [--libraries DIR] [--show K]\n";
    return 2;
  }
  return kv::campaign::campaign(options);
}
