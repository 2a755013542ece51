#include "run/interrupts.hpp"

#include <csignal>
#include <initializer_list>

namespace quelda {

namespace {

// Set by the handler alone: a signal handler can reach nothing else.
volatile std::sig_atomic_t received = 0;

extern "C" void on_interrupt(int signal) {
    received = signal;
}

} // namespace

void handle_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaction(signal, &action, nullptr);
    }
}

int interrupt_signal() {
    return received;
}

} // namespace quelda
