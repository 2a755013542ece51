#include "display/display_factory.hpp"

namespace quelda {

std::unique_ptr<display> make_display(const display_options& options) {
    return std::make_unique<null_display>(options.driver_number);
}

} // namespace quelda
