// Reading repeated runs of one benchmark program: the machine is shared, so each
// figure is the least of its repetitions (the one least disturbed). Main thread.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace tonewick::bench {

// A run's name without the repetition count the library may add.
inline std::string baseName(const benchmark::BenchmarkReporter::Run& run) {
  std::string name = run.benchmark_name();
  if (const auto at = name.find("/repeats:"); at != std::string::npos) {
    const auto rest = name.find('/', at + 1);
    name.erase(at, rest == std::string::npos ? std::string::npos : rest - at);
  }
  return name;
}

inline void keepLeast(std::map<std::string, double>& figures, const std::string& name,
                      double value) {
  const auto at = figures.find(name);
  if (at == figures.end() || value < at->second) figures[name] = value;
}

// Times only `step` as the iteration's time (for benchmarks registered with
// UseManualTime), so that the untimed set-up around it in the loop is left out.
template <class Step>
void timeIteration(benchmark::State& state, Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  const auto stop = std::chrono::steady_clock::now();
  state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
}

}  // namespace tonewick::bench
