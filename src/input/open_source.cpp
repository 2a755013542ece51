#include "input/open_source.hpp"

#include "input/raw_source.hpp"

namespace quelda {

std::unique_ptr<sample_source> open_source(const std::string& name,
                                           const input_options& /*options*/) {
    return std::make_unique<raw_source>(name);
}

} // namespace quelda
