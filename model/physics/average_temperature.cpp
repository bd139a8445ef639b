#include "model/physics/average_temperature.hpp"
