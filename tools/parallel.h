// The tool's fan-out: tasks 0..n-1 on threads of their own, each run
// inline instead when no thread can be had (the work is the same either
// way). The task must not throw.
#ifndef TARVEX_TOOLS_PARALLEL_H
#define TARVEX_TOOLS_PARALLEL_H

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvex_cli {

inline void RunParallel(int n, const std::function<void(int)> &task) {
  std::vector<std::thread> threads;
  std::vector<int> inline_tasks;
  for (int i = 1; i < n; ++i) {
    try {
      threads.emplace_back(task, i);
    } catch (const std::exception &) {  // std::system_error, std::bad_alloc
      inline_tasks.push_back(i);
    }
  }
  if (n > 0) task(0);
  for (int i : inline_tasks) task(i);
  for (std::thread &t : threads) t.join();
}

}  // namespace tarvex_cli

#endif
