/*
 * Gives Python an object that carries one output from the check of its path to the final rename,
 * and two functions that need no such object. The constructor resolves the place that all later
 * steps share. Python then drives the order: take the lock, create the scratch if the output is a
 * store, write to the partial path, and finish or remove the partial. The methods do not enforce
 * that order. Failures arrive from the support functions as messages and leave as OutputErrors.
 */
#include "python/src/core_outputs.hpp"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "pointsnow/errors.hpp"
#include "support/output_place.hpp"

namespace py = pybind11;

namespace pointsnow::python {

namespace {

using Named = std::vector<std::pair<std::string, std::string>>;  // (role, path)

std::vector<FileRole> roles(const Named& files) {
  std::vector<FileRole> out;
  for (const auto& [role, name] : files) out.push_back({role, name});
  return out;
}

// The match is exact, so "File" is refused. A wrong form is a bad argument, hence an InputError
// and not the OutputError of a refused path.
OutputForm formOf(const std::string& form) {
  if (form == "file") return OutputForm::file;
  if (form == "store") return OutputForm::store;
  throw InputError("an output's form is \"file\" or \"store\", not \"" + form + "\"");
}

// The support functions return an empty string for success and the reason otherwise.
void raiseIf(const std::string& message) {
  if (!message.empty()) throw OutputError(message);
}

// An output checked, and while it is written, locked.
class BoundOutput {
 public:
  // The form is converted in the initialiser, so a bad one is refused before the path is checked.
  // A throw here leaves no Python object, so an existing Output has a place that passed the check.
  BoundOutput(const std::string& role, const std::string& name, const std::string& form, const Named& inputs,
              const Named& folders)
      : form_(formOf(form)) {
    OutputCheck check = checkOutputPlace({role, name}, form_, roles(inputs), roles(folders));
    if (check.refusal) throw OutputError(*check.refusal);
    place_ = std::move(check.place);
  }

  void lock() { raiseIf(lock_.take(place_)); }
  void release() { lock_.release(); }
  bool locked() const { return lock_.held(); }
  // The qualified name is needed: inside the class a plain startStore would find this member,
  // which takes no argument. The same holds for removePartial.
  void startStore() { raiseIf(pointsnow::startStore(place_)); }
  void removePartial() { raiseIf(pointsnow::removePartial(place_, form_)); }
  void finish() { raiseIf(finishOutput(place_, form_)); }
  const OutputPlace& place() const { return place_; }

 private:
  OutputForm form_;
  OutputPlace place_;
  OutputLock lock_;
};

}  // namespace

void bindOutputs(py::module_& m) {
  py::class_<BoundOutput>(m, "Output",
                          "An output written through a scratch and renamed into place when whole, checked before "
                          "the run (OutputError when refused).")
      .def(py::init<const std::string&, const std::string&, const std::string&, const Named&, const Named&>(),
           py::arg("role"), py::arg("name"), py::arg("form"), py::arg("inputs"), py::arg("folders") = Named())
      .def("lock", &BoundOutput::lock, "Takes the output's exclusive lock (OutputError when another run holds it).")
      .def("release", &BoundOutput::release, "Removes the lock file and lets go of the lock.")
      .def_property_readonly("locked", &BoundOutput::locked)
      .def("start_store", &BoundOutput::startStore, "Creates the scratch folder of a store, marked as ours.")
      .def("remove_partial", &BoundOutput::removePartial, "Removes the scratch (a store only when it is ours).")
      .def("finish", &BoundOutput::finish, "Flushes the scratch and renames it over the output.")
      .def_property_readonly("name", [](const BoundOutput& o) { return o.place().name; })
      .def_property_readonly("target", [](const BoundOutput& o) { return o.place().target; })
      .def_property_readonly("partial", [](const BoundOutput& o) { return o.place().partial; })
      .def_property_readonly("lock_file", [](const BoundOutput& o) { return o.place().lock; });
  m.def(
      "check_outputs_apart",
      [](const Named& outputs) {
        // With no inputs given, the shared refusal compares the outputs only with one another.
        if (const auto refusal = outputOverInputRefusal(roles(outputs), {})) throw OutputError(*refusal);
      },
      py::arg("outputs"), "OutputError when two outputs (role, path) lead to one file (also when neither exists yet).");
  m.def("is_marked_store", &isMarkedStore, py::arg("folder"), "True for a folder holding the mark of a store of ours.");
  m.attr("store_mark_name") = storeMarkName;
}

}  // namespace pointsnow::python
