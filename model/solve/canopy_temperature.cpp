#include "model/solve/canopy_temperature.hpp"
