// The model as a C++ library: a variant of a deck run through a run session,
// the snow water equivalent of every step kept. Build it against an installed
// library: g++ -std=c++20 swe_series.cpp -IDIR/include -LDIR/lib -lpointsnow
#include <algorithm>
#include <iostream>
#include <pointsnow/deck.hpp>
#include <pointsnow/session.hpp>
#include <vector>

// Keeps the snow water equivalent of every step; console lines go to standard error.
struct SweSeries : pointsnow::RecordSink, pointsnow::ConsoleSink {
  void record(const pointsnow::OutputRecord& r) override { swe.push_back(r.SWE()); }
  void line(std::string_view text) override { std::cerr << text << '\n'; }
  std::vector<float> swe;  // (m)
};

int main() {
  pointsnow::Deck deck = pointsnow::readDeck("control.dat", pointsnow::RelativeNames::fromControlFolder);
  const pointsnow::ForcingSeries forcing = pointsnow::readForcingSeries(deck.files.forcing);
  deck.inputs.params.snowDensity = 350.0f;  // a variant of the deck

  SweSeries out;
  // The session skips the header's records and starts the run after them.
  pointsnow::RunSession session(deck.inputs, pointsnow::ForcingSource::fromSeries(forcing));
  session.start({&out, &out, ""});
  while (session.step()) {
  }
  session.finish();                                          // " TOTAL MASS BALANCE ERROR = ..."
  const pointsnow::SavedState state = session.run().save();  // continue later: pointsnow::StartState::of(state)
  std::cout << out.swe.size() << " steps, peak " << *std::max_element(out.swe.begin(), out.swe.end()) << " m\n";
  return state.steps == static_cast<long long>(out.swe.size()) ? 0 : 1;
}
