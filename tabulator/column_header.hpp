// The table's header line: the names of the 67 columns of a model output
// record, in record order.
#pragma once

#include <string_view>

namespace coltab {

// Numbers per model output record, and so per table row.
inline constexpr int columnCount = 67;

// The header line without its line end: the 67 names separated by one blank,
// with no blank after the last.
inline constexpr std::string_view headerLine =
    "Year Month Day Hour ATF-BC HRI Eacl Ema Ta(C) P(m/hr) V(m/s) RH Qsi(kJ/m2/hr) "
    "Qli(kJ/m2/hr) QnetOb(kJ/m2/hr) Cos(Zen) Ub(kJ/m2) SWE(m) tausn Prain(m/hr) Psnow(m/hr) "
    "Albedo Qh(kJ/m2/hr) Qe(kJ/m2/hr) E(m) Melt(m/hr) Qm(kJ/m2/hr) Q(kJ/m2/hr) "
    "dM/dt(m/hr) Tave(C) Ts(C) CumP(m) CumE(m) CumMelt(m) NetRads(kJ/m2/hr) Smelt(m/hr) "
    "refDep(m) totRefDep(m) "
    "Cf Taufb Taufd Qsib Qsid "
    "Taub Taud Qsns(kJ/m2/hr) Qsnc(kJ/m2/hr) Qlns(kJ/m2/hr) Qlnc(kJ/m2/hr) "
    "Vz(m/s) Rkinsc Rkinc Inmax(m) int(m) ieff(m/hr) Ur(m/hr) SWEc(m) Tc(C) Tac(C) "
    "QHc(kJ/m2/hr) QEc(kJ/m2/hr) Ec(m/hr) Qpc(kJ/m2/hr) Qmc(kJ/m2/hr) Mc(m/hr) FMc(m/hr) "
    "MassError(m)";

}  // namespace coltab
