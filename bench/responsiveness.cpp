// How the window answers while a run waits on a slow site: the real program on a desktop of
// its own (Xvfb and openbox), a site that holds each answer for a while, a run over a few
// codes, and a probe that asks the window every 100 ms whether it reads its events, from the
// click until the end message.
//
// The Linux program is pinged as a window manager pings (_NET_WM_PING), one ping at a time;
// the printout gives the longest and the 99th-percentile round trip.
// Tessaro.exe under Wine (given --exe) is asked from inside Wine by the probe program of the
// Windows build, with SendMessageTimeout(WM_NULL, 200 ms) and IsHungAppWindow, as Windows
// itself decides that a window is not responding; the printout gives the longest answer,
// the probes left unanswered and the samples in which Windows would call the window hung.
//
//   responsiveness [--hold-ms N] [--codes N] [--app TESSARO]
//   responsiveness [--hold-ms N] [--codes N] --exe WINE_RUN TESSARO_EXE WINDOW_PROBE_EXE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e/desktop.h"
#include "app/e2e/held_exchange.h"
#include "support/test_env.h"

namespace {

using tessaro::test::AppProcess;
using tessaro::test::HeldExchange;

struct Args {
  int holdMs = 10000;
  int codes = 3;
  std::string app;  // another Linux program than this build's (an earlier build, to compare)
  std::string wineRun, exe, probeExe;
};

bool Parse(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--hold-ms" && i + 1 < argc) {
      args.holdMs = std::atoi(argv[++i]);
    } else if (a == "--codes" && i + 1 < argc) {
      args.codes = std::atoi(argv[++i]);
    } else if (a == "--app" && i + 1 < argc) {
      args.app = argv[++i];
    } else if (a == "--exe" && i + 3 < argc) {
      args.wineRun = argv[++i];
      args.exe = argv[++i];
      args.probeExe = argv[++i];
    } else {
      return false;
    }
  }
  return args.holdMs > 0 && args.codes > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: responsiveness [--hold-ms N] [--codes N] [--app TESSARO] [--exe WINE_RUN "
                 "TESSARO_EXE WINDOW_PROBE_EXE]\n");
    return 2;
  }
  const bool wine = !args.exe.empty();
  tessaro::test::Desktop& desktop = tessaro::test::SharedDesktop();
  if (!desktop.Error().empty()) {
    std::fprintf(stderr, "responsiveness: no desktop: %s\n", desktop.Error().c_str());
    return 1;
  }
  const std::string folder = tessaro::test::MakeTempDir("tessaro-responsiveness");
  // Wine takes its graphics driver from the display its prefix first saw: a fresh one here.
  if (wine) setenv("TESSARO_WINEPREFIX", (folder + "/prefix").c_str(), 1);
  std::string list;
  for (int n = 1; n <= args.codes; ++n) list += "R" + std::to_string(n) + "\r\n";
  tessaro::test::WriteFileText(folder + "/Quorvel", list);

  HeldExchange site;
  AppProcess app;
  if (wine) {
    app.SetCommand({args.wineRun, args.exe});
  } else if (!args.app.empty()) {
    app.SetCommand({args.app});
  }
  if (!app.Start(folder, {"--page", "about:blank", "--exchange-host",
                          "127.0.0.1:" + std::to_string(site.Port())})) {
    std::fprintf(stderr, "responsiveness: %s\n", app.Error().c_str());
    return 1;
  }
  const int startMs = wine ? 120000 : 30000;
  std::string window;
  tessaro::test::WaitUntil(
      [&] {
        const auto ids = tessaro::test::FindWindows("^Tessaro");
        if (!ids.empty()) window = ids.back();
        return !window.empty() || !app.Running();
      },
      startMs);
  if (window.empty()) {
    std::fprintf(stderr, "responsiveness: the window never showed\n%s", app.Stderr().c_str());
    return 1;
  }
  // The Windows probe runs inside Wine beside the program for as long as the run may take.
  const int runMs = args.codes * args.holdMs + 20000;
  std::thread winProbe;
  std::string winReport;
  if (wine) {
    winProbe = std::thread([&] {
      winReport = tessaro::test::RunCapture(
          {args.wineRun, args.probeExe, "TessaroMainWindow", "100", "200", std::to_string(runMs)});
    });
  }
  // One ping at a time: a window that reads nothing for seconds shows as one long round trip.
  tessaro::test::PingProbe ping(window, 100, args.holdMs + 5000);
  tessaro::test::ClickAt(window, 8 + 36, 392 + 14);
  // Each answer is let go once it has been held for the time asked.
  for (int n = 1; n <= args.codes; ++n) {
    if (!tessaro::test::WaitUntil([&] { return site.Requests() >= n; }, 30000)) {
      std::fprintf(stderr, "responsiveness: code %d was never sent\n", n);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(args.holdMs));
    site.ReleaseHeld();
  }
  std::string box;
  tessaro::test::WaitUntil(
      [&] {
        const auto ids = tessaro::test::FindWindows("^信息：$");
        if (!ids.empty()) box = ids.back();
        return !box.empty();
      },
      30000);
  ping.Stop();
  if (box.empty()) {
    std::fprintf(stderr, "responsiveness: no end message\n");
    return 1;
  }
  tessaro::test::PressKeys(box, {"Return"});
  tessaro::test::CloseWithKeyboard(app, window, 30000);
  if (wine) {
    winProbe.join();
    tessaro::test::RunCapture({args.wineRun, "--stop"});
  }
  tessaro::test::RemoveTree(folder);

  std::printf("%s, %d codes, each answer held %d ms\n", wine ? "Tessaro.exe under Wine" : "tessaro",
              args.codes, args.holdMs);
  std::printf(
      "_NET_WM_PING every 100 ms: %d sent, longest %d ms, 99th percentile %d ms  "
      "(goal: longest at most 100 ms)\n",
      ping.Sent(), ping.Longest(), ping.Percentile(99));
  if (wine) {
    std::printf(
        "SendMessageTimeout and IsHungAppWindow every 100 ms: %s  (goal: no hung sample, "
        "every probe answered)\n",
        winReport.c_str());
  }
  return 0;
}
