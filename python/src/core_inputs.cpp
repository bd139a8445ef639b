/*
 * Converts a run's inputs and forcing records between Python values and the model's structures, in
 * both directions. Inputs go through a dict of flat sequences, records through a float32 array
 * with one row per record. Values are matched by position, so each pair of functions has to keep
 * the same order. The conversions into the model check the sequence lengths before indexing and
 * throw std::invalid_argument on a mismatch.
 */
#include "python/src/core_inputs.hpp"

#include <pybind11/stl.h>

#include <stdexcept>

namespace pointsnow::python {

// The order is also the index order of header[0] to header[12] in inputsFromDict and of the tuple
// in dictFromInputs; a change here needs the same change in both. The size of this list is the
// length the header check expects.
const std::vector<std::string> headerNames{"month",
                                           "day",
                                           "year",
                                           "hour",
                                           "dt",
                                           "Ub",
                                           "SWE",
                                           "tausn",
                                           "SWEc",
                                           "tsInitial",
                                           "skipCount",
                                           "conductionMethod",
                                           "groundHeatOption"};

namespace {

// The cast narrows Python floats to 4 bytes. A missing key raises KeyError from the lookup, and a
// wrong length is refused here so that callers can index the result freely.
std::vector<float> reals(const py::dict& values, const char* key, std::size_t count) {
  auto list = values[key].cast<std::vector<float>>();
  if (list.size() != count)
    throw std::invalid_argument(std::string(key) + ": expected " + std::to_string(count) + " values, found " +
                                std::to_string(list.size()));
  return list;
}

}  // namespace

RunInputs inputsFromDict(const py::dict& values) {
  RunInputs in;
  const auto params = reals(values, "params", ModelParams::count);
  // params(n) and site(n) count from 1 while the vectors count from 0: params(1) comes from
  // params[0].
  for (int n = 1; n <= ModelParams::count; ++n) in.params(n) = params[static_cast<std::size_t>(n - 1)];
  const auto site = reals(values, "site", SiteVars::count);
  for (int n = 1; n <= SiteVars::count; ++n) in.site(n) = site[static_cast<std::size_t>(n - 1)];
  const auto geometry = reals(values, "geometry", 3);
  in.geometry = {geometry[0], geometry[1], geometry[2]};
  const auto tf = reals(values, "transmission", 14);
  in.transmission.tfA = tf[0];
  in.transmission.tfC = tf[1];
  // The first two values are tfA and tfC, so the months start at index 2: January (m = 0) is tf[2]
  // and December (m = 11) is tf[13].
  for (std::size_t m = 0; m < 12; ++m) in.transmission.MonthlyRange[m] = tf[m + 2];
  in.radiationOption = values["radiation_option"].cast<int>();

  const auto header = values["header"].cast<py::sequence>();
  // The length is checked before the fixed indexes below are used. Each item is cast on its own
  // because the sequence mixes integers and reals.
  if (header.size() != headerNames.size()) throw std::invalid_argument("header: expected 13 values");
  ForcingHeader& h = in.header;
  h.start.month = header[0].cast<int>();
  h.start.day = header[1].cast<int>();
  h.start.year = header[2].cast<int>();
  h.start.hour = header[3].cast<float>();
  h.dt = header[4].cast<float>();
  h.Ub = header[5].cast<float>();
  h.SWE = header[6].cast<float>();
  h.tausn = header[7].cast<float>();
  h.SWEc = header[8].cast<float>();
  h.tsInitial = header[9].cast<float>();
  h.skipCount = header[10].cast<int>();
  h.conductionMethod = header[11].cast<int>();
  h.groundHeatOption = header[12].cast<int>();

  const auto names = values["names"].cast<std::vector<std::string>>();
  if (names.size() != 3) throw std::invalid_argument("names: expected 3 file names");
  in.names = {names[0], names[1], names[2]};
  in.options.conserveMass = values["conserve_mass"].cast<bool>();
  return in;
}

// The inverse of inputsFromDict: keys, lengths and order match what it reads, so its result can be
// passed straight back.
py::dict dictFromInputs(const RunInputs& in) {
  py::dict values;
  std::vector<float> params, site;
  for (int n = 1; n <= ModelParams::count; ++n) params.push_back(in.params(n));
  for (int n = 1; n <= SiteVars::count; ++n) site.push_back(in.site(n));
  values["params"] = params;
  values["site"] = site;
  values["geometry"] = std::vector<float>{in.geometry.slope, in.geometry.aspect, in.geometry.latitude};
  std::vector<float> tf{in.transmission.tfA, in.transmission.tfC};
  for (float range : in.transmission.MonthlyRange) tf.push_back(range);
  values["transmission"] = tf;
  values["radiation_option"] = in.radiationOption;
  const ForcingHeader& h = in.header;
  values["header"] = py::make_tuple(h.start.month, h.start.day, h.start.year, h.start.hour, h.dt, h.Ub, h.SWE, h.tausn,
                                    h.SWEc, h.tsInitial, h.skipCount, h.conductionMethod, h.groundHeatOption);
  values["names"] = std::vector<std::string>{in.names.paramFile, in.names.siteFile, in.names.forcingFile};
  values["conserve_mass"] = in.options.conserveMass;
  return values;
}

// FloatArray guarantees contiguous rows in C order, which is what makes the flat index i * 9 + k
// valid: field 3 of record 2 is data[21]. The literal 9 has to stay equal to forcingRecordCount
// and to the size of forcingFields. An array of 0 x 9 gives an empty vector.
std::vector<ForcingRecord> recordsOf(const FloatArray& records) {
  if (records.ndim() != 2 || records.shape(1) != forcingRecordCount)
    throw std::invalid_argument("forcing records: expected an array of n x 9 values");
  const auto count = static_cast<std::size_t>(records.shape(0));
  std::vector<ForcingRecord> out(count);
  const float* data = records.data();
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < forcingFields.size(); ++k) out[i].*forcingFields[k].member = data[i * 9 + k];
  }
  return out;
}

// Uses the same field table and flat index as recordsOf, so the columns come back in the same
// order.
FloatArray arrayOf(const std::vector<ForcingRecord>& records) {
  FloatArray out({static_cast<py::ssize_t>(records.size()), static_cast<py::ssize_t>(forcingRecordCount)});
  float* data = out.mutable_data();
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t k = 0; k < forcingFields.size(); ++k) data[i * 9 + k] = records[i].*forcingFields[k].member;
  }
  return out;
}

}  // namespace pointsnow::python
