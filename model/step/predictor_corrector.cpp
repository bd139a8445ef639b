#include "model/step/predictor_corrector.hpp"
