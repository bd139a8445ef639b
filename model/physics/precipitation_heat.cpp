#include "model/physics/precipitation_heat.hpp"
