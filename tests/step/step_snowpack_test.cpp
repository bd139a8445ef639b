// The step driver around a prescribed integration: carried temperatures and
// their messages, precipitation split, canopy capacity, the melt and warmth
// corrections, totals, the total refreezing depth, the history shift and the
// output items.
#include "model/step/step_snowpack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/common/constants.hpp"
#include "model/step/albedo.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/typical_records.hpp"

namespace pointsnow {
namespace {

using testing::ConsoleCapture;

// What the prescribed integration hands back.
struct Integrated {
  float Ub = 0.0f;
  // Enough snow that the default result, with Ub at 0, triggers neither the melt correction nor
  // the ten-degree limit.
  float W = 0.5f;
  float Wc = 0.0f;
  float refDep = 0.0f;
  RateSet rates{};
  float Smelt = 0.0f;
};

// The members are the inputs and results of step(). They persist between calls in one test, so a
// second step continues from the state, histories and totals of the first.
class StepSnowpack : public ::testing::Test {
 protected:
  StepSnowpack() {
    forcing.Ta = -5.0f;
    forcing.P = 0.0f;
    forcing.V = 2.0f;
    forcing.RH = 0.7f;
    forcing.Qsi = 500.0f;
    forcing.Qli = 900.0f;
    forcing.QnetOb = 0.0f;
    forcing.cosZen = 0.6f;
    // Filled by position, so it depends on the field order of StateVars: the energy content comes
    // first and the total refreezing depth sixth.
    state = {1000.0f, 0.5f, 0.2f, 0.01f, 0.0f, 0.0f};
    setHistory(24, -9999.0f);
  }

  // Needs at least one step per day, since back() on an empty vector is undefined. The newest
  // entries differ, -3 for the surface and -1 for the average, so mixing up the two histories
  // shows.
  void setHistory(int stepsPerDay, float fill) {
    history.Ts.assign(static_cast<std::size_t>(stepsPerDay), fill);
    history.Tave.assign(static_cast<std::size_t>(stepsPerDay), fill);
    history.Ts.back() = -3.0f;
    history.Tave.back() = -1.0f;
  }

  // One step with the integration replaced by `result`.
  void step(const Integrated& result) {
    const StepIntegrator integrate = [&](float& Ub, float& W, float& Wc, const RateInputs& in, float& refDep,
                                         RateSet& rates, float& Smelt, const ModelOptions&) {
      // The arguments are recorded before they are overwritten: on entry the references still hold
      // what the driver passed in, and afterwards they hold the prescribed result.
      seen.push_back(in);
      seenRefDep.push_back(refDep);
      seenRates.push_back(rates);
      seenSmelt.push_back(Smelt);
      seenRecent.push_back(in.recent);
      Ub = result.Ub;
      W = result.W;
      Wc = result.Wc;
      refDep = result.refDep;
      rates = result.rates;
      Smelt = result.Smelt;
      return 2;
    };
    // The setting and input are rebuilt from the fixture on each call, so a test can change dt,
    // flags, forcing or parameters between steps.
    StepSetting setting;
    setting.dt = dt;
    setting.mp = &mp;
    setting.sv = &sv;
    setting.flags = flags;
    setting.options = options;
    StepInput input;
    input.forcing = forcing;
    input.ATF = 0.6f;
    input.Cf = 0.3f;
    input.notices = {time, &console};
    CarriedState carried{state, history, totals};
    // The outcome starts from the current output, which lets a test tell items the driver left
    // alone from items it wrote.
    StepOutcome outcome{results, output};
    stepSnowpackWith(setting, input, carried, outcome, integrate);
    // Copying the carried records back makes the next call start where this one ended.
    state = carried.state;
    history = carried.history;
    totals = carried.totals;
    results = outcome.results;
    output = outcome.output;
  }

  float dt = 1.0f;
  StepForcing forcing{};
  ModelParams mp = testing::typicalModelParams();
  SiteVars sv = testing::typicalSiteVars();
  StateVars state{};
  TemperatureHistory history;
  RunFlags flags;
  RunTotals totals;
  StepResults results{};
  StepTime time{2005.0f, 12.0f, 7.0f, 13.0f};
  StepOutputItems output{};
  ModelOptions options;
  ConsoleCapture console;  // the step's console lines

  // One entry is added per integration call, so index 0 is the first step since the last clear and
  // back() the latest.
  std::vector<RateInputs> seen;
  std::vector<float> seenRefDep;
  std::vector<RateSet> seenRates;
  std::vector<float> seenSmelt;
  std::vector<RecentTemps> seenRecent;
};

// Heat capacity of the soil layer of the typical parameters (kJ/m2/K).
float soilCapacity(const ModelParams& mp) { return mp.soilDensity * mp.soilLayerDepth * mp.soilSpecificHeat; }

TEST_F(StepSnowpack, SnowLeftInALayerAboveZeroMeltsWithinTheStep) {
  Integrated r;
  r.Ub = 5000.0f;
  r.W = 0.01f;  // latent heat 3335 kJ/m2: the layer ends above 0 C
  r.rates.Melt = 0.001f;
  r.rates.Qm = 300.0f;
  r.rates.Q = 50.0f;
  // A step length other than 1 exposes a missing conversion between amounts and rates: the 0.01 of
  // leftover snow adds 0.005 to the melt rate, giving 0.006.
  dt = 2.0f;
  step(r);

  EXPECT_SAME_FLOAT(0.0f, state.SWE);
  // Melting the leftover snow uses 3335 of the 5000, so 1665 stays in the layer.
  EXPECT_SAME_FLOAT(5000.0f - rhowHf * 0.01f, state.Ub);
  EXPECT_SAME_FLOAT(0.001f + 0.01f / 2.0f, results.Melt);
  EXPECT_SAME_FLOAT(300.0f + rhowHf * 0.01f / 2.0f, results.Qm);
  // What Qm gains, 3335 / 2 = 1667.5, is taken from Q, so the energy leaving with the extra melt
  // is counted once: Q falls from 50 to -1617.5.
  EXPECT_SAME_FLOAT(50.0f - rhowHf * 0.01f / 2.0f, results.Q);
  // The total is built from the corrected rate, 0.006 * 2 = 0.012, not from the 0.001 the
  // integration returned.
  EXPECT_SAME_FLOAT(results.Melt * 2.0f, totals.cumMelt);
  // Without snow the average temperature is the energy over the soil's heat capacity.
  EXPECT_FLOAT_EQ(state.Ub / soilCapacity(mp), results.Tave);
  EXPECT_SAME_FLOAT(results.Tave, history.Tave.back());
  EXPECT_SAME_FLOAT(state.SWE, output.SWE);
  EXPECT_SAME_FLOAT(results.Melt, output.Melt);
}

TEST_F(StepSnowpack, LayerWarmerThanTenDegreesIsHeldAtTen) {
  // Covers the limit with and without leftover snow. With 0.01 of snow the melt first takes 3335
  // of the 20000, and what remains is still above the limit.
  for (const float W : {0.0f, 0.01f}) {
    SCOPED_TRACE(W);
    Integrated r;
    r.Ub = 20000.0f;
    r.W = W;
    step(r);
    EXPECT_SAME_FLOAT(0.0f, state.SWE);
    EXPECT_SAME_FLOAT(10.0f * soilCapacity(mp), state.Ub);
    EXPECT_FLOAT_EQ(10.0f, results.Tave);
  }
}

TEST_F(StepSnowpack, ColdOrMeltingPackIsNotCorrected) {
  // The values cover a cold pack, the boundary at 0 and a partly melted pack: 3000 is below the
  // 3335 needed to melt 0.01 of snow, so the layer stays at 0 C.
  for (const float Ub : {-2000.0f, 0.0f, 3000.0f}) {
    SCOPED_TRACE(Ub);
    Integrated r;
    r.Ub = Ub;
    r.W = 0.01f;
    r.rates.Melt = 0.001f;
    step(r);
    EXPECT_SAME_FLOAT(0.01f, state.SWE);
    EXPECT_SAME_FLOAT(Ub, state.Ub);
    EXPECT_SAME_FLOAT(0.001f, results.Melt);
  }
}

TEST_F(StepSnowpack, TotalRefreezingDepthRule) {
  struct Case {
    const char* what;
    float holding;    // ModelParams(9)
    float UbStart;    // StateVars(1) at the start
    float carried;    // StateVars(6) at the start
    float refDepOut;  // refDep after the integration
    float Melt;       // melt of the step
    float UbEnd;      // Ub after the integration
    float expectedTotal;
  };
  // A positive front depth is used first, provided the holding capacity is positive: the first row
  // ends at 0.04 despite melt and a warmer pack. Otherwise melt or an energy above the start
  // clears the total, and failing both the carried depth stays, but not below 0. An end energy
  // equal to the start, 1000 and 1000, does not count as warming.
  const Case cases[] = {
      {"front depth where the snow holds water", 0.05f, 1000.0f, 0.2f, 0.04f, 0.001f, 2000.0f, 0.04f},
      {"no front: melt clears it", 0.05f, 1000.0f, 0.2f, 0.0f, 0.001f, 500.0f, 0.0f},
      {"no front: a pack warmer than at the start clears it", 0.05f, 1000.0f, 0.2f, 0.0f, 0.0f, 1500.0f, 0.0f},
      {"no front, no melt, cooling pack: carried", 0.05f, 1000.0f, 0.2f, 0.0f, 0.0f, 500.0f, 0.2f},
      {"no holding capacity: the front is not used", 0.0f, 1000.0f, 0.2f, 0.04f, 0.0f, 500.0f, 0.2f},
      {"no holding capacity, melt", -0.01f, 1000.0f, 0.2f, 0.04f, 0.002f, 500.0f, 0.0f},
      {"no warming beyond the start keeps it", 0.0f, 1000.0f, 0.2f, 0.0f, 0.0f, 1000.0f, 0.2f},
      {"a negative carried depth becomes 0", 0.05f, 1000.0f, -0.1f, 0.0f, 0.0f, 500.0f, 0.0f},
      {"frozen pack at the start carries nothing", 0.05f, -100.0f, 0.2f, 0.0f, 0.0f, -200.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mp.liquidHoldingCapacity = c.holding;
    state.Ub = c.UbStart;
    // Differs from the carried total and from the front depths in the table, so passing the wrong
    // depth to the integration would show.
    state.refDep = 0.3f;
    state.totRefDep = c.carried;
    // The records are emptied for each case, so index 0 and the size check below refer to this
    // case alone.
    seen.clear();
    seenRefDep.clear();
    Integrated r;
    r.Ub = c.UbEnd;
    r.W = 0.5f;  // keeps the layer at or below 0 C
    r.refDep = c.refDepOut;
    r.rates.Melt = c.Melt;
    step(r);
    EXPECT_SAME_FLOAT(c.expectedTotal, state.totRefDep);
    EXPECT_SAME_FLOAT(c.expectedTotal, output.totRefDep);
    // The front depth is stored as returned even where the total ignores it: with no holding
    // capacity, state.refDep is 0.04 while the total stays 0.2.
    EXPECT_SAME_FLOAT(c.refDepOut, state.refDep);
    // The integration starts from the carried depths only in a wet pack.
    ASSERT_EQ(1u, seen.size());
    EXPECT_SAME_FLOAT(c.UbStart > 0.0f ? 0.3f : 0.0f, seenRefDep[0]);
    EXPECT_SAME_FLOAT(c.UbStart > 0.0f ? c.carried : 0.0f, seen[0].totRefDep);
  }
}

TEST_F(StepSnowpack, HistoriesShiftTogetherOverADay) {
  for (int i = 0; i < 24; ++i) {
    // A different value in each slot makes a shift by the wrong amount or in the wrong direction
    // visible.
    history.Ts[static_cast<std::size_t>(i)] = static_cast<float>(i) - 30.0f;
    history.Tave[static_cast<std::size_t>(i)] = static_cast<float>(i) - 200.0f;  // most below -100: not counted
  }
  Integrated r;
  r.Ub = -500.0f;
  r.rates.Ts = -7.5f;
  step(r);

  ASSERT_EQ(1u, seenRecent.size());
  // The previous temperatures are read before the shift, from the newest slot: 23 - 30 = -7 C,
  // passed on in kelvin.
  EXPECT_SAME_FLOAT(-7.0f + Tk, seenRecent[0].TsPrev);
  EXPECT_SAME_FLOAT(-177.0f + Tk, seenRecent[0].TavePrev);
  // The surface entries run evenly from -30 to -7, so their mean is -18.5.
  EXPECT_FLOAT_EQ(-18.5f + Tk, seenRecent[0].Ts24);
  // The average entries run from -200 to -177, so none counts, and the mean falls back to 0 C
  // instead of dividing by a zero count.
  EXPECT_SAME_FLOAT(0.0f + Tk, seenRecent[0].Tave24);  // no entry above -100 C
  // Stops one short of the end, because the last slot takes the new value. Slot 0 now holds the
  // former slot 1, -29 for the surface.
  for (int i = 0; i < 23; ++i) {
    EXPECT_SAME_FLOAT(static_cast<float>(i + 1) - 30.0f, history.Ts[static_cast<std::size_t>(i)]);
    EXPECT_SAME_FLOAT(static_cast<float>(i + 1) - 200.0f, history.Tave[static_cast<std::size_t>(i)]);
  }
  EXPECT_SAME_FLOAT(-7.5f, history.Ts.back());
  EXPECT_SAME_FLOAT(results.Tave, history.Tave.back());
}

TEST_F(StepSnowpack, SingleEntryHistoryIsReplacedEachStep) {
  // With one slot the oldest and newest entry are the same, so the shift has nothing to move and
  // the step must still replace the value.
  setHistory(1, 0.0f);
  Integrated r;
  r.Ub = -500.0f;
  r.rates.Ts = -4.0f;
  step(r);
  EXPECT_SAME_FLOAT(-3.0f + Tk, seenRecent[0].TsPrev);
  EXPECT_SAME_FLOAT(-3.0f + Tk, seenRecent[0].Ts24);
  ASSERT_EQ(1u, history.Ts.size());
  EXPECT_SAME_FLOAT(-4.0f, history.Ts[0]);
  EXPECT_SAME_FLOAT(results.Tave, history.Tave[0]);

  r.rates.Ts = -6.0f;
  // The second step has to see the -4 stored by the first, not the -3 the history began with.
  step(r);
  EXPECT_SAME_FLOAT(-4.0f + Tk, seenRecent[1].TsPrev);
  EXPECT_SAME_FLOAT(-6.0f, history.Ts[0]);
}

TEST_F(StepSnowpack, FirstStepOfARunSeesOnlyTheNewestEntries) {
  step(Integrated{});
  // The other 23 entries are -9999, below the -100 cutoff, so the mean is the newest entry alone.
  EXPECT_SAME_FLOAT(-3.0f + Tk, seenRecent[0].Ts24);
  EXPECT_SAME_FLOAT(-1.0f + Tk, seenRecent[0].Tave24);
  // Filler leaves from the front one slot per step, so slot 0 still holds it after a single shift.
  EXPECT_SAME_FLOAT(-9999.0f, history.Ts[0]);
}

TEST_F(StepSnowpack, ImpossibleCarriedTemperaturesAreReportedAndReplaced) {
  // Both values lie below absolute zero. In kelvin they are -300 + 273.15 = -26.85 and -280 +
  // 273.15 = -6.85, the numbers looked for in the messages.
  history.Ts.back() = -300.0f;
  history.Tave.back() = -280.0f;
  Integrated r;
  r.rates.Ts = -2.0f;
  step(r);

  const std::string text = console.text();
  const auto surface = text.find(" Invalid previous time step surface temperature ");
  const auto average = text.find(" Invalid previous time step average temperature ");
  ASSERT_NE(std::string::npos, surface) << text;
  ASSERT_NE(std::string::npos, average) << text;
  EXPECT_LT(surface, average);
  EXPECT_NE(std::string::npos, text.find("-26.85"));
  EXPECT_NE(std::string::npos, text.find("-6.85"));
  EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n'));  // one line each
  // Searching from the start of the surface message and requiring a hit before the average message
  // shows that the first line has its own ending.
  EXPECT_LT(text.find(" set to 273 K\n", surface), average);
  EXPECT_NE(std::string::npos, text.find(" set to 273 K\n", average));
  EXPECT_SAME_FLOAT(Tk, seenRecent[0].TsPrev);
  EXPECT_SAME_FLOAT(Tk, seenRecent[0].TavePrev);
  // The entries are below -100 C and do not count in the means; the histories keep them.
  EXPECT_SAME_FLOAT(Tk, seenRecent[0].Ts24);
  // Slot 22, because the shift moved the former newest entry down by one. Only the temperatures
  // given to the integration are replaced.
  EXPECT_SAME_FLOAT(-300.0f, history.Ts[22]);
}

TEST_F(StepSnowpack, PrecipitationSplitDriftAndCanopyCapacity) {
  forcing.Ta = 1.0f;  // halfway between the thresholds 3 and -1
  forcing.P = 0.004f;
  sv.driftFactor = 2.0f;  // drift doubles the snow
  dt = 3.0f;
  step(Integrated{});
  ASSERT_EQ(1u, seen.size());
  // Worked through: 0.004 * 2 / 4 = 0.002 of snow before drift, which leaves 0.002 of rain. Drift
  // then raises the snow to 0.004.
  const float snow = 0.004f * (3.0f - 1.0f) / (3.0f - -1.0f);
  EXPECT_SAME_FLOAT(0.004f - snow, seen[0].Prain);
  EXPECT_SAME_FLOAT(snow * 2.0f, seen[0].Psnow);
  // P stays the measured 0.004 although rain and drifted snow now add up to 0.006.
  EXPECT_SAME_FLOAT(0.004f, seen[0].P);
  EXPECT_SAME_FLOAT(seen[0].Prain, output.Prain);
  EXPECT_SAME_FLOAT(seen[0].Psnow, output.Psnow);
  EXPECT_SAME_FLOAT(seen[0].Psnow, results.Psnow);
  // The total counts the drifted snow, 0.006 * 3 = 0.018. It is checked before the further steps
  // below, which would add to it.
  EXPECT_SAME_FLOAT((seen[0].Psnow + seen[0].Prain) * 3.0f, totals.cumP);

  // Only whole leaf layers hold snow: 2.7 counts as 2, below 1 as none.
  const float twoLayers = seen[0].Inmax;
  EXPECT_GT(twoLayers, 0.0f);
  for (const float lai : {2.0f, 2.7f}) {
    sv.leafAreaIndex = lai;
    step(Integrated{});
    EXPECT_SAME_FLOAT(twoLayers, seen.back().Inmax);
    EXPECT_SAME_FLOAT(twoLayers, output.Inmax);
  }
  sv.leafAreaIndex = 0.9f;
  step(Integrated{});
  EXPECT_SAME_FLOAT(0.0f, seen.back().Inmax);
}

TEST_F(StepSnowpack, CanopyCapacityFallsAsTheAirWarms) {
  // Starts well above the capacities computed here, so the first comparison passes and the later
  // ones test the fall from one temperature to the next.
  float previous = 1.0f;
  for (const float Ta : {-10.0f, -2.0f, 0.0f, 3.0f}) {
    forcing.Ta = Ta;
    step(Integrated{});
    EXPECT_LT(seen.back().Inmax, previous) << Ta;
    previous = seen.back().Inmax;
  }
  // Cold limit: (0.27 + 46/67.92) per layer times the load coefficient, in m.
  forcing.Ta = -200.0f;
  step(Integrated{});
  // Comes to about 0.0100 m for two leaf layers.
  EXPECT_FLOAT_EQ((0.27f + 46.0f / 67.92f) * 2.0f * 6.6f / 1000.0f * 0.8f, seen.back().Inmax);
}

TEST_F(StepSnowpack, AlbedoFollowsTheSurfaceAgeOrStaysFixed) {
  state.tausn = 0.2f;
  Integrated r;
  r.Ub = -100.0f;
  r.rates.Ts = -5.0f;
  forcing.P = 0.001f;  // all snow at -5 C
  step(r);
  // The albedo uses the surface age and snow from the start of the step, 0.2 and 0.5. Dividing by
  // the density ratio 0.45 gives a snow depth of about 1.11.
  const float expected = snowAlbedo(0.2f, 0.6f, 0.5f / (450.0f / 1000.0f), sv.albedoExtinctionDepth, mp.groundAlbedo,
                                    mp.visibleNewSnowAlbedo, mp.nirNewSnowAlbedo);
  EXPECT_SAME_FLOAT(expected, seen[0].albedo);
  EXPECT_SAME_FLOAT(expected, output.Albedo);
  EXPECT_SAME_FLOAT(expected, results.Albedo);
  float aged = 0.2f;
  // Ageing comes after the albedo and uses the surface temperature the integration returned. The
  // helper changes its argument, hence the separate copy.
  updateSnowAge(aged, dt, -5.0f, 0.001f, mp.renewalSnowDepth);
  EXPECT_SAME_FLOAT(aged, state.tausn);
  EXPECT_SAME_FLOAT(aged, output.tausn);

  // With the flag off, the tausn field holds the albedo itself, so 0.7 is used directly and must
  // not be aged.
  flags.albedoFromAge = 0;
  state.tausn = 0.7f;
  step(r);
  EXPECT_SAME_FLOAT(0.7f, seen.back().albedo);
  EXPECT_SAME_FLOAT(0.7f, state.tausn);
  EXPECT_SAME_FLOAT(0.7f, output.tausn);
}

TEST_F(StepSnowpack, IntegrationResultsStartFromNothingEveryStep) {
  Integrated r;
  r.Ub = -100.0f;
  for (float* value : {&r.rates.Ts, &r.rates.Tac, &r.rates.Rkinc, &r.rates.Qsns}) *value = 5.0f;
  r.Smelt = 1.0f;
  step(r);
  // The second call is the real test: the first leaves 5s and a 1 behind, and since the rate
  // routine keeps some fields as it finds them, values not cleared would leak into the next step.
  step(r);
  ASSERT_EQ(2u, seenRates.size());
  EXPECT_SAME_FLOAT(0.0f, seenRates[1].Ts);
  EXPECT_SAME_FLOAT(0.0f, seenRates[1].Tac);
  EXPECT_SAME_FLOAT(0.0f, seenRates[1].Rkinc);
  EXPECT_SAME_FLOAT(0.0f, seenRates[1].Qsns);
  EXPECT_SAME_FLOAT(0.0f, seenSmelt[1]);
}

TEST_F(StepSnowpack, InputsPassedToTheIntegration) {
  flags.netRadiationGiven = 1;
  flags.conductionMethod = 3;
  forcing.QnetOb = 123.0f;
  step(Integrated{});
  const RateInputs& in = seen[0];
  // About 2.2222 - 1.0905 = 1.1317 for the density of 450.
  EXPECT_SAME_FLOAT(1.0f / (450.0f / 1000.0f) - 1.0905125f, in.poreRatio);
  EXPECT_SAME_FLOAT(mp.canopyEmissivity, in.emisC);
  EXPECT_SAME_FLOAT(mp.snowEmissivity, in.emisS);
  EXPECT_EQ(1, in.netRadFlag);
  EXPECT_EQ(3, in.conductionMethod);
  EXPECT_SAME_FLOAT(123.0f, in.QnetOb);
  EXPECT_SAME_FLOAT(0.6f, in.ATF);
  EXPECT_SAME_FLOAT(0.3f, in.Cf);
  EXPECT_SAME_FLOAT(0.6f, in.cosZen);
  EXPECT_SAME_FLOAT(13.0f, in.notices.time.hour);
  // Compares addresses, not contents: the integration gets the caller's own parameter records, not
  // copies.
  EXPECT_EQ(&mp, in.mp);
  EXPECT_EQ(&sv, in.sv);
}

// Every output item sits in its column.
TEST_F(StepSnowpack, OutputItemsFillColumns17To66InOrder) {
  Integrated r;
  r.Ub = -321.0f;
  r.W = 0.25f;
  r.Wc = 0.003f;
  r.refDep = 0.0f;
  r.Smelt = 0.0007f;
  RateSet& s = r.rates;
  float next = 1.0f;
  // Each field gets its place in this list as its value, Qh 1 through FMc 34, so a swapped or
  // skipped output item shows which field landed there.
  for (float* field : {&s.Qh,    &s.Qe,    &s.E,      &s.Melt,  &s.Qm,        &s.Q,    &s.dMdt, &s.Ts,   &s.NetRads,
                       &s.Taufb, &s.Taufd, &s.Qsib,   &s.Qsid,  &s.Taub,      &s.Taud, &s.Qsns, &s.Qsnc, &s.Qlns,
                       &s.Qlnc,  &s.Vz,    &s.Rkinsc, &s.Rkinc, &s.intercept, &s.ieff, &s.Ur,   &s.Tc,   &s.Tac,
                       &s.QHc,   &s.QEc,   &s.Ec,     &s.Qpc,   &s.Qmc,       &s.Mc,   &s.FMc}) {
    *field = next;
    next += 1.0f;
  }
  // Overwrites the 4 set by the loop, since melt would clear the 0.125 carried below.
  s.Melt = 0.0f;  // keeps the carried refreezing depth
  flags.albedoFromAge = 0;
  state.tausn = 0.75f;
  state.totRefDep = 0.125f;
  step(r);

  // Item n belongs to column n + 16. Tave, the totals and Inmax are worked out by the driver, so
  // their expected values are read from its results or the recorded input; this table checks their
  // position only.
  const float expected[stepOutputCount] = {
      -321.0f, 0.25f,  0.75f, 0.0f,         0.0f,  0.75f,       1.0f,          2.0f,           3.0f,  0.0f,
      5.0f,    6.0f,   7.0f,  results.Tave, 8.0f,  totals.cumP, totals.cumE,   totals.cumMelt, 9.0f,  0.0007f,
      0.0f,    0.125f, 0.3f,  10.0f,        11.0f, 12.0f,       13.0f,         14.0f,          15.0f, 16.0f,
      17.0f,   18.0f,  19.0f, 20.0f,        21.0f, 22.0f,       seen[0].Inmax, 23.0f,          24.0f, 25.0f,
      0.003f,  26.0f,  27.0f, 28.0f,        29.0f, 30.0f,       31.0f,         32.0f,          33.0f, 34.0f};
  for (int i = 0; i < stepOutputCount; ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    EXPECT_SAME_FLOAT(expected[i], output[static_cast<std::size_t>(i)]);
  }
  // E was numbered 3 and Ec 30 by the loop above, and the totals add each rate times the step
  // length.
  EXPECT_SAME_FLOAT(3.0f * dt, totals.cumE);
  EXPECT_SAME_FLOAT(30.0f * dt, totals.cumEc);

  // State and the driver's results.
  EXPECT_SAME_FLOAT(-321.0f, state.Ub);
  EXPECT_SAME_FLOAT(0.25f, state.SWE);
  EXPECT_SAME_FLOAT(0.003f, state.SWEc);
  EXPECT_SAME_FLOAT(0.0007f, results.Smelt);
  EXPECT_SAME_FLOAT(8.0f, results.Ts);
  EXPECT_SAME_FLOAT(9.0f, results.NetRads);
  EXPECT_SAME_FLOAT(7.0f, results.dMdt);
}

TEST_F(StepSnowpack, NothingIsWrittenWithoutTheOutputFlagButTheStepAdvances) {
  flags.writeOutput = 0;
  // Fills the items with a value the step would not produce, so any write shows up.
  for (std::size_t n = 0; n < StepOutputItems::count; ++n) output[n] = -12345.0f;
  Integrated r;
  r.Ub = -50.0f;
  r.rates.E = 0.001f;
  r.rates.Ts = -9.0f;
  step(r);
  for (std::size_t n = 0; n < StepOutputItems::count; ++n) EXPECT_SAME_FLOAT(-12345.0f, output[n]);
  EXPECT_SAME_FLOAT(-50.0f, state.Ub);
  // The totals, state and histories must still advance, or later steps would depend on whether
  // output was requested.
  EXPECT_SAME_FLOAT(0.001f, totals.cumE);
  EXPECT_SAME_FLOAT(-9.0f, history.Ts.back());
}

}  // namespace
}  // namespace pointsnow
