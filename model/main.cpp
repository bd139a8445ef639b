// pointsnow: point model of a seasonal snowpack under a forest canopy.
//   pointsnow [--conserve-mass] [--start-state FILE] [--save-state FILE] [control-file]
#include <iostream>

#include "model/run/command_line.hpp"
#include "model/run/run_driver.hpp"
#include "pointsnow/errors.hpp"

int main(int argc, char* argv[]) {
  using namespace pointsnow;
  try {
    const CommandLine line = parseCommandLine({argv + 1, static_cast<std::size_t>(argc - 1)});
    if (line.action == CommandLine::Action::help) {
      std::cout << usageText();
      return exitSuccess;
    }
    if (line.action == CommandLine::Action::version) {
      std::cout << versionText() << '\n';
      return exitSuccess;
    }
    RunRequest request;
    request.controlFile = line.controlFile ? *line.controlFile : askControlFileName(std::cin);
    request.options = line.options;
    request.startState = line.startState;
    request.saveState = line.saveState;
    runModel(request);
    return exitSuccess;
  } catch (const RunStopped&) {
    return exitModelStopped;  // the model has printed its reason on the console
  } catch (const InputError& error) {
    std::cerr << "pointsnow: " << error.what() << '\n';
    return exitBadInput;
  } catch (const OutputError& error) {
    std::cerr << "pointsnow: " << error.what() << '\n';
    return exitOutputFailed;
  }
}
