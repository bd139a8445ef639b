#include "model/solve/energy_closure.hpp"
