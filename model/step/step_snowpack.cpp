#include "model/step/step_snowpack.hpp"
