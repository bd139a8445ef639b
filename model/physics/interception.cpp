#include "model/physics/interception.hpp"
