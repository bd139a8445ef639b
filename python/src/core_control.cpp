/*
 * Gives Python a handle on the atomics of a WorkControl, so that one thread can ask for a stop and
 * read progress while another runs the C++ work. From Python the stop flag can be set but not
 * cleared, and the two counters can be read but not set. A call that should start unstopped
 * therefore needs a fresh object, since a control that was stopped once stops the next call too.
 */
#include "python/src/core_control.hpp"

namespace pointsnow::python {

void bindWorkControl(py::module_& m) {
  // Python owns the object, and run_ensemble takes it as a plain pointer. That pointer holds for
  // the whole call because the caller's argument keeps the object alive.
  py::class_<WorkControl>(m, "WorkControl",
                          "A stop request and progress counters shared with a call into the model that runs on "
                          "another thread (pointsnow._interrupt.call_interruptibly hands one to the call).\n\n"
                          "Attributes\n"
                          "----------\n"
                          "stop_requested : bool\n"
                          "    Whether request_stop was called.\n"
                          "done, total : int\n"
                          "    Units of work done and in all (steps, members), as the call counts them; 0 while\n"
                          "    it has not said.\n\n"
                          "Examples\n"
                          "--------\n"
                          ">>> from pointsnow._interrupt import WorkControl\n"
                          ">>> control = WorkControl()\n"
                          ">>> control.request_stop()\n"
                          ">>> control.stop_requested, control.done, control.total\n"
                          "(True, 0, 0)\n")
      .def(py::init<>())
      .def(
          "request_stop", [](WorkControl& c) { c.stop.store(true); },
          "Asks the call to end at its next record boundary (or before its next member).\n\n"
          "Returns\n"
          "-------\n"
          "None\n")
      .def_property_readonly("stop_requested", &WorkControl::stopRequested,
                             "Whether a stop was requested.\n\nReturns\n-------\nbool\n")
      .def_property_readonly(
          "done", [](const WorkControl& c) { return c.done.load(); },
          "Units of work done so far.\n\nReturns\n-------\nint\n")
      .def_property_readonly(
          "total", [](const WorkControl& c) { return c.total.load(); },
          "Units of work in all (0: not known yet).\n\nReturns\n-------\nint\n");
}

}  // namespace pointsnow::python
