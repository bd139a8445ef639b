/*
 * Forwards records and the close to an OutputFile it owns, whose OutputError passes through to the
 * caller.
 */
#include "model/run/output_file.hpp"
#include "pointsnow/output.hpp"

namespace pointsnow {

OutputFileSink::OutputFileSink(const std::string& fileName) : file_(std::make_unique<OutputFile>(fileName)) {}

// Defaulted here because deleting the OutputFile needs its complete type.
OutputFileSink::~OutputFileSink() = default;

void OutputFileSink::record(const OutputRecord& record) { file_->writeRecord(record); }

void OutputFileSink::close() { file_->close(); }

}  // namespace pointsnow
