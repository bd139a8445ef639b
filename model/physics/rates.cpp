#include "model/physics/rates.hpp"
