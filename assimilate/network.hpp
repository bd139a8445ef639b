// Assimilation over a network of sites that share what they observe: the
// members' perturbation constants drawn as spatially correlated Gaussian
// fields (member k's constant at every site from one field), and a local
// particle filter whose weights at each site come from the observations
// around it, each observation's log-likelihood tapered by the Gaspari-Cohn
// function of its distance (Gaspari and Cohn 1999; the local weights and the
// resampling with one uniform draw for every site of Penny and Miyoshi 2016).
// A site that observes nothing gains from its neighbours: the members whose
// fields fit the neighbours' observations are those it keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assimilate/engine.hpp"

namespace pointsnow::assimilation {

// Where a site is: horizontal coordinates (km, on a local plane) and its
// altitude (km).
struct Place {
  double xKm = 0.0, yKm = 0.0, zKm = 0.0;
};

// The distance of two sites in correlation lengths: the horizontal distance
// over `lengthKm` and, with `verticalKm` above 0, the altitude difference over
// `verticalKm`, added in quadrature (terrain distance).
struct Scales {
  double lengthKm = 0.0;
  double verticalKm = 0.0;  // 0: the altitude is not part of the distance
};

double scaledDistance(const Place& a, const Place& b, const Scales& scales);

// The Gaspari-Cohn fifth-order piecewise rational function of r = distance /
// c: 1 at 0, 0 from r = 2 on (their equation 4.10).
double gaspariCohn(double r);

// The lower Cholesky factor (row-major, sites x sites) of the sites'
// correlation matrix exp(-scaled distance); an InputError when it is not
// positive definite (two sites at one place).
std::vector<double> correlationFactor(const std::vector<Place>& places, const Scales& scales);

// Standard normal draws correlated across sites: out[(site * members + member)
// * values + value], for each member and value one field L e with e from the
// counter-based generator of the perturbations (seed, member, value, site).
std::vector<double> correlatedNormals(const std::vector<Place>& places, const Scales& scales, std::size_t members,
                                      std::size_t values, std::uint64_t seed);

struct NetworkSite {
  ForcingSeries forcing;
  std::vector<Member> members;             // the site's deck and each member's constants there
  std::vector<Observation> observations;   // those assimilated
  std::vector<long long> evaluationSteps;  // steps whose members' values the result keeps
  Place place;
};

struct NetworkOptions {
  Options options;      // seed, threads, threshold, jitter (per value), openLoop, kinds
  Scales scales;        // of the correlation of the jitter and of the localisation
  double radius = 2.0;  // localisation: the taper reaches 0 at this many correlation lengths
  bool pooled = true;   // the tapered log-likelihoods of a site averaged (their tapers summed to 1)
  // How each value's constants were drawn from the fields: centre x exp(sd z)
  // for a factor, centre + sd z for an offset (sd 0: not perturbed). A site
  // that observes nothing takes, at each observation time, for every member
  // the constants of its field conditioned on those of the observing sites
  // around it (simple kriging of z with the fields' correlation).
  std::array<double, perturbedValueCount> centre{}, spread{};
};

struct NetworkResult {
  std::vector<std::vector<Band>> bands, openBands;  // [kind: swe, depth][step]
  Snapshot evaluation, openEvaluation;              // at evaluationSteps: [kind][step * members + member]
  std::vector<double> weights;                      // at the end
  std::vector<double> ess;                          // after each observation time of the network
  std::vector<long long> observationSteps;
  std::vector<std::string> failures;
  std::vector<float> constants;  // members x perturbedValueCount, at the end
  long long memberSteps = 0;
  std::vector<std::size_t> kinds;  // of the bands and snapshots (indices of kindRows())
};

// Runs the local particle filter over every site (and the open loop of the
// same members with options.openLoop). An InputError for observations a site
// cannot take (as assimilate()), fewer than 2 members or sites of different
// members or steps.
std::vector<NetworkResult> assimilateNetwork(const std::vector<NetworkSite>& sites, const NetworkOptions& options);

}  // namespace pointsnow::assimilation
