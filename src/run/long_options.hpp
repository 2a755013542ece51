// The command lines' long options: "--name", "--name=value" or "--name value". "--" ends the
// options; every other argument, a single dash too, is an operand. A complaint ends the run
// with "PROGRAM: text; try 'PROGRAM --help'" on standard error and status 1.
#pragma once

#include "quelda/error.hpp"

#include <string>
#include <string_view>

namespace quelda {

[[noreturn]] inline void refuse_option(const std::string& program, const std::string& text) {
    throw fatal_error(fatal_error::cause::usage,
                      program + ": " + text + "; try '" + program + " --help'\n", 1,
                      fatal_error::channel::standard_error);
}

class long_options {
  public:
    long_options(int argc, const char* const* argv, std::string program)
        : argc_(argc), argv_(argv), program_(std::move(program)) {}

    // Steps to the next operand or option; false after the last argument.
    bool next() {
        while (++i_ < argc_) {
            arg_ = argv_[i_];
            operand_ = options_ended_ || arg_.size() < 2 || arg_.substr(0, 2) != "--";
            if (operand_) {
                return true;
            }
            name_ = arg_;
            value_.clear();
            has_value_ = false;
            if (const auto equals = arg_.find('='); equals != std::string_view::npos) {
                name_ = arg_.substr(0, equals);
                value_ = std::string(arg_.substr(equals + 1));
                has_value_ = true;
            }
            if (name_ != "--") {
                return true;
            }
            no_value();
            options_ended_ = true;
        }
        return false;
    }

    bool is_operand() const { return operand_; }
    bool options_ended() const { return options_ended_; }   // after "--"
    std::string_view arg() const { return arg_; }           // the whole argument
    std::string_view name() const { return name_; }         // "--name", for an option
    const std::string& program() const { return program_; } // as complaints name it

    // The option's value, after "=" or as the next argument; refused when missing or empty.
    std::string value() {
        if (!has_value_) {
            if (i_ + 1 >= argc_) {
                refuse("option '" + std::string(name_) + "' needs a value");
            }
            value_ = argv_[++i_];
        }
        if (value_.empty()) {
            refuse("option '" + std::string(name_) + "' needs a value that is not empty");
        }
        return value_;
    }

    // Refused when the option was given a value.
    void no_value() const {
        if (has_value_) {
            refuse("option '" + std::string(name_) + "' takes no value");
        }
    }

    [[noreturn]] void refuse(const std::string& text) const { refuse_option(program_, text); }

  private:
    int argc_;
    const char* const* argv_;
    std::string program_;
    int i_ = 0;
    std::string_view arg_;
    std::string_view name_;
    std::string value_;
    bool has_value_ = false;
    bool operand_ = false;
    bool options_ended_ = false;
};

} // namespace quelda
