// A small complete input deck for runs of pointsnow in a scratch directory:
// an open site, typical parameters, hourly records. Each test changes the
// files it is about, then writes the deck.
#pragma once

#include <string>

#include "tests/support/run_program.hpp"

namespace pointsnow::testing {

struct Deck {
  std::string control = "forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n1\n";
  std::string param =
      "3.0 -1.0 0.99 2.09 2.0 0.010 450 1700 0.05 20 0.1 0.25 0.95 0.65 1.0 4.0\n"
      "0.0654 1.0 0 0 0.01 0.0 0.98 0.5 0.0 0.5 0.0046 0.25 0.5 0.857 0.16 0.5\n";
  std::string site = "1 87000 0 0.1 0 0 0 6.6 1\n0 0 45.3\n";
  std::string tf = "0.8 2.4\n1 10.8\n2 13.0\n";
  std::string header = "1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n";
  // Ta P V RH diurnalRange QsiObs QnetOb QgObs QliObs
  std::string records =
      "-4.8 0 1.0 0.80 10.3 0 -168.8 2.9 895.9\n"
      "-5.9 0.001 1.5 0.78 10.3 0 -201.5 2.8 845.4\n"
      "-6.3 0 2.0 0.80 10.3 0 -217.4 3.0 823.7\n";

  void writeTo(const ScratchDir& dir) const {
    writeFile(dir / "control.dat", control);
    writeFile(dir / "param.dat", param);
    writeFile(dir / "site.dat", site);
    writeFile(dir / "tf.dat", tf);
    writeFile(dir / "forcing.dat", header + records);
  }
};

}  // namespace pointsnow::testing
