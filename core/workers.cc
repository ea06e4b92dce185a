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

void RunBands(WorkerFn body, void *const *records, int32_t n, BandSchedule schedule,
              const std::function<void(int32_t)> &after_join) {
  if (n < 1) return;
  if (n > 4) n = 4;
  Worker w[4];
  auto join = [&](int32_t k) {
    w[k].Join();
    if (after_join) after_join(k);
  };
  switch (schedule) {
    case BandSchedule::kAllAtOnce:
      for (int32_t k = 0; k < n; ++k) w[k].Start(body, records[k]);
      for (int32_t k = 0; k < n; ++k) join(k);
      break;
    case BandSchedule::kTwoThenTwo:
    case BandSchedule::kOneTwoThenThreeFour:
      for (int32_t k = 0; k < n; k += 2) {
        const int32_t e = k + 2 < n ? k + 2 : n;
        for (int32_t i = k; i < e; ++i) w[i].Start(body, records[i]);
        for (int32_t i = k; i < e; ++i) join(i);
      }
      break;
    case BandSchedule::kThreeFourThenOneTwo:
      for (int32_t k = 2; k < n; ++k) w[k].Start(body, records[k]);
      for (int32_t k = 0; k < n && k < 2; ++k) w[k].Start(body, records[k]);
      for (int32_t k = 2; k < n; ++k) join(k);
      for (int32_t k = 0; k < n && k < 2; ++k) join(k);
      break;
    case BandSchedule::kThreeFourFirst:
      for (int32_t k = 2; k < n; ++k) w[k].Start(body, records[k]);
      for (int32_t k = 0; k < n && k < 2; ++k) w[k].Start(body, records[k]);
      for (int32_t k = 0; k < n; ++k) join(k);
      break;
  }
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
