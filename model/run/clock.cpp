#include "model/run/clock.hpp"
