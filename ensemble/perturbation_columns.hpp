// The members-file columns of perturbed forcing: for each perturbed value
// <name> (precipitationFactor, temperatureOffset, ...) the constant <name>,
// the AR(1) standard deviation <name>Sd and its correlation time <name>Hours;
// and `perturbationSeed`, the seed of the member's draws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pointsnow/perturbation.hpp"

namespace pointsnow::ensemble {

// What a perturbation column sets.
struct PerturbationColumn {
  enum class Part { value, sd, hours, seed };
  Part part = Part::value;
  int index = 0;  // of the perturbed value (not for the seed)
};

std::optional<PerturbationColumn> perturbationColumn(std::string_view name);

// Sets the column's value, converted already (a cell's real, or a number
// given in memory: the seed an integer, the other parts a real); the problem
// ("expected a factor of 0 or more") or empty.
std::string setPerturbationValue(Perturbation& perturbation, const PerturbationColumn& column, float value);
std::string setPerturbationSeed(Perturbation& perturbation, int seed);

// The stream of a member's draws: its name, hashed (FNV-1a), so that a member
// draws the same series wherever it stands in the file.
std::uint64_t memberStream(std::string_view name);

}  // namespace pointsnow::ensemble
