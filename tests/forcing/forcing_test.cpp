// The forcing converter: its table, its units and the conversion of sites.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "forcing/conversion.hpp"
#include "forcing/quantities.hpp"
#include "forcing/units.hpp"

namespace pf = pointsnow::forcing;

namespace {

// A saturation vapour pressure for the tests: the humidity arithmetic is
// checked, not the model's polynomial.
float flatSaturation(float) { return 1000.0f; }

// One value per time step in each vector. The six must have equal lengths, since convert takes the
// number of steps from Ta alone.
struct Site {
  std::vector<double> Ta, SW, LW, V, RH, P;
};

// Builds the input of a single site with hourly steps and converts it. The units are matched to
// the series by position, so the caller must give six of them in the order Ta, SW, LW, V, RH, P.
pf::SitesOutput convert(const Site& site, const std::vector<std::string>& units) {
  pf::SitesInput in;
  in.steps = site.Ta.size();
  in.sites = 1;
  in.sitePressure = {80000.0};
  for (std::size_t t = 0; t < in.steps; ++t) in.stepStartHours.push_back(static_cast<double>(t));
  in.offsetHours = {0.0};
  in.svp = &flatSaturation;
  const std::vector<std::pair<const char*, const std::vector<double>*>> series = {
      {"Ta", &site.Ta}, {"QsiObs", &site.SW}, {"QliObs", &site.LW}, {"V", &site.V}, {"RH", &site.RH}, {"P", &site.P}};
  for (std::size_t k = 0; k < series.size(); ++k) {
    pf::Series s;
    s.quantity = pf::findQuantity(series[k].first);
    s.name = series[k].first;
    s.unit = units[k];
    // Only a pointer is stored here, so the site's vectors must stay alive and unchanged until
    // convertSites returns.
    s.values = series[k].second->data();
    in.series.push_back(s);
  }
  return pf::convertSites(in);
}

const std::vector<std::string> stationUnits = {"K", "W m-2", "W m-2", "km h-1", "%", "kg m-2 s-1"};

}  // namespace

TEST(ForcingTable, EveryUnitOfTheTableIsReadByUdunits) {
  for (const pf::Quantity& q : pf::quantities()) {
    EXPECT_TRUE(pf::unitUnderstood(q.modelUnit)) << q.key;
    // A quantity that isn't read is checked for its model unit alone.
    if (!q.read) continue;
    EXPECT_TRUE(pf::unitUnderstood(q.domainUnit)) << q.key;
    // A quantity whose model and domain units don't convert into each other still passes if its
    // model unit converts to its waterUnit, when it has one.
    EXPECT_TRUE(pf::unitsConvertible(q.modelUnit, q.domainUnit) ||
                (!q.waterUnit.empty() && pf::unitsConvertible(q.modelUnit, q.waterUnit)))
        << q.key;
  }
}

TEST(ForcingTable, AValueIsWhatTheForcingFileGivesTheModel) {
  // The number of digits depends on the quantity: -5.12349 keeps three decimals, 0.876549 keeps
  // four, and the small P value must keep enough to read 0.000123457.
  EXPECT_EQ(pf::asWritten(*pf::findQuantity("Ta"), -5.12349), -5.123f);
  EXPECT_EQ(pf::asWritten(*pf::findQuantity("RH"), 0.876549), 0.8765f);
  EXPECT_EQ(pf::asWritten(*pf::findQuantity("P"), 0.000123456789), 0.000123457f);
  // A tiny negative value rounds to zero, and the text must be "0" without a minus sign.
  EXPECT_EQ(pf::recordValueText(*pf::findQuantity("QsiObs"), -0.0001), "0");
  // The lower bound of QsiObs is itself allowed, so -10 passes and -10.5 doesn't. For QliObs zero
  // is already outside, and NaN is outside for V.
  EXPECT_TRUE(pf::withinDomain(*pf::findQuantity("QsiObs"), -10.0));
  EXPECT_FALSE(pf::withinDomain(*pf::findQuantity("QsiObs"), -10.5));
  EXPECT_FALSE(pf::withinDomain(*pf::findQuantity("QliObs"), 0.0));
  EXPECT_FALSE(pf::withinDomain(*pf::findQuantity("V"), std::nan("")));
}

TEST(ForcingUnits, ConvertsAndRefusesWithAReason) {
  const pf::UnitConverter speed("km h-1", "m s-1");
  EXPECT_DOUBLE_EQ(speed(36.0), 10.0);
  EXPECT_TRUE(pf::sameUnit("degree_Celsius", "degC"));
  try {
    // The constructor has to throw. Reaching the next line means that "C" was accepted.
    pf::SeriesUnits units(*pf::findQuantity("Ta"), "C");
    FAIL() << "the coulomb taken for a temperature";
  } catch (const pf::UnitError& error) {
    EXPECT_EQ(error.message, "units \"C\" cannot be converted to \"K\" (C is the coulomb: degrees Celsius are degC)");
  }
}

TEST(ForcingConversion, AStationIsConvertedAsMetconvertWritesIt) {
  const Site site{{268.15, 270.0, 271.5}, {-4.0, 100.0, 200.0}, {250.0, 260.0, 270.0},
                  {3.6, 7.2, 0.0},        {80.0, 104.0, 90.0},  {0.0, 1e-4, 0.0}};
  const pf::SitesOutput out = convert(site, stationUnits);
  ASSERT_EQ(out.sites[0].status, pf::SiteStatus::ok) << out.sites[0].reason;
  // Records are stored quantity by quantity with three steps each, so record(5, 1) is element 5 x
  // 3 + 1 = 16.
  auto record = [&](int k, int t) { return out.records[static_cast<std::size_t>(k * 3 + t)]; };
  EXPECT_EQ(record(0, 0), -5.0f);     // K - 273.15
  EXPECT_EQ(record(1, 1), 0.00036f);  // kg m-2 s-1 x 3.6: m/hr
  EXPECT_EQ(record(2, 1), 2.0f);      // km/h
  EXPECT_EQ(record(3, 1), 1.0f);      // 104 %: saturated air
  // The highest Ta minus the lowest: 271.5 - 268.15 = 3.35.
  EXPECT_EQ(record(4, 2), 3.35f);     // the day's range
  // The input is -4 W m-2, which becomes zero without failing the site; the next test shows that
  // -50 does fail it.
  EXPECT_EQ(record(5, 0), 0.0f);      // a night offset of the sensor
  EXPECT_EQ(record(5, 1), 360.0f);    // W m-2 x 3.6
  EXPECT_EQ(record(7, 2), 0.0f);      // no ground heat flux given
}

TEST(ForcingConversion, TheFirstFaultOfASiteIsNamedAndNothingIsClipped) {
  struct Case {
    std::size_t quantity;  // of Site: 0 Ta, 1 SW, 3 V, 4 RH
    double value;
    std::string reason;
  };
  for (const Case& c : {Case{1, -50.0, "W m-2 is not a shortwave flux"}, Case{3, -3.0, "m s-1 is negative"},
                        Case{4, 500.0, "is not a relative humidity"}, Case{0, 400.0, "is not an air temperature"}}) {
    Site site{{268.15, 270.0, 271.5}, {0.0, 100.0, 200.0}, {250.0, 260.0, 270.0},
              {3.6, 7.2, 0.0},        {80.0, 90.0, 90.0},  {0.0, 0.0, 0.0}};
    // The order must match the indices listed in Case. LW holds place 2, though no case uses it,
    // so that V and RH stay at 3 and 4.
    std::vector<double>* values[] = {&site.Ta, &site.SW, &site.LW, &site.V, &site.RH};
    (*values[c.quantity])[1] = c.value;
    const pf::SitesOutput out = convert(site, stationUnits);
    EXPECT_EQ(out.sites[0].status, pf::SiteStatus::failed) << c.reason;
    // The bad value was put at index 1, so the reported step counts from zero.
    EXPECT_EQ(out.sites[0].step, 1u);
    EXPECT_NE(out.sites[0].reason.find(c.reason), std::string::npos) << out.sites[0].reason;
    EXPECT_TRUE(std::isnan(out.records[0]));  // a failed site gives the model nothing
  }
}

TEST(ForcingConversion, AValueInTheModelsUnitPassesUntouchedWithinTheDomain) {
  const Site site{{-5.123456, -4.0, -3.0}, {0.0, 360.0, 720.0}, {900.0, 936.0, 972.0},
                  {2.345678, 1.0, 0.0},    {0.5, 0.6, 0.7},     {0.001, 0.0, 0.0}};
  const std::vector<std::string> modelUnits = {"degC", "kJ m-2 h-1", "kJ m-2 h-1", "m s-1", "1", "m h-1"};
  const pf::SitesOutput out = convert(site, modelUnits);
  ASSERT_EQ(out.sites[0].status, pf::SiteStatus::ok) << out.sites[0].reason;
  // The value keeps its full float precision: -5.123456 isn't shortened to -5.123, as asWritten
  // would do.
  EXPECT_EQ(out.records[0], static_cast<float>(-5.123456));
  // Quantity 2 at step 0, the wind speed.
  EXPECT_EQ(out.records[2 * 3], static_cast<float>(2.345678));
  Site windy = site;
  // The value is finite as a double but exceeds the largest float, about 3.4e38, so it has to be
  // judged before it is narrowed.
  windy.V[2] = 1e39;  // beyond any wind, not a missing value
  const pf::SitesOutput refused = convert(windy, modelUnits);
  EXPECT_EQ(refused.sites[0].status, pf::SiteStatus::failed);
  EXPECT_EQ(refused.sites[0].kind, "outside");
}
