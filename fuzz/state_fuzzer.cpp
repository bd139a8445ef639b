// Fuzz target: the reader of state files (parseState), and a short run
// continued from each state it accepts.
//
// Input layout: the whole input is the text of a state file.
//
// Expected outcomes: a state, or an InputError whose message names the state
// ("state.txt:<line>: ...") in one line of printable ASCII of bounded length
// (a quoted value is cut after 40 bytes). Checked for an accepted state: its
// text reads back to the identical state (every float bit for bit, NaNs
// with their bits) and to the identical text, and the snow it starts from is
// within the forcing header's domains (SWE 0 to 100 m, SWEc 0 to 1 m, tausn
// at least 0). Then a run of an open site
// with the state's time step and options continues from it for a few steps:
// it may refuse the state or a value with an InputError, or the model may
// stop the run (RunStopped); any other exception, a crash, a hang or
// undefined behaviour is a finding.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "pointsnow/errors.hpp"
#include "pointsnow/records.hpp"
#include "pointsnow/run.hpp"
#include "pointsnow/state.hpp"

namespace pointsnow::fuzz {

namespace {

constexpr std::string_view stateName = "state.txt";
constexpr std::size_t longestMessage = 400;  // characters: the text, names and a quoted value of 40 bytes
constexpr int continuedSteps = 3;
constexpr float hoursPerDay = 24.0f;        // (hr)
constexpr float maxStepsPerDay = 10000.0f;  // longest 24-hour histories run (entries)

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameFloats(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t n = 0; n < a.size(); ++n) {
    if (!sameFloat(a[n], b[n])) return false;
  }
  return true;
}

bool sameState(const SavedState& a, const SavedState& b) {
  return sameFloat(a.dt, b.dt) && a.conductionMethod == b.conductionMethod &&
         a.groundHeatOption == b.groundHeatOption && a.radiationOption == b.radiationOption &&
         a.conserveMass == b.conserveMass && a.clock.year == b.clock.year && a.clock.month == b.clock.month &&
         a.clock.day == b.clock.day && sameFloat(a.clock.hour, b.clock.hour) && a.steps == b.steps &&
         sameFloat(a.state.Ub, b.state.Ub) && sameFloat(a.state.SWE, b.state.SWE) &&
         sameFloat(a.state.tausn, b.state.tausn) && sameFloat(a.state.SWEc, b.state.SWEc) &&
         sameFloat(a.state.refDep, b.state.refDep) && sameFloat(a.state.totRefDep, b.state.totRefDep) &&
         sameFloats(a.TsHistory, b.TsHistory) && sameFloats(a.TaveHistory, b.TaveHistory) &&
         sameFloat(a.totals.cumP, b.totals.cumP) && sameFloat(a.totals.cumE, b.totals.cumE) &&
         sameFloat(a.totals.cumEc, b.totals.cumEc) && sameFloat(a.totals.cumMelt, b.totals.cumMelt) &&
         sameFloat(a.SWE0, b.SWE0) && sameFloat(a.SWEc0, b.SWEc0) && sameFloat(a.MassError, b.MassError) &&
         sameFloat(a.groundHeatFlux, b.groundHeatFlux) && sameFloat(a.Qsi, b.Qsi) && sameFloat(a.Qli, b.Qli);
}

void checkMessage(std::string_view message) {
  check(message.substr(0, stateName.size() + 1) == std::string(stateName) + ":",
        "a state error does not name the state", message);
  check(message.size() <= longestMessage, "a state error is too long", message.substr(0, 200));
  for (const char byte : message) {
    const auto c = static_cast<unsigned char>(byte);
    check(c >= 0x20 && c <= 0x7e, "a state error holds a byte that is not printable ASCII", message);
  }
}

// An open site with typical parameters, the state's time step and options.
RunInputs inputsFor(const SavedState& state) {
  RunInputs inputs;
  const float params[ModelParams::count] = {3.0f,    -1.0f, 0.99f,   2.09f, 2.0f,  0.010f, 450.0f, 1700.0f,
                                            0.05f,   20.0f, 0.1f,    0.25f, 0.95f, 0.65f,  1.0f,   4.0f,
                                            0.0654f, 1.0f,  0.0f,    0.0f,  0.01f, 0.0f,   0.98f,  0.5f,
                                            0.0f,    0.5f,  0.0046f, 0.25f, 0.5f,  0.857f, 0.16f,  0.5f};
  for (int n = 1; n <= ModelParams::count; ++n) inputs.params(n) = params[n - 1];
  const float site[SiteVars::count] = {1.0f, 87000.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 6.6f, 1.0f};
  for (int n = 1; n <= SiteVars::count; ++n) inputs.site(n) = site[n - 1];
  inputs.geometry = {0.0f, 0.0f, 45.3f};
  inputs.transmission.tfA = 0.8f;
  inputs.transmission.tfC = 2.4f;
  inputs.transmission.MonthlyRange.fill(10.0f);
  inputs.radiationOption = state.radiationOption;
  inputs.header.dt = state.dt;
  inputs.header.conductionMethod = state.conductionMethod;
  inputs.header.groundHeatOption = state.groundHeatOption;
  inputs.options.conserveMass = state.conserveMass;
  inputs.header.start = state.clock;  // the forcing goes on from the saved clock
  inputs.names = {"param.dat", "site.dat", "forcing.dat"};
  return inputs;
}

struct NoConsole : ConsoleSink {
  void line(std::string_view) override {}
};

}  // namespace

int fuzzStateFile(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SavedState state;
  try {
    state = parseState(text, std::string(stateName));
  } catch (const InputError& error) {
    checkMessage(error.what());
    return 0;
  }
  const std::string written = stateText(state);
  SavedState again;
  try {
    again = parseState(written, std::string(stateName));
  } catch (const InputError& error) {
    checkFailed("the text of an accepted state is refused", error.what());
  }
  check(sameState(state, again), "an accepted state does not read back to itself", written);
  check(stateText(again) == written, "an accepted state's text does not read back to itself", written);
  for (const HeaderField& field : headerFields) {
    const auto within = [&](float value) { return field.domain.possible(value); };
    if (field.name == "SWE") check(within(state.state.SWE) && within(state.SWE0), "a saved SWE beyond the header's");
    if (field.name == "SWEc")
      check(within(state.state.SWEc) && within(state.SWEc0), "a saved SWEc beyond the header's");
    if (field.name == "tausn") check(within(state.state.tausn), "a saved tausn beyond the header's");
  }

  // Long histories are legal but slow to carry: only short ones are run.
  if (!(state.dt > 0.0f) || hoursPerDay / state.dt > maxStepsPerDay) return 0;
  NoConsole console;
  try {
    Run run(inputsFor(state), state, {nullptr, &console});
    const ForcingRecord record{-4.8f, 0.001f, 1.0f, 0.8f, 10.3f, 0.0f, -168.8f, 2.9f, 895.9f};
    for (int n = 0; n < continuedSteps; ++n) run.step(record);
    run.finish();
    // A continued run reported as a success holds finite numbers only.
    const StateVars& carried = run.state();
    const RunTotals& totals = run.totals();
    for (const float value : {carried.Ub, carried.SWE, carried.tausn, carried.SWEc, totals.cumP, totals.cumE,
                              totals.cumEc, totals.cumMelt, run.massBalanceError()}) {
      check(std::isfinite(value), "a continued run ended as a success with a value that is not a finite number");
    }
  } catch (const InputError& error) {
    const std::string_view message = error.what();
    for (const char byte : message) {
      const auto c = static_cast<unsigned char>(byte);
      check(c >= 0x20 && c <= 0x7e, "an error of the continued run holds a byte that is not printable", message);
    }
  } catch (const RunStopped&) {
  }
  return 0;
}

}  // namespace pointsnow::fuzz

#ifdef POINTSNOW_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pointsnow::fuzz::fuzzStateFile(data, size);
}
#endif
