#include "python/src/core_control.hpp"

namespace pointsnow::python {

void bindWorkControl(py::module_& m) {
  py::class_<WorkControl>(m, "WorkControl",
                          "A stop request and progress counters shared with a call into the model that runs on "
                          "another thread.")
      .def(py::init<>())
      .def(
          "request_stop", [](WorkControl& c) { c.stop.store(true); },
          "Asks the call to end at its next record boundary (or before its next member).")
      .def_property_readonly("stop_requested", &WorkControl::stopRequested)
      .def_property_readonly("done", [](const WorkControl& c) { return c.done.load(); })
      .def_property_readonly("total", [](const WorkControl& c) { return c.total.load(); });
}

}  // namespace pointsnow::python
