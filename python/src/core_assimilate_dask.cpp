// The assimilation engine for a cluster's client: the session of an
// assimilation (assimilate/session.hpp) whose members live in groups on the
// workers, and the groups themselves. The client asks the session where each
// segment ends and which members (the population: each one's inputs' member,
// constants and stream, as arrays) the pass runs, hands it the groups'
// values of every kind of the segment as one array, and gets back the
// resampling the groups are to make; the weights, bands, ESS, the smoother's
// weights, the tempered smoother's stages and the result are the engine's,
// as in a local run. A member copied to another worker crosses as a typed
// value (CarriedMember: its saved state and where its perturbation series
// stands, as the bytes of their numbers), never as text.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assimilate/esmda.hpp"
#include "assimilate/kinds.hpp"
#include "assimilate/pool.hpp"
#include "assimilate/session.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/state.hpp"
#include "python/src/core_assimilate_engine.hpp"

namespace pointsnow::python {

namespace {

using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// es-mda: one update of the members' constants and parameters (assimilate/esmda.hpp).
py::tuple esMdaUpdateBound(const Floats& constants, const Doubles& parameters,
                           const std::vector<std::pair<double, double>>& bounds,
                           const std::vector<std::size_t>& updated, const Floats& predicted,
                           const std::vector<double>& values, const std::vector<double>& sds, const Doubles& noise,
                           double inflation, int iteration) {
  // The count is taken from the constants only when they are 2-D, since the shape of a missing
  // axis cannot be asked for. For another shape n stays 0 and the test below throws, reporting 0
  // members.
  const auto n = static_cast<std::size_t>(constants.ndim() == 2 ? constants.shape(0) : 0);
  // The order of these tests matters: each array's number of axes is tested before its shape is
  // read, because || stops at the first true term and pybind11 throws its own index error for an
  // axis that does not exist.
  if (constants.ndim() != 2 || constants.shape(1) != perturbedValueCount || parameters.ndim() != 2 ||
      static_cast<std::size_t>(parameters.shape(0)) != n ||
      static_cast<std::size_t>(parameters.shape(1)) != bounds.size() || values.size() != sds.size()) {
    throw InputError("es-mda: expected the constants [member][value] and parameters [member][parameter] of " +
                     std::to_string(n) + " members and a value and error per observation");
  }
  // The arrays are copied flat. Floats and Doubles force C order, so a member's values lie side by
  // side and the engine's vectors hold [member][value] and [member][parameter] row by row.
  assimilation::EsMdaMembers now;
  now.members = n;
  now.constants.assign(constants.data(), constants.data() + constants.size());
  now.parameters.assign(parameters.data(), parameters.data() + parameters.size());
  std::vector<assimilation::Observation> observations;
  // The step and kind are filled with 0. Here an observation brings only its value and error, and
  // its place in the list ties it to its row of `predicted`.
  for (std::size_t k = 0; k < values.size(); ++k) observations.push_back({0, 0, values[k], sds[k]});
  const assimilation::EsMdaSettings settings{updated, bounds, inflation, iteration};
  assimilation::EsMdaMembers next;
  {
    // These copies are made while the GIL is still held, so the update reads only C++ memory once
    // other Python threads may run.
    const std::vector<float> modelled(predicted.data(), predicted.data() + predicted.size());
    const std::vector<double> draws(noise.data(), noise.data() + noise.size());
    py::gil_scoped_release release;
    next = assimilation::esMdaUpdate(now, modelled, observations, draws, settings);
  }
  // The result arrays are Python objects, so they are created only after the block above has ended
  // and the GIL is held again.
  py::array_t<float> c({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(perturbedValueCount)});
  std::copy(next.constants.begin(), next.constants.end(), c.mutable_data());
  py::array_t<double> p({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(bounds.size())});
  std::copy(next.parameters.begin(), next.parameters.end(), p.mutable_data());
  return py::make_tuple(c, p);
}

// The members of the deck's table (its columns without the constants) with
// the constants of each member given as an array ([member][value]), checked
// as a members table checks its cells.
std::vector<assimilation::Member> membersWithConstants(const RunInputs& base, const std::vector<std::string>& columns,
                                                       const std::vector<std::vector<std::string>>& cells,
                                                       const Floats& constants) {
  // The members are first built from the table's cells, which carry no constants. The loop below
  // then writes every one of the perturbation values from the array, so what membersOf() left in
  // them does not survive.
  std::vector<assimilation::Member> members = membersOf(base, "members", columns, cells);
  if (constants.ndim() != 2 || static_cast<std::size_t>(constants.shape(0)) != members.size() ||
      constants.shape(1) != perturbedValueCount) {
    throw InputError("members: expected " + std::to_string(perturbedValueCount) +
                     " perturbation constants for each of the " + std::to_string(members.size()) + " members");
  }
  const float* c = constants.data();
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t v = 0; v < perturbedValueCount; ++v) {
      // The array is read as one flat row-major block. With 6 values per member, for example,
      // value 1 of member 2 would be element 2 * 6 + 1 = 13.
      const float value = c[i * perturbedValueCount + v];
      const PerturbedValueInfo& info = perturbedValues[v];
      // NaN and infinity are refused for factors and offsets alike. A factor must also not be
      // negative: -0.5 throws for a factor but passes for an offset. The message counts members
      // from 1, while i counts from 0.
      if (!std::isfinite(value) || (info.factor && !(value >= 0.0f))) {
        throw InputError("members: member " + std::to_string(i + 1) + ": " + std::string(info.name) + ": " +
                         (info.factor ? "expected a factor of 0 or more" : "expected a finite offset"));
      }
      members[i].perturbation.value[v] = value;
    }
  }
  return members;
}

// A population as arrays: the member (of the start) whose inputs each runs,
// its constants ([member][value]) and its stream of draws.
using Rows = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;

// The inverse of populationOf(): entry i of each array belongs to population member i, and rows
// are 0-based indices into the members of the start. ClientSession hands these arrays out and
// MemberGroup reads them back, so the order (rows, constants, streams) must stay the same in both
// functions.
py::tuple populationArrays(const std::vector<assimilation::PopulationMember>& population) {
  const auto n = static_cast<py::ssize_t>(population.size());
  py::array_t<std::uint64_t> rows(n), streams(n);
  py::array_t<float> constants({n, static_cast<py::ssize_t>(perturbedValueCount)});
  for (std::size_t i = 0; i < population.size(); ++i) {
    rows.mutable_data()[i] = population[i].row;
    streams.mutable_data()[i] = population[i].perturbation.stream;
    std::copy(population[i].perturbation.value.begin(), population[i].perturbation.value.end(),
              constants.mutable_data() + i * perturbedValueCount);
  }
  return py::make_tuple(rows, constants, streams);
}

// Rebuilds a population from the arrays of populationArrays(). `members` must be the same table
// the rows were counted in, as a row is only an index into it.
std::vector<assimilation::PopulationMember> populationOf(const std::vector<assimilation::Member>& members,
                                                         const py::tuple& arrays) {
  if (arrays.size() != 3) throw InputError("population: expected (rows, constants, streams)");
  // The casts may convert a list or another number type into a new array. The named locals keep
  // those arrays alive while their data() pointers are read below.
  const auto rows = arrays[0].cast<Rows>();
  const auto constants = arrays[1].cast<Floats>();
  const auto streams = arrays[2].cast<Rows>();
  const auto n = static_cast<std::size_t>(rows.size());
  if (rows.ndim() != 1 || streams.ndim() != 1 || static_cast<std::size_t>(streams.size()) != n ||
      constants.ndim() != 2 || static_cast<std::size_t>(constants.shape(0)) != n ||
      constants.shape(1) != perturbedValueCount) {
    throw InputError("population: expected a row, " + std::to_string(perturbedValueCount) +
                     " constants and a stream for each member");
  }
  std::vector<assimilation::PopulationMember> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t row = rows.data()[i];
    // The row is tested before it indexes the members. It is 0-based and the message 1-based: row
    // 7 in a table of 5 members is reported as member 8.
    if (row >= members.size()) throw InputError("population: no member " + std::to_string(row + 1));
    // The perturbation starts as a copy of the start member's, and then its values and its stream
    // are replaced. Several population members may have the same row and still differ in their
    // constants and draws.
    assimilation::PopulationMember p{row, members[row].perturbation};
    std::copy(constants.data() + i * perturbedValueCount, constants.data() + (i + 1) * perturbedValueCount,
              p.perturbation.value.begin());
    p.perturbation.stream = streams.data()[i];
    out.push_back(p);
  }
  return out;
}

// The bytes of a member's carried numbers, in the order written: each number
// as its 4 or 8 bytes, each list after its length.
class Bytes {
 public:
  template <typename T>
  void put(const T& value) {
    // The bytes are the value's memory as it stands, with no type mark and in the machine's own
    // byte order and sizes. T must therefore be a plain number, and writer and reader must run
    // builds that agree on these.
    text_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  template <typename T>
  void list(const std::vector<T>& values) {
    // The length is written as 8 bytes whatever the size of size_t. A list of three floats takes 8
    // + 3 * 4 = 20 bytes.
    put(static_cast<std::uint64_t>(values.size()));
    for (const T& v : values) put(v);
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Takes numbers back in the order Bytes wrote them. Nothing in the text says what comes next, so
// each get() and list() must name the type that was put at that place; another type of the same
// size would be read without an error.
class Reader {
 public:
  explicit Reader(std::string text) : text_(std::move(text)) {}
  template <typename T>
  T get() {
    T value{};
    // The end is tested before the copy, so a cut text throws instead of reading past its end.
    // memcpy is used because a number may start at any byte, where a cast pointer could be
    // misaligned.
    if (at_ + sizeof value > text_.size()) throw InputError("carried member: its bytes end early");
    std::memcpy(&value, text_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  template <typename T>
  std::vector<T> list() {
    const auto n = get<std::uint64_t>();
    // The length comes from the text, so it is tested against the bytes left before memory is
    // taken for it. Dividing avoids overflow: 2^62 floats times 4 bytes would wrap to 0 in 64 bits
    // and pass, while with 20 bytes left the division allows at most 5.
    if (n > (text_.size() - at_) / sizeof(T)) throw InputError("carried member: its bytes end early");
    std::vector<T> out(static_cast<std::size_t>(n));
    for (T& v : out) v = get<T>();
    return out;
  }
  // True when the numbers read have used up the text exactly. fromBytes() uses it to catch a text
  // longer than the fields it knows.
  bool done() const { return at_ == text_.size(); }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// Writes the saved state field by field, not as one block, because its two histories are vectors
// whose numbers lie elsewhere in memory. The order and the types must match getState() line by
// line: a field added, moved or given another type here needs the same change there.
void putState(Bytes& b, const SavedState& s) {
  b.put(s.dt);
  b.put(s.conductionMethod);
  b.put(s.groundHeatOption);
  b.put(s.radiationOption);
  // The flag crosses as one byte of 0 or 1, so its size does not depend on that of bool.
  b.put(static_cast<std::uint8_t>(s.conserveMass ? 1 : 0));
  b.put(s.clock.year);
  b.put(s.clock.month);
  b.put(s.clock.day);
  b.put(s.clock.hour);
  b.put(s.steps);
  for (const float v : {s.state.Ub, s.state.SWE, s.state.tausn, s.state.SWEc, s.state.refDep, s.state.totRefDep}) {
    b.put(v);
  }
  // Each history is written with its own length, so the two may differ in length or be empty, and
  // the reader still finds where the totals after them start.
  b.list(s.TsHistory);
  b.list(s.TaveHistory);
  for (const float v : {s.totals.cumP, s.totals.cumE, s.totals.cumEc, s.totals.cumMelt, s.SWE0, s.SWEc0, s.MassError,
                        s.groundHeatFlux, s.Qsi, s.Qli}) {
    b.put(v);
  }
}

// The mirror of putState(). A text that ends early throws from the Reader, so a state that is only
// partly filled is never returned.
SavedState getState(Reader& r) {
  SavedState s;
  s.dt = r.get<float>();
  s.conductionMethod = r.get<int>();
  s.groundHeatOption = r.get<int>();
  s.radiationOption = r.get<int>();
  s.conserveMass = r.get<std::uint8_t>() != 0;
  s.clock.year = r.get<int>();
  s.clock.month = r.get<int>();
  s.clock.day = r.get<int>();
  s.clock.hour = r.get<float>();
  s.steps = r.get<long long>();
  // The loop goes through pointers so that it assigns to the fields themselves. Their order is
  // that of the matching list in putState(); since they are all floats, swapping two would mix up
  // values without any error.
  for (float* v : {&s.state.Ub, &s.state.SWE, &s.state.tausn, &s.state.SWEc, &s.state.refDep, &s.state.totRefDep}) {
    *v = r.get<float>();
  }
  s.TsHistory = r.list<float>();
  s.TaveHistory = r.list<float>();
  for (float* v : {&s.totals.cumP, &s.totals.cumE, &s.totals.cumEc, &s.totals.cumMelt, &s.SWE0, &s.SWEc0, &s.MassError,
                   &s.groundHeatFlux, &s.Qsi, &s.Qli}) {
    *v = r.get<float>();
  }
  return s;
}

// What a member carries to become a member of another worker's group: the
// member of the population whose inputs it has, why its run ended, its saved
// state (none when its run ended) and where its perturbation series stands.
// Pickles as the bytes of these numbers.
struct CarriedMember {
  // An index into the population of the pass, not a slot of the group the member left. The
  // receiving group looks it up in its own copy of the population.
  std::size_t row = 0;
  std::string failure;
  // One byte ahead of the state tells the reader whether a state follows. A member without failure
  // text, state or forcing values takes 8 + 8 + 1 + 8 = 25 bytes: row, text length, flag and list
  // length.
  std::optional<SavedState> state;
  std::vector<double> forcing;  // PerturbedForcing::carriedValues()

  py::bytes bytes() const {
    Bytes b;
    b.put(static_cast<std::uint64_t>(row));
    b.list(std::vector<char>(failure.begin(), failure.end()));
    b.put(static_cast<std::uint8_t>(state ? 1 : 0));
    if (state) putState(b, *state);
    b.list(forcing);
    return py::bytes(b.text());
  }
  static CarriedMember fromBytes(const std::string& text) {
    Reader r(text);
    CarriedMember c;
    c.row = static_cast<std::size_t>(r.get<std::uint64_t>());
    // The failure is read as a list of characters with its length in front, so it needs no end
    // mark and may be empty.
    const std::vector<char> failure = r.list<char>();
    c.failure.assign(failure.begin(), failure.end());
    if (r.get<std::uint8_t>() != 0) c.state = getState(r);
    c.forcing = r.list<double>();
    // Bytes left over mean that writer and reader do not agree on the fields, so the member is
    // refused rather than used with numbers from the wrong places.
    if (!r.done()) throw InputError("carried member: bytes after its numbers");
    return c;
  }
};

// Members of one deck held on one worker of a cluster, in the pool the local
// engine uses: they advance to the next observation time where they are,
// and only a member copied from another worker moves, as a CarriedMember.
// Every group of a pass holds the pass's whole population (its rows are
// those of every group alike); `slots` are the members of it this group runs.
class MemberGroup {
 public:
  MemberGroup(const py::dict& inputValues, const FloatArray& records, const std::vector<std::string>& columns,
              const std::vector<std::vector<std::string>>& cells, const py::tuple& population,
              const std::vector<std::size_t>& slots, std::uint64_t seed, const std::vector<float>& jitter,
              const std::vector<int>& kinds, double coverScaleDepth, unsigned threads) {
    // The population is rebuilt in two steps: the table's members first, then the rows, constants
    // and streams laid over them. The slots can be tested only after that, since they index the
    // population and not the table.
    RunInputs base = inputsFromDict(inputValues);
    series_ = seriesOf(base, records);
    const std::vector<assimilation::Member> members = membersOf(base, "members", columns, cells);
    members_ = assimilation::populationMembers(members, populationOf(members, population));
    for (const std::size_t slot : slots) {
      if (slot >= members_.size()) throw InputError("members: no member " + std::to_string(slot + 1));
    }
    options_.seed = seed;
    // The list of jitters may be shorter or longer than the option's: entries that are not given
    // keep their default and extra ones are ignored.
    for (std::size_t v = 0; v < jitter.size() && v < options_.jitter.size(); ++v) options_.jitter[v] = jitter[v];
    assimilation::PoolKinds poolKinds{{}, kindSettingsOf(coverScaleDepth)};
    for (const int k : kinds) poolKinds.kinds.push_back(kindOf(k));
    workers_ = std::make_unique<assimilation::Workers>(ensembleThreads(threads, slots.size()));
    // From here on the methods count members by their place in `slots`, not in the population.
    // With slots {4, 5, 6}, member 1 of the group is member 5 of the population.
    pool_ = std::make_unique<assimilation::Pool>(series_, members_, slots, *workers_, poolKinds);
  }

  // The values of each kind of the group at each step to `end` ([kind][step][member]).
  py::array_t<float> advance(long long end) {
    // `end` is the step to stop before, so the number of records is allowed and a step behind the
    // current position is not. An end equal to the position passes and gives an array with no
    // steps.
    if (end < pool_->position() || end > static_cast<long long>(series_.records.size())) {
      throw InputError("advance: step " + std::to_string(end) + " is outside the run");
    }
    std::vector<float> values;
    // The position is read before the pool moves it, as the array needs the number of steps just
    // run. Advancing from step 24 to 48 gives 24 steps for each kind.
    const long long from = pool_->position();
    {
      // The GIL is released for the run itself, so other Python threads of the worker go on
      // meanwhile. The values go into a plain vector and are copied into a numpy array once the
      // GIL is held again.
      py::gil_scoped_release release;
      pool_->advance(end, values);
    }
    py::array_t<float> out({static_cast<py::ssize_t>(pool_->kinds().size()), static_cast<py::ssize_t>(end - from),
                            static_cast<py::ssize_t>(pool_->size())});
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
  }

  // apbs: the members run the season, each observation's value of its kind
  // at its step ([observation][member]).
  py::array_t<float> predictedAt(const std::vector<long long>& steps, const std::vector<int>& kinds) {
    if (steps.size() != kinds.size()) throw InputError("predicted_at: expected a kind for each step");
    std::vector<assimilation::Observation> observations;
    // The value 0 and the error 1 are fillers: a group returns what its members predict at these
    // steps, and the comparison with the real values is left to the client.
    for (std::size_t k = 0; k < steps.size(); ++k) observations.push_back({steps[k], kindOf(kinds[k]), 0.0, 1.0});
    std::vector<float> predicted;
    {
      py::gil_scoped_release release;
      assimilation::predictedAt(*pool_, observations, static_cast<long long>(series_.records.size()), options_,
                                predicted);
    }
    py::array_t<float> out({static_cast<py::ssize_t>(steps.size()), static_cast<py::ssize_t>(pool_->size())});
    std::copy(predicted.begin(), predicted.end(), out.mutable_data());
    return out;
  }

  // Takes out copies of the members at these places of the group, and the group itself does not
  // change. Call it before resample() on this group, which overwrites slots and would lose a
  // member that another group still needs.
  std::vector<CarriedMember> carried(const std::vector<std::size_t>& members) const {
    std::vector<CarriedMember> out;
    for (const std::size_t i : members) {
      const assimilation::Carried c = pool_->carried(checked(i));
      out.push_back({c.row, c.failure, c.state, c.forcing.carriedValues()});
    }
    return out;
  }

  // The members become copies of their parents in the group (`parents`) or
  // of members of other groups (`arrivals`), and the further copies are
  // jittered (at observation time `time`); their constants after it.
  py::array_t<float> resample(const std::vector<std::size_t>& parents,
                              const std::vector<std::pair<std::size_t, CarriedMember>>& arrivals,
                              const std::vector<std::size_t>& jittered, std::size_t time) {
    // A slot that will be filled by an arrival needs a valid parent too. With parents {0, 0, 2}
    // and an arrival for slot 2, slot 1 becomes a copy of slot 0, slot 2 first stays itself, and
    // the arrival then replaces it.
    if (parents.size() != pool_->size()) throw InputError("resample: expected a parent for every member");
    // The parents are tested before the first copy, so a wrong index among them throws while the
    // group is still unchanged.
    for (const std::size_t p : parents) checked(p);
    {
      py::gil_scoped_release release;
      pool_->copyFrom(parents);
    }
    // Arrivals come after the copies within the group. Placed earlier, they could be overwritten
    // by copyFrom(), or be copied to other slots in place of the local parent that was meant.
    for (const auto& [i, carried] : arrivals) {
      assimilation::Carried c;
      c.row = carried.row;
      // The row picks the perturbation the series is rebuilt from, so it must lie within this
      // group's population. That works between groups only because the groups of a pass share one
      // population.
      if (c.row >= members_.size()) throw InputError("resample: no member " + std::to_string(c.row + 1));
      c.state = carried.state;
      // The series does not cross whole. It is built anew from the population member's
      // perturbation and the time step of the records, and restoreCarried() then sets it to the
      // numbers the member brought.
      c.forcing = PerturbedForcing(members_[c.row].perturbation, series_.header.dt);
      c.forcing.restoreCarried(carried.forcing);
      c.failure = carried.failure;
      pool_->becomes(checked(i), c);
    }
    // Jitter comes last, when each slot holds its new member. Done before the copies it would be
    // overwritten, or passed on to the children of a jittered slot.
    for (const std::size_t i : jittered) pool_->jitter(checked(i), options_, time);
    return perturbations();
  }

  py::array_t<float> perturbations() const {
    py::array_t<float> out({static_cast<py::ssize_t>(pool_->size()), static_cast<py::ssize_t>(perturbedValueCount)});
    // The constants are read from the series the slots are running and not from members_, which
    // still holds the population as the group was built. The rows are in slot order, matching
    // failures().
    for (std::size_t i = 0; i < pool_->size(); ++i) {
      const auto& v = pool_->slot(i).forcing.perturbation().value;
      std::copy(v.begin(), v.end(), out.mutable_data() + i * perturbedValueCount);
    }
    return out;
  }

  // One text per slot, in the order of perturbations(). The client's commit() and endPass() need
  // both lists joined over the groups in the same order, with one entry for each of the session's
  // rows().
  std::vector<std::string> failures() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pool_->size(); ++i) out.push_back(pool_->slot(i).failure);
    return out;
  }

  // The warnings leave as plain pairs of text and count, the form in which endPass() and temper()
  // take each group's list.
  std::vector<std::pair<std::string, std::size_t>> warnings() const { return warningPairs(pool_->warnings()); }
  long long memberSteps() const { return pool_->memberSteps(); }
  long long position() const { return pool_->position(); }

 private:
  // Returns the index so that it can be used inside a call. It is a 0-based place in the group and
  // is reported as such: in a group of 3, index 3 throws.
  std::size_t checked(std::size_t i) const {
    if (i >= pool_->size()) throw InputError("member " + std::to_string(i) + " is not in the group");
    return i;
  }

  // The order of these fields matters. The pool is built from the series, the population and the
  // workers, and as the last field it is destroyed first, while they still exist.
  ForcingSeries series_;
  std::vector<assimilation::Member> members_;  // the population
  assimilation::Options options_;
  std::unique_ptr<assimilation::Workers> workers_;
  std::unique_ptr<assimilation::Pool> pool_;
};

// The client's side of the run, which holds no member states. Within a pass, segment() turns the
// groups' values into a plan, commit() takes the failures and constants the groups report back,
// and endPass() closes the pass with their warnings. For apbs, temper() comes between the first
// pass and any later one and replaces the population.
class ClientSession {
 public:
  ClientSession(const py::dict& inputValues, const FloatArray& records, const std::vector<std::string>& columns,
                const std::vector<std::vector<std::string>>& cells, const Floats& constants,
                const std::vector<long long>& steps, const std::vector<int>& kinds, const std::vector<double>& values,
                const std::vector<double>& sds, const std::string& method, double threshold, std::uint64_t seed,
                const std::vector<float>& jitter, bool openLoop, const std::vector<long long>& evaluationSteps,
                double coverScaleDepth)
      : evaluations_(evaluationSteps.size()),
        steps_(static_cast<std::size_t>(records.ndim() == 2 ? records.shape(0) : 0)) {
    // The initializer of steps_ runs before this test, which is why it asks for the number of axes
    // itself and falls back to 0.
    if (records.ndim() != 2) throw InputError("records: expected an array [step][item]");
    const RunInputs base = inputsFromDict(inputValues);
    members_ = membersWithConstants(base, columns, cells, constants);
    // At the start the population is the table itself: member i has row i and its own
    // perturbation. Only temper() changes it later.
    for (std::size_t i = 0; i < members_.size(); ++i) population_.push_back({i, members_[i].perturbation});
    observations_ = observationsOf(steps, kinds, values, sds);
    options_ = optionsOf(method, threshold, 0, seed, jitter, openLoop, evaluationSteps, coverScaleDepth);
    // The session is built last, from members, observations and options that must already be
    // filled in.
    session_ = std::make_unique<assimilation::Session>(steps_, members_, observations_, options_);
    // The bands of a segment on the calling thread: its steps are few, the workers hold the members.
    workers_ = std::make_unique<assimilation::Workers>(1);
  }

  bool beginPass() { return session_->beginPass(); }
  std::vector<std::size_t> rows() const { return session_->rows(); }
  bool passDone() const { return session_->passDone(); }
  long long position() const { return session_->position(); }
  long long segmentEnd() const { return session_->segmentEnd(); }
  // The steps of the tempering stages are added here because they run through runCopies and are
  // counted by this class. With 100 records and 3 runs of the copies, 300 steps are added.
  std::size_t totalSteps() const { return session_->totalSteps() + temperingSteps_; }
  // The kinds a group of the pass gives at each step, in the order of segment()'s values.
  std::vector<std::size_t> poolKinds() const { return session_->poolKinds().kinds; }
  // The population whose members rows() index: (rows, constants, streams).
  py::tuple population() const { return populationArrays(population_); }

  py::object segment(const Floats& values) {
    // Without a running pass, or after its last segment, there is no segment the values could
    // belong to, so the call throws before the session is touched.
    if (!session_->running() || session_->passDone()) throw InputError("segment: no pass is running");
    const std::size_t n = session_->rows().size();
    const std::size_t kinds = session_->poolKinds().kinds.size();
    if (values.ndim() != 3 || static_cast<std::size_t>(values.shape(0)) != kinds ||
        static_cast<std::size_t>(values.shape(2)) != n) {
      throw InputError("segment: expected the values [kind][step][member] of " + std::to_string(kinds) +
                       " kinds of the " + std::to_string(n) + " members");
    }
    // The values are copied while the GIL is held, so the session can work on them after its
    // release without touching the numpy array.
    const std::vector<float> all(values.data(), values.data() + values.size());
    std::optional<assimilation::ResamplingPlan> plan;
    {
      py::gil_scoped_release release;
      plan = session_->segment(all, *workers_);
    }
    // No plan means that the groups have nothing to resample at this point, and Python gets None.
    // Otherwise the tuple is built here, with the GIL held again.
    if (!plan) return py::none();
    // is_copy goes through a vector<bool> so that Python receives a list of True and False.
    return py::make_tuple(plan->assignment, std::vector<bool>(plan->isCopy.begin(), plan->isCopy.end()), plan->time);
  }

  // The report must cover the whole pass, not one group: stateOf() throws unless there is one
  // entry for each of rows(). Warnings are not taken here but once, at the end of the pass.
  void commit(const std::vector<std::string>& failures, const Floats& perturbations, long long memberSteps) {
    session_->commit(stateOf(failures, perturbations, memberSteps));
  }

  void endPass(const std::vector<std::string>& failures, const Floats& perturbations, long long memberSteps,
               const std::vector<std::vector<std::pair<std::string, std::size_t>>>& groupWarnings) {
    assimilation::PassState state = stateOf(failures, perturbations, memberSteps);
    state.warnings = groupsWarnings(groupWarnings);
    session_->endPass(std::move(state));
    // Counted only after the session has accepted the end of the pass. If stateOf() or the session
    // throws, the count stays as it was and temperingDue() does not change.
    ++passesEnded_;
  }

  // apbs: whether the tempering stages are due (the open loop has ended).
  bool temperingDue() const {
    // True only between the end of the first pass and the call of temper(). After a second pass
    // has ended, after an interruption or for another method it is false.
    return options_.method == assimilation::Method::apbs && passesEnded_ == 1 && !tempered_ &&
           !session_->result().interrupted;
  }

  // apbs: the tempering stages, each stage's copies run by `runCopies`
  // (rows, constants, streams) -> (predicted [observation][copy], failures,
  // member steps, each group's warnings), on the workers.
  void temper(const py::function& runCopies) {
    if (!temperingDue()) throw InputError("temper: expected an apbs session after its open loop");
    // Marked before the stages run, so if `runCopies` throws, the tempering is no longer due and a
    // second call of temper() throws as well.
    tempered_ = true;
    // The smoother calls this each time it needs copies run. The GIL is not released in temper(),
    // since the callback runs Python code and converts Python objects.
    const assimilation::RunCopies run = [&](const std::vector<assimilation::PopulationMember>& copies) {
      const py::tuple out = runCopies(populationArrays(copies));
      assimilation::CopyRuns ran;
      const auto predicted = out[0].cast<Floats>();
      // The predictions are kept flat, observation by observation, with the copies in the order of
      // the population arrays just handed out. The failures must follow that same order.
      ran.predicted.assign(predicted.data(), predicted.data() + predicted.size());
      ran.failures = out[1].cast<std::vector<std::string>>();
      ran.memberSteps = out[2].cast<long long>();
      ran.warnings = groupsWarnings(out[3].cast<std::vector<std::vector<std::pair<std::string, std::size_t>>>>());
      // Each call adds the length of the run once, however many copies it has. The steps of the
      // single members are reported apart, in memberSteps.
      temperingSteps_ += steps_;
      return ran;
    };
    assimilation::Result stages;
    // The smoother starts from the result of the open loop, fills `stages` and returns the new
    // population. population() gives that one from now on, so groups for a later pass must be
    // built from it and not from the earlier arrays.
    population_ =
        assimilation::temperedSmoother(steps_, members_, observations_, options_, run, session_->result(), stages);
    session_->tempered(stages);
  }

  void interrupt() { session_->interrupt(); }

  py::dict result() const { return resultDict(session_->result(), members_, evaluations_, observations_.size()); }

 private:
  static std::vector<assimilation::MemberWarning> groupsWarnings(
      const std::vector<std::vector<std::pair<std::string, std::size_t>>>& groupWarnings) {
    // The groups' lists are merged one at a time by addGroupWarnings(), so the session gets a
    // single list for the pass. Without groups the list is empty.
    std::vector<assimilation::MemberWarning> all;
    for (const auto& group : groupWarnings) {
      std::vector<assimilation::MemberWarning> list;
      for (const auto& [text, count] : group) list.push_back({text, count});
      assimilation::addGroupWarnings(all, list);
    }
    return all;
  }

  // The members of the pass as the groups report them: each slot's failure
  // and perturbation constants ([slot][value]).
  assimilation::PassState stateOf(const std::vector<std::string>& failures, const Floats& perturbations,
                                  long long memberSteps) const {
    // The expected count comes from the session's current rows, so this must run before the
    // session ends the pass, as endPass() does.
    const std::size_t n = session_->rows().size();
    if (failures.size() != n || perturbations.ndim() != 2 || static_cast<std::size_t>(perturbations.shape(0)) != n ||
        perturbations.shape(1) != perturbedValueCount) {
      throw InputError("members: expected a failure and " + std::to_string(perturbedValueCount) +
                       " perturbation constants for each of the " + std::to_string(n) + " members");
    }
    assimilation::PassState state;
    state.failures = failures;
    const float* values = perturbations.data();
    for (std::size_t i = 0; i < n; ++i) {
      // Only the constants come from the groups. The other fields of the perturbation, such as its
      // stream, keep their defaults in this report.
      Perturbation p;
      for (std::size_t v = 0; v < perturbedValueCount; ++v) p.value[v] = values[i * perturbedValueCount + v];
      state.perturbations.push_back(p);
    }
    state.memberSteps = memberSteps;
    return state;
  }

  std::size_t evaluations_;
  std::size_t steps_;
  std::vector<assimilation::Member> members_;
  std::vector<assimilation::PopulationMember> population_;
  std::vector<assimilation::Observation> observations_;
  assimilation::Options options_;
  std::unique_ptr<assimilation::Session> session_;
  std::unique_ptr<assimilation::Workers> workers_;
  int passesEnded_ = 0;
  bool tempered_ = false;
  // Grows with each run of the copies in temper() and is added to the session's own count in
  // totalSteps().
  std::size_t temperingSteps_ = 0;
};

}  // namespace

// Registers the client's session, the carried member and the workers' group in the module. The
// names and the order of the arguments are what Python callers rely on, and each py::arg list must
// follow its C++ signature.
void bindAssimilateSession(py::module_& m) {
  py::class_<ClientSession>(m, "AssimilationSession")
      .def(py::init<const py::dict&, const FloatArray&, const std::vector<std::string>&,
                    const std::vector<std::vector<std::string>>&, const Floats&, const std::vector<long long>&,
                    const std::vector<int>&, const std::vector<double>&, const std::vector<double>&, const std::string&,
                    double, std::uint64_t, const std::vector<float>&, bool, const std::vector<long long>&, double>(),
           py::arg("inputs"), py::arg("records"), py::arg("columns"), py::arg("cells"), py::arg("constants"),
           py::arg("steps"), py::arg("kinds"), py::arg("values"), py::arg("sds"), py::arg("method"),
           py::arg("threshold"), py::arg("seed"), py::arg("jitter"), py::arg("open_loop"), py::arg("evaluation_steps"),
           py::arg("cover_scale_depth") = static_cast<double>(assimilation::KindSettings{}.coverScaleDepth))
      .def("begin_pass", &ClientSession::beginPass)
      .def("rows", &ClientSession::rows)
      .def("population", &ClientSession::population)
      .def("pool_kinds", &ClientSession::poolKinds)
      .def("pass_done", &ClientSession::passDone)
      .def("position", &ClientSession::position)
      .def("segment_end", &ClientSession::segmentEnd)
      .def("total_steps", &ClientSession::totalSteps)
      .def("commit", &ClientSession::commit, py::arg("failures"), py::arg("perturbations"), py::arg("member_steps"))
      .def("end_pass", &ClientSession::endPass, py::arg("failures"), py::arg("perturbations"), py::arg("member_steps"),
           py::arg("warnings"))
      .def("tempering_due", &ClientSession::temperingDue)
      .def("temper", &ClientSession::temper, py::arg("run_copies"))
      .def("interrupt", &ClientSession::interrupt)
      .def("result", &ClientSession::result);
  // A segment's reduction: the session takes the members' values of each of
  // its pool kinds at the segment's steps ([kind][step][member]) and returns
  // the resampling the members are to make there, (assignment, is_copy,
  // time), or None.
  m.def(
      "bands", [](ClientSession& session, const Floats& values) { return session.segment(values); }, py::arg("session"),
      py::arg("values"));
  // Registered before MemberGroup, whose methods take and return it, so that pybind11 can already
  // name the Python type in their signatures. Pickle, __bytes__ and from_bytes share one format,
  // so a change in bytes() reaches all three.
  py::class_<CarriedMember>(m, "CarriedMember")
      .def_readonly("row", &CarriedMember::row)
      .def_readonly("failure", &CarriedMember::failure)
      .def("__bytes__", &CarriedMember::bytes)
      .def_static(
          "from_bytes", [](const py::bytes& b) { return CarriedMember::fromBytes(std::string(b)); }, py::arg("data"))
      .def(py::pickle([](const CarriedMember& c) { return c.bytes(); },
                      [](const py::bytes& b) { return CarriedMember::fromBytes(std::string(b)); }));
  // No pickling is defined for a group, so it stays in the process that built it. What crosses
  // between workers are the arrays, lists and CarriedMember values its methods take and return.
  py::class_<MemberGroup>(m, "MemberGroup")
      .def(py::init<const py::dict&, const FloatArray&, const std::vector<std::string>&,
                    const std::vector<std::vector<std::string>>&, const py::tuple&, const std::vector<std::size_t>&,
                    std::uint64_t, const std::vector<float>&, const std::vector<int>&, double, unsigned>(),
           py::arg("inputs"), py::arg("records"), py::arg("columns"), py::arg("cells"), py::arg("population"),
           py::arg("slots"), py::arg("seed"), py::arg("jitter"), py::arg("kinds"), py::arg("cover_scale_depth"),
           py::arg("threads"))
      .def("advance", &MemberGroup::advance, py::arg("end"))
      .def("predicted_at", &MemberGroup::predictedAt, py::arg("steps"), py::arg("kinds"))
      .def("carried", &MemberGroup::carried, py::arg("members"))
      .def("resample", &MemberGroup::resample, py::arg("parents"), py::arg("arrivals"), py::arg("jittered"),
           py::arg("time"))
      .def("perturbations", &MemberGroup::perturbations)
      .def("failures", &MemberGroup::failures)
      .def("warnings", &MemberGroup::warnings)
      .def("member_steps", &MemberGroup::memberSteps)
      .def("position", &MemberGroup::position);
  // A plain function that keeps nothing between calls: the caller passes the returned constants
  // and parameters back in, with the next iteration's number and inflation.
  m.def("es_mda_update", &esMdaUpdateBound, py::arg("constants"), py::arg("parameters"), py::arg("bounds"),
        py::arg("updated"), py::arg("predicted"), py::arg("values"), py::arg("sds"), py::arg("noise"),
        py::arg("inflation"), py::arg("iteration"),
        "es-mda: one update of the members' constants (members x values, float32) and parameters (members x "
        "parameters, float64) from the open loop's predictions ([observation][member]) and standard normal "
        "noise ([member][observation]); returns (constants, parameters).");
}

}  // namespace pointsnow::python
