#include "model/run/radiation_forcing.hpp"
