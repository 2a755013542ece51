// quelda-batch's fatal errors: "quelda-batch: TEXT" and a line end on standard error, status
// 1, with the cause a caller tests (a usage error, a write, an output refused, ...).
#pragma once

#include "quelda/error.hpp"

#include <string>

namespace quelda::batch {

[[noreturn]] inline void refuse(const std::string& text, enum fatal_error::cause why) {
    throw fatal_error(why, "quelda-batch: " + text + "\n", 1, fatal_error::channel::standard_error);
}

} // namespace quelda::batch
