// The message of the InputError that an action throws.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pointsnow/errors.hpp"

namespace pointsnow::testing {

// Message of the InputError that `action` throws; fails the test when it throws none.
template <typename Action>
std::string inputErrorOf(Action action) {
  try {
    action();
  } catch (const InputError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no InputError";
  return "";
}

}  // namespace pointsnow::testing
