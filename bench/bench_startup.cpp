// Start-up time and idle memory of the program against a bare Qt Widgets window (1000 x 700,
// and again at the program's own size, 1280 x 800): each is started ten times (in turn, each
// with a fresh home), timed from the fork to the map of its first window on the X display,
// and its resident memory read once it has idled for a moment. Prints the medians and their
// ratios; not a pass/fail test.
//
// Usage: bench_startup PROGRAM BARE_WINDOW [RUNS]   (needs an X display: bench/startup
// starts a virtual one of its own)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long rssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The process that owns a window, as the toolkit records it.
pid_t windowPid(Display* d, Window w) {
  static const Atom netWmPid = XInternAtom(d, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(d, w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data && items == 1)
    pid = pid_t(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

struct Start {
  double ms = 0;
  long rss = 0;
};

// Starts `program` (with `args`) with a fresh home and waits for its first window to be mapped.
Start startOnce(Display* d, const std::string& program, const std::vector<std::string>& args, int run) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                     ("drovana-startup-" + std::to_string(getpid()) + "-" + std::to_string(run));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);  // a runtime folder is private
  XSync(d, True);                                                         // nothing mapped earlier is counted
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Start s;
  const int fd = ConnectionNumber(d);
  while (s.ms == 0) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != MapNotify || e.xmap.override_redirect) continue;
      if (windowPid(d, e.xmap.window) != pid) continue;
      s.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    if (s.ms != 0) break;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval timeout{30, 0};
    if (select(fd + 1, &fds, nullptr, nullptr, &timeout) <= 0) {
      std::fprintf(stderr, "%s mapped no window within 30 s\n", program.c_str());
      break;
    }
  }
  // Idle for a moment: what it holds then is what it holds while a user looks at it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  s.rss = rssKiB(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(home);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_startup PROGRAM BARE_WINDOW [RUNS]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display: run it through bench/startup\n");
    return 2;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  // The bare window as the baseline, and the same at the program's own size (1280 x 800): a
  // window's backing store grows with its area.
  std::vector<double> programMs, bareMs, programRss, bareRss, sameSizeMs, sameSizeRss;
  const std::vector<std::string> sameSize{"1280", "800"};
  for (int run = 0; run < runs; ++run) {
    // Rotating which goes first, so that none always finds the caches warmer.
    for (int k = 0; k < 3; ++k) {
      const int which = (run + k) % 3;
      const Start s = which == 0   ? startOnce(d, argv[1], {}, run * 3 + k)
                      : which == 1 ? startOnce(d, argv[2], {}, run * 3 + k)
                                   : startOnce(d, argv[2], sameSize, run * 3 + k);
      (which == 0 ? programMs : which == 1 ? bareMs : sameSizeMs).push_back(s.ms);
      (which == 0 ? programRss : which == 1 ? bareRss : sameSizeRss).push_back(double(s.rss));
    }
  }
  const double pMs = median(programMs), bMs = median(bareMs), sMs = median(sameSizeMs);
  const double pRss = median(programRss) / 1024, bRss = median(bareRss) / 1024, sRss = median(sameSizeRss) / 1024;
  std::printf("starts of each (medians)          %d\n", runs);
  std::printf("bare Qt window: start to map      %.0f ms (baseline)\n", bMs);
  std::printf("Drovana: start to map             %.0f ms\n", pMs);
  std::printf("ratio start-up                    %.2f (target at most 1.3)\n", bMs > 0 ? pMs / bMs : 0.0);
  std::printf("bare Qt window: idle memory       %.1f MiB (baseline)\n", bRss);
  std::printf("Drovana: idle memory              %.1f MiB\n", pRss);
  std::printf("ratio idle memory                 %.2f (target at most 1.3)\n", bRss > 0 ? pRss / bRss : 0.0);
  std::printf("bare Qt window at 1280 x 800, Drovana's own size:\n");
  std::printf("  start to map                    %.0f ms, ratio %.2f\n", sMs, sMs > 0 ? pMs / sMs : 0.0);
  std::printf("  idle memory                     %.1f MiB, ratio %.2f\n", sRss, sRss > 0 ? pRss / sRss : 0.0);
  XCloseDisplay(d);
  return 0;
}
