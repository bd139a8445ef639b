// Assimilation over a network of sites for Python: each site's deck, records,
// members and observations as the point assimilation takes them, the sites'
// places, and the correlation length; the correlated draws and the local
// particle filter are the engine's (assimilate/network.hpp).
#include "python/src/core_network.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "assimilate/kinds.hpp"
#include "assimilate/network.hpp"
#include "pointsnow/errors.hpp"
#include "python/src/core_assimilate_engine.hpp"

namespace pointsnow::python {

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Turns each row of a sites x 3 array into one Place, in row order, and gives an empty vector for
// zero rows. The number of dimensions is tested first because asking a one-dimensional array for
// shape(1) would itself throw, and the caller would get that error in place of this message.
std::vector<assimilation::Place> placesOf(const DoubleArray& places) {
  if (places.ndim() != 2 || places.shape(1) != 3)
    throw InputError("propagate: places are an array of sites x 3 (x, y, z km)");
  std::vector<assimilation::Place> out;
  auto view = places.unchecked<2>();
  for (py::ssize_t s = 0; s < places.shape(0); ++s) out.push_back({view(s, 0), view(s, 1), view(s, 2)});
  return out;
}

// Gives one row per band and six columns in the fixed order mean, p05, p25, p50, p75, p95. No
// column names travel with the array, so a change of order here silently changes what Python
// reads.
py::array_t<double> bandArray(const std::vector<assimilation::Band>& bands) {
  py::array_t<double> out({static_cast<py::ssize_t>(bands.size()), py::ssize_t{6}});
  auto view = out.mutable_unchecked<2>();
  for (std::size_t s = 0; s < bands.size(); ++s) {
    const assimilation::Band& b = bands[s];
    const double values[6] = {b.mean, b.p05, b.p25, b.p50, b.p75, b.p95};
    for (py::ssize_t c = 0; c < 6; ++c) view(static_cast<py::ssize_t>(s), c) = values[c];
  }
  return out;
}

// Copies a flat row-major vector into a rows x columns array: with 3 columns, row 1, column 2 is
// values[5]. The vector must hold exactly rows x columns values, since the copy runs by the
// vector's length and a shorter one would leave the tail of the array uninitialised.
template <typename T>
py::array_t<T> matrix(const std::vector<T>& values, std::size_t rows, std::size_t columns) {
  py::array_t<T> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// Entry k of bands belongs to kinds[k], which is itself an index into kindRows(), where the key's
// name comes from. The loop ends at the shorter of the two, so empty bands give an empty dict.
py::dict bandsDict(const std::vector<std::vector<assimilation::Band>>& bands, const std::vector<std::size_t>& kinds) {
  py::dict d;
  for (std::size_t k = 0; k < kinds.size() && k < bands.size(); ++k) {
    d[py::str(std::string(assimilation::kindRows()[kinds[k]].name))] = bandArray(bands[k]);
  }
  return d;
}

// Pairs values with kinds as bandsDict does, and puts the weights beside them under their own key.
// Every matrix is steps x n, so both counts must be those the snapshot was filled with.
py::dict snapshotDict(const assimilation::Snapshot& s, const std::vector<std::size_t>& kinds, std::size_t steps,
                      std::size_t n) {
  py::dict d;
  for (std::size_t k = 0; k < kinds.size() && k < s.values.size(); ++k) {
    d[py::str(std::string(assimilation::kindRows()[kinds[k]].name))] = matrix(s.values[k], steps, n);
  }
  d["weights"] = matrix(s.weights, steps, n);
  return d;
}

py::array_t<double> correlatedNormalsBound(const DoubleArray& places, double lengthKm, double verticalKm,
                                           std::size_t members, std::size_t values, std::uint64_t seed) {
  const std::vector<double> z =
      assimilation::correlatedNormals(placesOf(places), {lengthKm, verticalKm}, members, values, seed);
  // The flat draws are taken in C order, so the value of (site, member, value) sits at (site *
  // members + member) * values + value. With 2 sites, 3 members and 4 values, (1, 2, 3) is element
  // 23, the last of 24.
  py::array_t<double> out(
      {static_cast<py::ssize_t>(places.shape(0)), static_cast<py::ssize_t>(members), static_cast<py::ssize_t>(values)});
  std::copy(z.begin(), z.end(), out.mutable_data());
  return out;
}

// Works in three stages: every Python value is first copied into C++ records, the engine then runs
// on those alone, and the results become dicts. Sites, places and results are matched by position
// only.
py::list assimilateNetworkBound(const py::list& siteList, const DoubleArray& places, double lengthKm, double verticalKm,
                                double radius, double threshold, unsigned threads, std::uint64_t seed,
                                const std::vector<float>& jitter, bool openLoop, double coverScaleDepth, bool pooled,
                                const std::vector<double>& centre, const std::vector<double>& spread) {
  const std::vector<assimilation::Place> where = placesOf(places);
  // The loop below indexes the site list by the number of places, so both must agree before it
  // starts.
  if (where.size() != siteList.size()) throw InputError("propagate: a place for every site");
  std::vector<assimilation::NetworkSite> sites;
  for (std::size_t s = 0; s < where.size(); ++s) {
    const py::dict d = siteList[s].cast<py::dict>();
    // Built anew for each site, so nothing of one site's deck carries over to the next.
    RunInputs base = inputsFromDict(d["inputs"].cast<py::dict>());
    assimilation::NetworkSite site;
    site.forcing = seriesOf(base, d["records"].cast<FloatArray>());
    site.members = membersOf(base, d["members_name"].cast<std::string>(), d["columns"].cast<std::vector<std::string>>(),
                             d["cells"].cast<std::vector<std::vector<std::string>>>());
    site.observations = observationsOf(d["steps"].cast<std::vector<long long>>(), d["kinds"].cast<std::vector<int>>(),
                                       d["values"].cast<std::vector<double>>(), d["sds"].cast<std::vector<double>>());
    site.evaluationSteps = d["evaluation_steps"].cast<std::vector<long long>>();
    site.place = where[s];
    sites.push_back(std::move(site));
  }
  assimilation::NetworkOptions options;
  // The scheme is fixed to "pf" here; Python has no argument for it.
  options.options = optionsOf("pf", threshold, threads, seed, jitter, openLoop, {}, coverScaleDepth);
  options.scales = {lengthKm, verticalKm};
  options.radius = radius;
  options.pooled = pooled;
  // Stops at the shortest of the three lengths: 3 centres with 2 spreads set the first 2 pairs
  // only. With the default empty lists nothing is set, and NetworkOptions keeps its own values.
  for (std::size_t v = 0; v < perturbedValueCount && v < centre.size() && v < spread.size(); ++v) {
    options.centre[v] = centre[v];
    options.spread[v] = spread[v];
  }
  std::vector<assimilation::NetworkResult> results;
  {
    // No Python object may be touched until this scope closes, which is why the inputs were
    // converted before it. If the engine throws, leaving the scope takes the lock back before
    // pybind11 turns the exception into a Python one.
    py::gil_scoped_release release;
    results = assimilation::assimilateNetwork(sites, options);
  }
  py::list out;
  for (std::size_t s = 0; s < results.size(); ++s) {
    const assimilation::NetworkResult& r = results[s];
    // The shapes of the result arrays come from the inputs, so sites must stay intact after the
    // run.
    const std::size_t n = sites[s].members.size();
    const std::size_t e = sites[s].evaluationSteps.size();
    py::dict d;
    d["bands"] = bandsDict(r.bands, r.kinds);
    d["open_bands"] = bandsDict(r.openBands, r.kinds);
    d["evaluation"] = snapshotDict(r.evaluation, r.kinds, e, n);
    // An open evaluation without weights gets 0 rows, which matches its empty vectors. Asking for
    // e rows would hand Python uninitialised memory.
    d["open_evaluation"] = snapshotDict(r.openEvaluation, r.kinds, r.openEvaluation.weights.empty() ? 0 : e, n);
    d["weights"] = r.weights;
    d["ess"] = r.ess;
    d["observation_steps"] = r.observationSteps;
    d["failures"] = r.failures;
    d["constants"] = matrix(r.constants, n, perturbedValueCount);
    d["member_steps"] = r.memberSteps;
    out.append(d);
  }
  return out;
}

}  // namespace

void bindNetwork(py::module_& m) {
  m.def("correlated_normals", &correlatedNormalsBound, py::arg("places"), py::arg("length_km"), py::arg("vertical_km"),
        py::arg("members"), py::arg("values"), py::arg("seed"),
        "Standard normal draws correlated across sites (sites x members x values): for each member and value a "
        "Gaussian field of correlation exp(-distance / length).");
  // The default cover scale depth is read from KindSettings, so a change there reaches Python
  // without an edit here.
  m.def("assimilate_network", &assimilateNetworkBound, py::arg("sites"), py::arg("places"), py::arg("length_km"),
        py::arg("vertical_km"), py::arg("radius"), py::arg("threshold"), py::arg("threads"), py::arg("seed"),
        py::arg("jitter"), py::arg("open_loop"),
        py::arg("cover_scale_depth") = static_cast<double>(assimilation::KindSettings{}.coverScaleDepth),
        py::arg("pooled") = true, py::arg("centre") = std::vector<double>{}, py::arg("spread") = std::vector<double>{});
}

}  // namespace pointsnow::python
