// Chooses the reader of a speech file and opens it: today every file is bare 16-bit samples.
#pragma once

#include "input/sample_source.hpp"

#include <memory>
#include <string>

namespace quelda {

// How the command line asks for the samples to be read.
struct input_options {};

// "** Error to open %s **" when the file cannot be opened or is not a regular file.
std::unique_ptr<sample_source> open_source(const std::string& name, const input_options& options);

} // namespace quelda
