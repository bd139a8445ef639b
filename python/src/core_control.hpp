// The control of a long call into the model from Python: a stop request that
// the C++ work looks at between records (or before each ensemble member), and
// counters of the work done that the waiting Python thread reads for a
// progress bar. The Python side (pointsnow/_interrupt.py) runs the call on a
// worker thread while the main thread waits for signals; on Ctrl-C it
// requests the stop and the call returns at the next record boundary with
// what it finished.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>

namespace py = pybind11;

namespace pointsnow::python {

struct WorkControl {
  std::atomic<bool> stop{false};      // set by the waiting thread: end at the next boundary
  std::atomic<std::size_t> done{0};   // units of work finished (records, members)
  std::atomic<std::size_t> total{0};  // units of work in all, 0 while unknown

  bool stopRequested() const { return stop.load(std::memory_order_relaxed); }
};

void bindWorkControl(py::module_& m);

}  // namespace pointsnow::python
