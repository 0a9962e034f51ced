// Benchmark runner: every library and workload in a child process of its
// own (so that peak memory is its own and a crash is contained), phases
// timed separately, medians of repeated runs, CSV and Markdown out.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "library.h"
#include "workload.h"

namespace bench {
namespace {

// Runs each chosen library on each workload in forked children and turns their figures into CSV
// rows and Markdown tables. main() calls runChild(), whose child makes the workload and calls
// measure(); that forks again for the reads, then times build, serialise and destroy in a loop.
// Measurement crosses both pipes as raw bytes, so it must stay trivially copyable: a string in it
// would arrive as a pointer into another process. The parent keeps it in a Result, combine() folds
// the rounds into one, and csvRow() and writeMarkdown() print it.
struct Measurement {
    double buildNs = 0, serialiseNs = 0, destroyNs = 0, readNs = 0;  // per run; reads warm
    double coldReadNs = 0;  // the first read of a fresh process, before anything else
    long readTreeKb = 0;    // resident growth over that first read
    long outputBytes = 0;
    long treeKb = 0;       // resident growth over the first build
    long baselineKb = 0;   // resident size before the first build
    long writePeakKb = 0;  // peak resident growth while writing, over the tree
    bool mismatch = false;
    bool readRefused = false;
};

// Any status other than "ok" counts as a failure and blanks the figures in both reports. A
// maxDepth of -1 means that no depth search was made.
struct Result {
    std::string library, workload, status = "ok";
    long n = 0, leaves = 0, peakKb = 0, maxDepth = -1;
    bool hasTree = true, writes = true, reads = false;
    Measurement m;

    [[nodiscard]] bool ok() const { return status == "ok"; }
    [[nodiscard]] double perLeaf(double total) const {
        // The lower bound of 1 keeps a workload without leaves from dividing by zero.
        return total / static_cast<double>(std::max(1L, leaves));
    }
};

long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    // The first field of statm is the total size, read only to reach the second, the resident
    // pages. With pages of 4096 bytes, 250 pages give 1000 KB; a failed read gives 0.
    if (!(statm >> pages >> resident)) {
        resident = 0;
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Starts the peak resident size (VmHWM) again from the current size.
void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // rfind() from position 0 is a prefix test. The label has 6 characters, and stol() skips
        // the blanks after it and stops at the unit, so "VmHWM:   1234 kB" gives 1234.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Takes a copy, so the caller's order survives the sort. With an even count it returns the upper
// of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;
double ns(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

// Reads first, in the fresh child, so that the first read meets the heap as
// a program that starts by reading its input does (cold: every page new);
// the repeated reads after it are warm. Every reader reads the same bytes:
// our text form of the workload.
void measureReads(Library &library, const Workload &workload, int reps, int warmups,
                  Measurement &m) {
    std::unique_ptr<Library> floor = makeHandWritten();
    // The text is copied out because the view from serialise() would not outlive the writer, which
    // is dropped before the first read.
    const std::string text(floor->serialise(workload));
    floor.reset();
    std::vector<double> read;
    // Run 0 is the cold read, the next warmups are thrown away and at least 5 are kept. With reps
    // 3 and warmups 1 that makes 7 reads, of which runs 2 to 6 count; with reps 1 and warmups 0 it
    // makes 6, of which runs 1 to 5 count.
    for (int run = 0; run < 1 + warmups + std::max(reps, 5); ++run) {
        const long before = run == 0 ? residentKb() : 0;
        const auto t0 = Clock::now();
        const bool ok = library.read(text, workload);
        const auto t1 = Clock::now();
        if (!ok) {
            // A refusal ends the loop at once. If the very first read is refused, the list stays
            // empty and readNs becomes 0.
            m.readRefused = true;
            break;
        }
        if (run == 0) {
            m.coldReadNs = ns(t0, t1);
            // The growth is taken before readMatches(), which may write the whole tree back as
            // text and would add that memory to the tree's.
            m.readTreeKb = residentKb() - before;
            if (!library.readMatches(text)) {
                m.mismatch = true;
            }
        } else if (run > warmups) {
            read.push_back(ns(t0, t1));
        }
        // Dropping the tree after each read, outside the timed span, lets every repeat start
        // without the previous tree.
        library.releaseRead();
    }
    // Warm is the fastest repeat: a peer that hands its blocks back on release
    // (pugixml) meets fresh pages again on each read until glibc's adaptive
    // mmap and trim thresholds have risen past its blocks, a few reads in.
    m.readNs = read.empty() ? 0 : *std::min_element(read.begin(), read.end());
}

bool readAll(int fd, void *into, std::size_t size);

// The reads in a process of their own, forked before anything was built, so
// that the build's figures (tree memory above all) meet a heap the reads
// never touched.
void measureReadsApart(Library &library, const Workload &workload, int reps, int warmups,
                       Measurement &m) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Measurement reads;
        measureReads(library, workload, reps, warmups, reads);
        // _exit() skips destructors and exit handlers, which belong to the process this one was
        // forked from. Exit code 3 tells the parent that the figures did not get through whole.
        _exit(write(fds[1], &reads, sizeof reads) == sizeof reads ? 0 : 3);
    }
    // The parent must give up its own write end. Otherwise a reader that dies before writing would
    // never cause an end of file, and readAll() would wait forever.
    close(fds[1]);
    Measurement reads;
    const bool got = readAll(fds[0], &reads, sizeof reads);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        _exit(4);  // the reader crashed: the whole child reports failure
    }
    // Only the read figures are taken over; the build and write fields of this struct were never
    // filled in the other process.
    m.readNs = reads.readNs;
    m.coldReadNs = reads.coldReadNs;
    m.readTreeKb = reads.readTreeKb;
    m.readRefused = reads.readRefused;
    m.mismatch = m.mismatch || reads.mismatch;
}

Measurement measure(const LibraryEntry &entry, const Workload &workload, int reps) {
    Measurement m;
    std::unique_ptr<Library> library = entry.make();
    std::vector<double> build, serialise, destroy;
    // With a single repetition there is no warm-up, so run 0 is also the one that is timed. With
    // 11 repetitions there are 12 runs and the first is left out of the medians.
    const int warmups = reps > 1 ? 1 : 0;
    if (library->reads()) {
        measureReadsApart(*library, workload, reps, warmups, m);
    }
    // Taken after the workload exists and before the first build, so the workload's own memory is
    // not charged to the tree. runChild() subtracts the same value from the peak.
    m.baselineKb = residentKb();
    for (int run = 0; run < warmups + reps; ++run) {
        const auto t0 = Clock::now();
        library->build(workload);
        const auto t1 = Clock::now();
        if (run == 0) {
            // Only the first build shows the tree's memory: later ones can reuse heap pages left
            // over from earlier runs and would show too little growth.
            m.treeKb = residentKb() - m.baselineKb;
        }
        long beforeWriteKb = 0;
        if (run == 0) {
            // The peak is restarted with the tree already standing, so that the difference taken
            // after serialise() is what writing needed on top of it.
            resetPeakResident();
            beforeWriteKb = residentKb();
        }
        // A second clock reading, because the memory probes since t1 read and write files under
        // /proc and must not count as writing time.
        const auto t1w = Clock::now();
        const std::string_view text = library->serialise(workload);
        const auto t2 = Clock::now();
        if (run == 0) {
            m.writePeakKb = peakResidentKb() - beforeWriteKb;
        }
        const long streamed = library->streamedBytes();
        // A negative count means that the text came back in memory, so its own length is used. A
        // streaming writer returns an empty view and its count stands instead.
        m.outputBytes = streamed >= 0 ? streamed : static_cast<long>(text.size());
        if (streamed == -2) {
            m.mismatch = true;  // the writer reported a failure
        } else if (run == 0 && std::string(entry.name).rfind("zelqavalue", 0) == 0) {
            // The hand-written text is the reference for the library's own variants, told by their
            // name prefix. The check is made on the first run only, and the writer stays alive
            // because expected points into its output.
            std::unique_ptr<Library> floor = makeHandWritten();
            const std::string_view expected = floor->serialise(workload);
            if (streamed < 0) {
                m.mismatch = expected != text;
            } else {
                const std::string written = library->streamedText();
                m.mismatch = static_cast<long>(expected.size()) != streamed ||
                             (!written.empty() && written != expected);
            }
        }
        // The view in text ends here, so every comparison has to come before it. The release lies
        // between t2 and t3 and so counts neither as writing nor as destroying.
        library->releaseOutput();
        const auto t3 = Clock::now();
        library->destroy();
        const auto t4 = Clock::now();
        // Warm-up runs do all the work but leave no times behind; their memory figures, taken on
        // run 0, are still used.
        if (run >= warmups) {
            build.push_back(ns(t0, t1));
            serialise.push_back(ns(t1w, t2));
            destroy.push_back(ns(t3, t4));
        }
    }
    m.buildNs = median(build);
    m.serialiseNs = median(serialise);
    m.destroyNs = median(destroy);
    return m;
}

// A pipe may deliver less than was asked for, so 8 bytes can come as 5 and then 3. An end of file
// or an error before the last byte gives false, with the target partly filled.
bool readAll(int fd, void *into, std::size_t size) {
    auto *bytes = static_cast<char *>(into);
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Runs one measurement in a child whose stdout (the creation notices) goes
// to /dev/null; the result comes back through a pipe.
Result runChild(const LibraryEntry &entry, const std::string &workloadName, long n, int reps) {
    Result r;
    r.library = entry.name;
    r.workload = workloadName;
    r.n = n;
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    (void)std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        // Only stdout is redirected. The results travel on their own descriptor, so printed
        // notices cannot get mixed into them.
        dup2(devnull, STDOUT_FILENO);
        // The workload is made in the child, so the parent stays small and passes none of it on to
        // later children.
        const Workload workload = makeWorkload(workloadName, n);
        Measurement m = measure(entry, workload, reps);
        const long leaves = workload.leaves;
        // The leaf count goes first and the measurement second; the parent reads them in this same
        // order, with no marker between them.
        if (write(fds[1], &leaves, sizeof leaves) != sizeof leaves ||
            write(fds[1], &m, sizeof m) != sizeof m) {
            _exit(3);
        }
        (void)std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    long leaves = 0;
    const bool got = readAll(fds[0], &leaves, sizeof leaves) && readAll(fds[0], &r.m, sizeof r.m);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4() returns the usage of this one child, while getrusage() for children would give the
    // largest of all those waited for so far. On Linux ru_maxrss is in KB, the unit of the
    // baseline.
    wait4(pid, &status, 0, &usage);
    r.leaves = got ? leaves : n;  // a crashed child reports nothing
    r.peakKb = usage.ru_maxrss - r.m.baselineKb;
    // A process that ended badly outranks wrong output, which outranks a refused read. A signal
    // gives a text such as "crashed (Segmentation fault)", and main() looks for that first word; a
    // nonzero exit code, also after a crash in the separate read process, gives "failed".
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.status = WIFSIGNALED(status)
                       ? std::string("crashed (") + strsignal(WTERMSIG(status)) + ")"
                       : "failed";
    } else if (r.m.mismatch) {
        r.status = "OUTPUT DIFFERS";
    } else if (r.m.readRefused) {
        r.status = "read refused";
    }
    return r;
}

// The largest depth below `failing` at which the library still works.
long largestWorkingDepth(const LibraryEntry &entry, long failing) {
    // Bisects between a depth taken to work and one known to fail, assuming that everything beyond
    // a failing depth fails too. Depth 1 is not tried. With failing 8 and a true limit of 5 it
    // tries 4, 6 and 5 and returns 5; from 1,000,000 it takes about twenty children.
    long good = 1, bad = failing;
    while (bad - good > 1) {
        const long mid = good + (bad - good) / 2;
        (runChild(entry, "deep", mid, 1).ok() ? good : bad) = mid;
    }
    return good;
}

std::vector<long> parseList(const std::string &text) {
    std::vector<long> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        // Going through stod() allows short forms, so "1e4,5e5" gives 10000 and 500000. An item
        // that is no number throws.
        values.push_back(static_cast<long>(std::stod(item)));
    }
    return values;
}

std::vector<std::string> parseNames(const std::string &text) {
    std::vector<std::string> names;
    std::stringstream in(text);
    // Names are taken as they stand, without trimming blanks, and they are later compared exactly,
    // so "flat, deep" would yield " deep" with its blank.
    for (std::string item; std::getline(in, item, ',');) {
        names.push_back(item);
    }
    return names;
}

// Small trees are repeated more, as single runs are short and noisy: 10,000 gives 11, 100,000
// gives 5 and 1,000,000 gives 3. These counts are odd, so the median is a true middle value. An
// asked count of 0 or less selects this table.
int repsFor(long n, int asked) {
    if (asked > 0) {
        return asked;
    }
    return n <= 10'000 ? 11 : n <= 100'000 ? 5 : 3;
}

// Rounds of children, each library once a round, share the host's slow
// spells out evenly; a phase's figure is the median over the rounds.
Result combine(std::vector<Result> rounds) {
    // Starts as a copy of the first round, so memory, output size and leaf count come from that
    // round and only the five times below are replaced. There must be at least one round.
    Result combined = rounds.front();
    for (const Result &r : rounds) {
        if (!r.ok()) {
            // One failed round decides the result, and it is returned whole so that its status
            // reaches the reports.
            return r;
        }
    }
    for (double Measurement::*phase :
         {&Measurement::buildNs, &Measurement::serialiseNs, &Measurement::destroyNs,
          &Measurement::readNs, &Measurement::coldReadNs}) {
        std::vector<double> values;
        values.reserve(rounds.size());
        for (const Result &r : rounds) {
            values.push_back(r.m.*phase);
        }
        // Build times of 90, 100 and 300 over three rounds give 100, so one slow spell does not
        // shift the figure.
        combined.m.*phase = median(values);
    }
    return combined;
}

// The names must keep the order in which csvRow() writes its fields, since nothing else ties the
// two together.
std::string csvHeader() {
    return "library,workload,n,leaves,build_ns_per_leaf,serialise_ns_per_leaf,destroy_ns_per_leaf,"
           "read_ns_per_leaf,"
           "serialise_mb_per_s,output_bytes,tree_kb,peak_kb,write_peak_kb,status,max_depth,"
           "cold_read_ns_per_leaf,read_tree_kb";
}

std::string csvRow(const Result &r, bool hasTree, bool writes, bool reads) {
    std::ostringstream row;
    const bool ok = r.status == "ok";
    const double leaves = static_cast<double>(std::max(1L, r.leaves));
    // An empty string keeps the column in place when a phase failed or does not exist for this
    // library, where a 0 would read as a measured time. Four significant digits turn 12.3456 into
    // 12.35.
    auto perLeaf = [&](double v, bool measured) {
        std::ostringstream s;
        s.precision(4);
        if (ok && measured) {
            s << v / leaves;
        }
        return s.str();
    };
    row << r.library << ',' << r.workload << ',' << r.n << ',' << r.leaves << ','
        << perLeaf(r.m.buildNs, hasTree) << ',' << perLeaf(r.m.serialiseNs, writes) << ','
        << perLeaf(r.m.destroyNs, hasTree) << ',' << perLeaf(r.m.readNs, reads) << ',';
    if (ok && writes && r.m.serialiseNs > 0) {
        // Bytes times 1000 over nanoseconds is millions of bytes per second: 5,000,000 bytes in
        // 10,000,000 ns give 500. The test for a positive time keeps the division valid.
        row << static_cast<long>(static_cast<double>(r.m.outputBytes) * 1e3 / r.m.serialiseNs);
    }
    row << ',' << (ok && writes ? std::to_string(r.m.outputBytes) : "") << ','
        << (ok && hasTree ? std::to_string(r.m.treeKb) : "") << ','
        << (ok ? std::to_string(r.peakKb) : "") << ','
        << (ok && writes ? std::to_string(r.m.writePeakKb) : "") << ',' << r.status << ','
        << (r.maxDepth >= 0 ? std::to_string(r.maxDepth) : "") << ','
        << perLeaf(r.m.coldReadNs, reads) << ','
        << (ok && reads ? std::to_string(r.m.readTreeKb) : "");
    return row.str();
}

std::string fixed(double v, int digits) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(digits);
    s << v;
    return s.str();
}

// Failed results are passed over as if absent, which leaves their ratio cells blank. The pointer
// leads into results and holds only while that vector is unchanged.
const Result *find(const std::vector<Result> &results, const std::string &library,
                   const std::string &workload, long n) {
    for (const Result &r : results) {
        if (r.library == library && r.workload == workload && r.n == n && r.ok()) {
            return &r;
        }
    }
    return nullptr;
}

// One table per workload and size, then the ratios the project aims at.
void writeMarkdown(std::ostream &md, const std::vector<Result> &results) {
    std::string workload;
    long n = -1;
    for (const Result &r : results) {
        // A new table starts whenever the workload or size changes, so results must arrive grouped
        // by both, as main() pushes them. The starting -1 makes the first row open a table.
        if (r.workload != workload || r.n != n) {
            workload = r.workload;
            n = r.n;
            md << "\n#### " << workload << ", n = " << n << " (" << r.leaves
               << (workload == "deep" ? " levels" : " leaves") << ")\n\n"
               << "| library | build ns/leaf | serialise ns/leaf | destroy ns/leaf | MB/s | "
                  "cold read ns/leaf | warm read ns/leaf | output bytes | tree MB | read tree MB | "
                  "peak MB | write peak MB | status |\n"
               << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
        }
        const bool ok = r.ok();
        auto cell = [&](bool shown, double v, int digits) {
            return ok && shown ? fixed(v, digits) : std::string();
        };
        std::string status = r.status;
        if (r.maxDepth >= 0) {
            status += ", works to depth " + std::to_string(r.maxDepth);
        }
        md << "| " << r.library << " | " << cell(r.hasTree, r.perLeaf(r.m.buildNs), 1) << " | "
           << cell(r.writes, r.perLeaf(r.m.serialiseNs), 1) << " | "
           << cell(r.hasTree, r.perLeaf(r.m.destroyNs), 1) << " | "
           << cell(r.writes && r.m.serialiseNs > 0,
                   static_cast<double>(r.m.outputBytes) * 1e3 / std::max(1.0, r.m.serialiseNs), 0)
           << " | " << cell(r.reads, r.perLeaf(r.m.coldReadNs), 1) << " | "
           << cell(r.reads, r.perLeaf(r.m.readNs), 1) << " | "
           << (ok && r.writes ? std::to_string(r.m.outputBytes) : "") << " | "
           << cell(r.hasTree, static_cast<double>(r.m.treeKb) / 1024, 1) << " | "
           << cell(r.reads, static_cast<double>(r.m.readTreeKb) / 1024, 1) << " | "
           << cell(true, static_cast<double>(r.peakKb) / 1024, 1) << " | "
           << cell(r.writes, static_cast<double>(r.m.writePeakKb) / 1024, 1) << " | " << status
           << " |\n";
    }

    md << "\n#### Ratios at the largest n (flat / nested)\n\n";
    // Stays 0 when no flat workload was run, and then no result is found for either shape. The
    // nested column uses this same size.
    long largest = 0;
    for (const Result &r : results) {
        if (r.workload == "flat") {
            largest = std::max(largest, r.n);
        }
    }
    // Each row divides the first named library by the second, so whether a high or a low figure is
    // good depends on the row, as its target shows. The names must equal those in the library
    // list, or the cell stays blank.
    struct Ratio {
        const char *what;
        const char *numerator;
        const char *denominator;
        double Measurement::*phase;  // null: tree memory
        const char *target;
        bool readTree = false;  // tree memory of the read tree, not the built one
    };
    const Ratio ratios[] = {
        {"serialise: pugixml / ours", "pugixml", "zelqavalue", &Measurement::serialiseNs, ">= 2"},
        {"serialise: ours / hand-written", "zelqavalue", "hand-written", &Measurement::serialiseNs,
         "about 1.25"},
        {"build: ours / pugixml", "zelqavalue", "pugixml", &Measurement::buildNs, "<= 1"},
        {"build: ours / alloc-floor", "zelqavalue", "alloc-floor", &Measurement::buildNs, "<= 1.3"},
        {"destroy: ours / alloc-floor", "zelqavalue", "alloc-floor", &Measurement::destroyNs,
         "<= 1.2"},
        {"tree memory: ours / pugixml", "zelqavalue", "pugixml", nullptr, "<= 0.6"},
        {"build: C++ interface / C interface", "zelqavalue-cpp", "zelqavalue",
         &Measurement::buildNs, "<= 1.1"},
        {"serialise: stream to counting sink / ZV_toXmlStr", "zelqavalue-stream", "zelqavalue",
         &Measurement::serialiseNs, "<= 1.1"},
        {"cold read: ours / pugixml", "zelqavalue", "pugixml", &Measurement::coldReadNs, "<= 0.85"},
        {"warm read: ours / pugixml", "zelqavalue", "pugixml", &Measurement::readNs, "<= 1.3"},
        {"read tree memory: ours / pugixml", "zelqavalue", "pugixml", nullptr, "<= 0.6", true},
        {"read: ours / event-build floor", "zelqavalue", "event-build", &Measurement::readNs,
         "<= 1.4"},
        {"read: libxml2-sax / ours", "libxml2-sax", "zelqavalue", &Measurement::readNs, ">= 2"},
        {"read: expat / ours", "expat", "zelqavalue", &Measurement::readNs, ">= 2"},
    };
    md << "| ratio | flat | nested | target |\n|---|---:|---:|---|\n";
    for (const Ratio &ratio : ratios) {
        md << "| " << ratio.what;
        for (const char *shape : {"flat", "nested"}) {
            const Result *a = find(results, ratio.numerator, shape, largest);
            const Result *b = find(results, ratio.denominator, shape, largest);
            md << " | ";
            if (a != nullptr && b != nullptr) {
                const auto memory = [&](const Result *r) {
                    return static_cast<double>(ratio.readTree ? r->m.readTreeKb : r->m.treeKb);
                };
                // Totals can be divided directly, because both sides ran the same workload at the
                // same size and the leaf count would cancel out. With 300 over 150 the cell shows
                // 2.00.
                const double x = ratio.phase != nullptr ? a->m.*ratio.phase : memory(a);
                const double y = ratio.phase != nullptr ? b->m.*ratio.phase : memory(b);
                md << fixed(x / std::max(1e-9, y), 2);
            }
        }
        md << " | " << ratio.target << " |\n";
    }
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
    using namespace bench;
    std::vector<long> sizes{10'000, 100'000, 1'000'000};
    std::vector<long> depths{10'000, 1'000'000};
    std::vector<std::string> workloads{"flat", "nested", "markup", "deep"};
    std::vector<std::string> only;
    // Zero leaves the number of repetitions to repsFor(), which chooses by size.
    int reps = 0;
    int rounds = 3;
    std::string csvPath, markdownPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches the value after an option and moves i past it, so the loop does not take the
        // value for an option. A missing value ends the program with code 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        // Options act in the order given, so a later one overrides these settings: "--smoke --reps
        // 3" repeats 3 times, "--reps 3 --smoke" once.
        if (arg == "--smoke") {
            sizes = {1000};
            depths = {1000};
            reps = 1;
            rounds = 1;
        } else if (arg == "--rounds") {
            rounds = std::max(1, std::stoi(next()));
        } else if (arg == "--sizes") {
            sizes = parseList(next());
        } else if (arg == "--depths") {
            depths = parseList(next());
        } else if (arg == "--reps") {
            reps = std::stoi(next());
        } else if (arg == "--workloads") {
            workloads = parseNames(next());
        } else if (arg == "--libraries") {
            only = parseNames(next());
        } else if (arg == "--csv") {
            csvPath = next();
        } else if (arg == "--markdown") {
            markdownPath = next();
        } else {
            std::cerr << "usage: zv_bench [--smoke] [--sizes N,..] [--depths N,..] [--reps N] "
                         "[--rounds N]\n"
                         "                [--workloads flat,nested,markup,deep] [--libraries a,b]"
                         " [--csv FILE]\n"
                         "                [--markdown FILE]\n";
            return 2;
        }
    }

    std::ofstream csvFile;
    if (!csvPath.empty()) {
        csvFile.open(csvPath);
    }
    std::ostream &csv = csvPath.empty() ? std::cout : csvFile;
    csv << csvHeader() << '\n';
    bool failed = false;
    std::vector<Result> results;
    for (const std::string &workload : workloads) {
        // For the deep workload n is a nesting depth and comes from its own list.
        for (long n : workload == "deep" ? depths : sizes) {
            std::vector<const LibraryEntry *> entries;
            for (const LibraryEntry &entry : libraries()) {
                const bool chosen =
                    only.empty() || std::find(only.begin(), only.end(), entry.name) != only.end();
                if (chosen && !(workload == "deep" && std::string(entry.name) == "memcpy")) {
                    entries.push_back(&entry);
                }
            }
            std::vector<std::vector<Result>> runs(entries.size());
            // Rounds are the outer loop, so the runs of one library lie apart in time and a slow
            // spell of the host touches all of them alike.
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t e = 0; e < entries.size(); ++e) {
                    // back() is valid here, because round 0 adds a result for each entry.
                    if (round > 0 && !runs[e].back().ok()) {
                        continue;  // a crash is not retried
                    }
                    runs[e].push_back(runChild(*entries[e], workload, n, repsFor(n, reps)));
                }
            }
            for (std::size_t e = 0; e < entries.size(); ++e) {
                const LibraryEntry &entry = *entries[e];
                // Made only to ask which phases the library has. Nothing is built in it, so the
                // parent takes on no tree from it.
                const std::unique_ptr<Library> probe = entry.make();
                Result r = combine(runs[e]);
                r.hasTree = probe->hasTree();
                r.writes = probe->writes();
                r.reads = probe->reads();
                // A peer's crash on depth is a limit worth recording; any
                // failure of this library is a failure of the run.
                if (std::string(entry.name) == "zelqavalue") {
                    failed = failed || !r.ok();
                } else if ((r.status.rfind("crashed", 0) == 0 || r.status == "read refused") &&
                           workload == "deep") {
                    // The search starts from the depth that just failed, and its answer is only
                    // added to the row; the failed status stays.
                    r.maxDepth = largestWorkingDepth(entry, n);
                }
                // Flushed row by row, so that finished results remain in the file if a long run is
                // stopped. The copy on stderr shows progress.
                csv << csvRow(r, r.hasTree, r.writes, r.reads) << '\n' << std::flush;
                std::cerr << csvRow(r, r.hasTree, r.writes, r.reads) << '\n';
                results.push_back(r);
            }
        }
    }
    // Appending alone, in this process: items made first, then one timed loop.
    const long appends = sizes.back();
    const double appendNs = zelqaAppendNs(appends);
    std::cerr << "zelqavalue: " << appends << " appends of prebuilt items, " << fixed(appendNs, 1)
              << " ns each\n";
    if (!markdownPath.empty()) {
        std::ofstream md(markdownPath);
        writeMarkdown(md, results);
        // The total is worked back from the time per append: 20 ns times 1,000,000 appends,
        // divided by 1e6, is 20 ms.
        md << "\nAppending " << appends << " prebuilt items to one array: "
           << fixed(appendNs * static_cast<double>(appends) / 1e6, 1) << " ms ("
           << fixed(appendNs, 1) << " ns per append).\n";
    }
    if (failed) {
        std::cerr << "zelqavalue failed a workload (crash or wrong output)\n";
    }
    // Only a failure of the entry named exactly "zelqavalue" gives code 1; its variants and the
    // peers show theirs in the status column.
    return failed ? 1 : 0;
}
