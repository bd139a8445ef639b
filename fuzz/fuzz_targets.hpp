// The fuzz targets as plain functions, so that libFuzzer drives them in the
// fuzzing build and the test suite replays the kept findings through them in
// the normal build. Each takes one input of arbitrary bytes; an outcome the
// programs expect for bad input (a refused file, a run the model stops) is a
// normal return, and a violated expectation aborts the process with a message
// on standard error, which is how both libFuzzer and the replay test see it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pointsnow::fuzz {

// The free-format reader: the input's first bytes choose a pattern of reads
// (reals, integers, texts, new reads), the rest is the file's text.
int fuzzFreeFormat(const std::uint8_t* data, std::size_t size);

// The start-up and a short run of pointsnow: the input is split at NUL bytes
// into the control, parameter, site, transmission-factor and forcing files.
int fuzzStartUp(const std::uint8_t* data, std::size_t size);

// coltab's reading and row logic through buffers of sizes the input chooses,
// checked against a plain in-memory tabulation and the C library's number
// conversions.
int fuzzColtab(const std::uint8_t* data, std::size_t size);

// The reader of state files: the input is a state file's text; an accepted
// state must read back to itself and continue a short run.
int fuzzStateFile(const std::uint8_t* data, std::size_t size);

// The members file of pointsnow-ensemble: the CSV table and its members,
// checked against the table written back and read again.
int fuzzMembers(const std::uint8_t* data, std::size_t size);

// The observation reader: byte 0 chooses the block size and the layout, the
// rest is the file's text; checked against the whole text read at once and
// the table written back.
int fuzzObservations(const std::uint8_t* data, std::size_t size);

// The members table as Python hands it over: columns and text cells without
// a CSV file (rows split at 0x1e, cells at 0x1f); every value set must be the
// number grammar's float of a cell.
int fuzzMemberCells(const std::uint8_t* data, std::size_t size);

}  // namespace pointsnow::fuzz
