#include "model/physics/vapour_pressure.hpp"
