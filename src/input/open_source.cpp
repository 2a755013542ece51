#include "input/open_source.hpp"

#include "input/file_kind.hpp"
#include "input/raw_source.hpp"

namespace quelda {

std::unique_ptr<sample_source> open_source(const std::string& name,
                                           const input_options& /*options*/) {
    check_speech_file_kind(name);
    return std::make_unique<raw_source>(name);
}

} // namespace quelda
