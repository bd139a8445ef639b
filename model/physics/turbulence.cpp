#include "model/physics/turbulence.hpp"
