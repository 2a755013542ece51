// The one way a run ends early: a message for standard output and an exit status.
// Only main prints the message and exits; everything below it throws.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quelda {

class fatal_error : public std::runtime_error {
  public:
    // The specified messages go to standard output; complaints about the command line and
    // interruptions go to standard error, which keeps standard output for the former.
    enum class channel { standard_output, standard_error };

    fatal_error(std::string message, int status = 1, channel where = channel::standard_output)
        : std::runtime_error(message), message_(std::move(message)), status_(status),
          where_(where) {}

    // The text exactly as it is printed, without any line end added.
    const std::string& message() const { return message_; }
    int status() const { return status_; }
    channel where() const { return where_; }

  private:
    std::string message_;
    int status_;
    channel where_;
};

} // namespace quelda
