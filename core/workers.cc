#include "core/workers.h"

#include <system_error>

namespace tarvex {

void SplitFourBands(int32_t height, Band bands[4]) {
  const int32_t q = height / 4;
  for (int k = 0; k < 3; ++k) bands[k] = Band{k * q, q};
  bands[3] = Band{3 * q, height - 3 * q};
}

void Worker::Start(WorkerFn fn, void *record) {
  Join();
  try {
    thread_ = std::thread(fn, record);
  } catch (const std::system_error &) {
    fn(record);
  }
}

void Worker::Join() {
  if (thread_.joinable()) thread_.join();
}

void RunFourAtOnce(WorkerFn fn, void *const records[4]) {
  Worker w[4];
  for (int k = 0; k < 4; ++k) w[k].Start(fn, records[k]);
  for (int k = 0; k < 4; ++k) w[k].Join();
}

void RunTwoThenTwo(WorkerFn fn, void *const records[4]) {
  for (int k = 0; k < 4; k += 2) {
    Worker a(fn, records[k]);
    Worker b(fn, records[k + 1]);
    a.Join();
    b.Join();
  }
}

void RunFourByPreference(WorkerFn fn, void *const records[4]) {
  if (QuadCore())
    RunFourAtOnce(fn, records);
  else
    RunTwoThenTwo(fn, records);
}

void RunTwo(WorkerFn fn, void *record1, void *record2) {
  Worker a(fn, record1);
  Worker b(fn, record2);
  a.Join();
  b.Join();
}

}  // namespace tarvex
