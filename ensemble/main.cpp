// pointsnow-ensemble: many runs of the snowpack model, one per member of a
// members file, summarised one row per member.
//   pointsnow-ensemble [--conserve-mass] [--threads N] [--outputs DIR] [--observed FILE] CONTROL MEMBERS SUMMARY
#include <csignal>
#include <iostream>
#include <new>

#include "ensemble/command_line.hpp"
#include "ensemble/program.hpp"
#include "pointsnow/errors.hpp"
#include "support/out_of_memory.hpp"
#include "support/quoted_text.hpp"

int main(int argc, char* argv[]) {
  using namespace pointsnow::ensemble;
  // A file-size limit and a closed pipe make writes fail with an error the
  // program reports (status 3), instead of ending it without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  CommandLine line;
  try {
    line = parseCommandLine({argv + 1, static_cast<std::size_t>(argc - 1)});
  } catch (const pointsnow::InputError& error) {
    std::cerr << "pointsnow-ensemble: " << pointsnow::printableMessage(error.what()) << '\n';
    return exitBadInput;
  }
  if (line.action == CommandLine::Action::help) {
    std::cout << usageText();
    return exitAllOk;
  }
  if (line.action == CommandLine::Action::version) {
    std::cout << versionText() << '\n';
    return exitAllOk;
  }
  try {
    return runProgram(line);
  } catch (const std::bad_alloc&) {
    std::cerr << "pointsnow-ensemble: " << pointsnow::outOfMemoryText << '\n';
    return pointsnow::exitOutOfMemory;
  }
}
