// Reads one code list as the program does and prints what it cost: the file's size, the
// codes, the seconds the read took, the bytes the list holds afterwards and the process's
// peak resident size before and after the read.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "app/code_list.h"

namespace {

long PeakKiB() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// User and system CPU seconds so far: on a shared machine the wall time mostly measures the
// wait for a core.
double CpuSeconds() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: code_list_bench CODE_LIST\n");
    return 2;
  }
  struct stat st {};
  if (stat(argv[1], &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const long before = PeakKiB();
  tessaro::app::CodeList list;
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const std::string error = tessaro::app::LoadCodeList(argv[1], list);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double cpu = CpuSeconds() - cpuBefore;
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::printf(
      "file %lld bytes, %d codes, %.3f s (%.3f s CPU), list holds %zu bytes, peak %ld KiB "
      "(%ld before)\n",
      static_cast<long long>(st.st_size), list.Count(), took.count(), cpu, list.HeldBytes(),
      PeakKiB(), before);
  return 0;
}
