// Starting /bin/true through the shell runner against a bare posix_spawn and
// waitpid of the same program, and of the same shell command line the runner
// builds ("/bin/sh -c exec /bin/true"). The runner adds the two output pipes,
// the poll loop and the close-on-exec error pipe of the child start.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "system/SystemProcesses.h"

extern char** environ;

namespace {

void BM_PosixSpawnTrue(benchmark::State& state) {
  char arg0[] = "/bin/true";
  char* argv[] = {arg0, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PosixSpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same command line the runner hands to the shell, spawned bare: what
// is left between this and the runner is the runner's own cost.
void BM_PosixSpawnShellTrue(benchmark::State& state) {
  char arg0[] = "sh";
  char arg1[] = "-c";
  char arg2[] = "exec /bin/true";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PosixSpawnShellTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The runner's waiting run without capture (the output is dropped).
void BM_ExecuteProcessTrue(benchmark::State& state) {
  for (auto _ : state) {
    int32_t code = -1;
    const bool ok = sys::ExecuteProcess("/bin/true", code, 0, -1, false, false, nullptr, "", false,
                                        nullptr, true);
    if (!ok || code != 0) {
      state.SkipWithError("ExecuteProcess failed");
      break;
    }
  }
}
BENCHMARK(BM_ExecuteProcessTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The capturing run, as the device plug-in runs its tools.
void BM_ExecuteProcessOutputTrue(benchmark::State& state) {
  for (auto _ : state) {
    int32_t code = -1;
    std::string output;
    if (!sys::ExecuteProcessOutput("/bin/true", code, 0, output) || code != 0) {
      state.SkipWithError("ExecuteProcessOutput failed");
      break;
    }
  }
}
BENCHMARK(BM_ExecuteProcessOutputTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
