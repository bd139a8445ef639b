// The balances of one rate evaluation at up to four pairs of trial
// temperatures at once, one pair per lane of the vector units: the values the
// solvers of one iteration ask for together (the three pairs of a coupled
// Newton iteration, the two temperatures of a one-variable Newton step).
//
// Each lane gives the bits that balancesAt gives for its pair: the same IEEE
// operations in the same order per lane (correctly rounded additions,
// multiplications and divisions, no contraction), the branches that differ
// between lanes (water or ice, stable or unstable air, the cap of the
// Richardson number) as masks with the comparisons of the scalar code, and the
// power of the unstable correction through the C library lane by lane. The
// branches of the evaluation itself (calm air, canopy, observed radiation,
// conduction method) are the same for every lane.
#pragma once

#include <array>
#include <string_view>

#include "model/solve/energy_closure.hpp"

namespace pointsnow {

inline constexpr int balanceLaneCount = 4;

struct BalanceLanes {
  std::array<float, balanceLaneCount> surface;  // surface residual at (Ts[i], Tc[i]) (kJ/m2/hr)
  std::array<float, balanceLaneCount> canopy;   // canopy residual at (Tc[i], Ts[i]); 0 with observed radiation
};

// balancesAt(ctx, terms, Ts[i], Tc[i], QpsUsed, QpcUsed) for the lanes
// i < used (K); the values of the other lanes mean nothing.
BalanceLanes balancesInLanes(const EvalContext& ctx, const ClosureTerms& terms,
                             const std::array<float, balanceLaneCount>& Ts,
                             const std::array<float, balanceLaneCount>& Tc, float QpsUsed, float QpcUsed, int used);

// surfaceFluxAt(ctx, terms, Ts1, TcUsed) and surfaceFluxAt(ctx, terms, Ts2,
// TcUsed) (K), the energy reaching the surface at two temperatures, at once.
struct SurfaceFluxPair {
  float first;   // at Ts1 (kJ/m2/hr)
  float second;  // at Ts2 (kJ/m2/hr)
};
SurfaceFluxPair surfaceFluxesInLanes(const EvalContext& ctx, const ClosureTerms& terms, float Ts1, float Ts2);

// Whether this build evaluates the lanes in vector registers ("sse2") or one
// lane after another in the same code ("scalar"): the same bits either way.
std::string_view balanceLanesPath();

}  // namespace pointsnow
