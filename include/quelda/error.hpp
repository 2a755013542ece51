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

    // What the message leaves the user to guess (the line and the value of a condition
    // file, a frame and its time), one line without "quelda: " and without a line end;
    // empty when the message says all. main prints it on standard error after the message.
    const std::string& detail() const { return detail_; }
    fatal_error& explain(std::string detail) {
        detail_ = std::move(detail);
        return *this;
    }

  private:
    std::string message_;
    int status_;
    channel where_;
    std::string detail_;
};

} // namespace quelda
