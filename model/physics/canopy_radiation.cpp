#include "model/physics/canopy_radiation.hpp"
