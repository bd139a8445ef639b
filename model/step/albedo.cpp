#include "model/step/albedo.hpp"
