// How long the run takes, before its first question, to read what a results file says of
// a list: a file of 1,000,000 code lines from ten runs of 100,000 codes, each run a list of
// its own. Two places for the list asked about: its block the newest of the file (the
// usual case), and its block the oldest (the whole file lies after it, every line read).
//
//   history_bench [FOLDER]      (a folder of its own under /tmp by default)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>
#include <cstdio>
#include <string>
#include <vector>

#include "app/code_list.h"
#include "app/results.h"
#include "platform/sys.h"

namespace {

using namespace tessaro;
using namespace tessaro::app;

constexpr int kRuns = 10;
constexpr int kCodes = 100000;

CodeList Codes(int run) {
  std::string text;
  for (int n = 1; n <= kCodes; ++n) text += "R" + std::to_string(run) + "C" + std::to_string(n) + "\r\n";
  return ParseCodeList(ByteSet(std::move(text)));
}

// The median of 5 reads: wall time, and the processor time of this process (the machine
// may be shared, and the wall time then waits for a core).
struct Figure {
  double wallMs, cpuMs;
};

Figure Median(const std::string& folder, const std::string& digest) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < 5; ++i) {
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    const ListHistory h = NewestListHistory(folder, "", digest, kCodes);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    if (!h.found || h.succeeded + h.failed + h.unsent != kCodes) {
      std::fprintf(stderr, "history_bench: the list's block was not read whole\n");
      return {-1, -1};
    }
    wall.push_back(took.count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp/tessaro-history-bench";
  const std::string file = ResultsPathIn(folder);
  std::remove(file.c_str());
  std::vector<std::string> digests;
  for (int run = 0; run < kRuns; ++run) {
    const CodeList codes = Codes(run);
    digests.push_back(ListDigest(codes));
    ResultsFile results(folder, "");
    results.SetList(folder + "/list" + std::to_string(run), digests.back());
    results.Begin(kCodes, PassKind::kRedeem);
    std::vector<CodeResult> lines(kCodes);
    for (int n = 1; n <= kCodes; ++n) {
      CodeResult& r = lines[static_cast<std::size_t>(n - 1)];
      r.ordinal = n;
      r.code = codes.Code(n);
      r.outcome = CodeOutcome::kAnswered;
      r.status = n % 7 == 0 ? 500 : 200;
      r.milliseconds = 12;
      r.answerStart = R"({"result":0,"msg":"ok"})";
    }
    results.AddAll(lines);
    results.End();
    if (results.Path().empty()) {
      std::fprintf(stderr, "history_bench: cannot write in %s\n", folder.c_str());
      return 1;
    }
  }
  const platform::FileHandle f = platform::OpenFileForReadingUtf8(file);
  const long long size = platform::FileSizeOf(f);
  platform::CloseSharedFile(f);
  std::printf("%s: %d lines of codes, %.1f MB\n", file.c_str(), kRuns * kCodes, static_cast<double>(size) / 1e6);
  for (const auto& [name, digest] : {std::pair{"newest", digests.back()},
                                      std::pair{"oldest", digests.front()}}) {
    const Figure figure = Median(folder, digest);
    std::printf("the list's block the %s: median of 5 reads %.1f ms (processor %.1f ms)\n", name,
                figure.wallMs, figure.cpuMs);
  }
  // What a close writes for a run of 100,000 codes closed at its first: every code's line,
  // not sent, in one write, and the block's end.
  {
    const CodeList codes = Codes(kRuns);
    const std::string digest = ListDigest(codes);
    const auto start = std::chrono::steady_clock::now();
    ResultsFile results(folder, "");
    results.SetList(folder + "/closed", digest);
    results.Begin(kCodes, PassKind::kRedeem);
    std::vector<CodeResult> unsent(kCodes);
    for (int n = 1; n <= kCodes; ++n) {
      unsent[static_cast<std::size_t>(n - 1)].ordinal = n;
      unsent[static_cast<std::size_t>(n - 1)].code = codes.Code(n);
    }
    results.AddAll(unsent);
    results.End(BlockEnd::kClosed);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("a close's 100,000 lines not sent, written: %.1f ms\n", took.count());
  }
  return 0;
}
