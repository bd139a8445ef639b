#include "model/solve/surface_temperature.hpp"
