// The one way a run ends early: a message for standard output and an exit status, and a
// cause a caller can test. Only main prints the message and exits; everything below it
// throws. Callers decide by the cause, never by the message's text.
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

    // What went wrong, as far as a caller acts on it.
    enum class cause {
        other,
        usage,             // the command line, a batch list, a table file's name
        unsupported,       // something this build of quelda cannot do
        condition_value,   // a condition file's value out of range: number() says which
        condition_missing, // a condition file ends before its required values
        condition_open,    // a condition file cannot be opened or read
        open,              // an input (speech file, array, audio device) cannot be opened
        reopen,            // an input cannot be read again from its beginning
        read,              // an input fails while it is read
        create,            // an output (report, folder) cannot be made
        write,             // an output cannot be written, renamed or put into place
        output_refused,    // an output would overwrite an input or another output
        prediction_error,  // a frame's prediction error came out at or below zero
        analysis,          // another fault of a frame's analysis
        no_memory,         // the run's memory cannot hold what it needs
        interrupt,         // a signal stopped the run: signal() says which
        window_closed,     // the window was closed before the end
    };

    fatal_error(std::string message, int status = 1, channel where = channel::standard_output)
        : fatal_error(cause::other, std::move(message), status, where) {}
    fatal_error(cause why, std::string message, int status = 1,
                channel where = channel::standard_output)
        : std::runtime_error(message), message_(std::move(message)), status_(status), where_(where),
          cause_(why) {}
    // The same fault told in other words: status, channel, cause and details kept.
    fatal_error(std::string message, const fatal_error& like)
        : std::runtime_error(message), message_(std::move(message)), status_(like.status_),
          where_(like.where_), cause_(like.cause_), number_(like.number_), signal_(like.signal_) {}

    // The condition file's value number (1 to 9) is out of range.
    static fatal_error condition_value(int number, std::string message) {
        fatal_error error(cause::condition_value, std::move(message));
        error.number_ = number;
        return error;
    }
    // The run was stopped by signal: status 128 + signal, on standard error.
    static fatal_error interrupt(int signal, std::string message) {
        fatal_error error(cause::interrupt, std::move(message), 128 + signal,
                          channel::standard_error);
        error.signal_ = signal;
        return error;
    }

    // The text exactly as it is printed, without any line end added.
    const std::string& message() const { return message_; }
    int status() const { return status_; }
    channel where() const { return where_; }
    enum cause cause() const { return cause_; }
    // The condition value's number for cause::condition_value, else 0.
    int number() const { return number_; }
    // The signal for cause::interrupt, else 0.
    int signal() const { return signal_; }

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
    enum cause cause_;
    int number_ = 0;
    int signal_ = 0;
    std::string detail_;
};

} // namespace quelda
