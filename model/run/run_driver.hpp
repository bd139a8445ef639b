// The run of the model: start-up from the control file and the files it
// names, one step per forcing record, the running mass-balance error, and the
// final console line with the total mass-balance error.
#pragma once

#include <istream>
#include <string>

#include "model/common/records.hpp"
#include "model/run/forcing_file.hpp"

namespace pointsnow {

// Shows the prompt " give filename of input files" on the console and returns
// the whole typed line (trailing blanks and a CR removed). The end of the
// input before a line is an InputError.
std::string askControlFileName(std::istream& in);

// The two 24-hour histories of stepsPerDay = 24 / dt (truncated) entries, all
// empty (-9999) but the newest: the initial surface temperature (0 when the
// header gives none) and the initial average temperature of snow and soil
// layer. A time step so short that the histories cannot be kept is an
// InputError naming the forcing file.
TemperatureHistory startHistories(const ForcingHeader& header, const ModelParams& mp, const std::string& forcingFile);

// Runs the model with the control file `controlFileName`, writes the output
// file and the console lines, and returns the final mass-balance error (m).
// Throws InputError for bad or missing input, OutputError when the output
// file cannot be written, and RunStopped when the model stops the run; the
// output file keeps every record written before.
float runModel(const std::string& controlFileName, const ModelOptions& options);

}  // namespace pointsnow
