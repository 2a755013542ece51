#include "run/interrupts.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <initializer_list>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quelda {

namespace {

constexpr int run_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Set by the handler alone: a signal handler can reach nothing else. A lock-free atomic, as
// the relay's thread and the run's read it while the handler may run on any thread.
std::atomic<int> received = 0;
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int signal) {
    received.store(signal);
}

} // namespace

void handle_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signal : run_signals) {
        sigaction(signal, &action, nullptr);
    }
}

int interrupt_signal() {
    return received.load();
}

interrupt_relay::interrupt_relay() {
    // The relay's thread starts with the signals blocked, as threads inherit the mask.
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    for (const int signal : run_signals) {
        sigaddset(&blocked, signal);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    thread_ = std::thread([this] { relay(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

interrupt_relay::~interrupt_relay() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_asked_.notify_one();
    thread_.join();
}

void interrupt_relay::relay() {
    using namespace std::chrono_literals;
    const pid_t process = getpid();
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    std::unique_lock lock(mutex_);
    while (!stop_asked_.wait_for(lock, 100ms, [this] { return stopping_; })) {
        const int signal = received.load();
        if (signal == 0) {
            continue;
        }
        DIR* const tasks = opendir("/proc/self/task");
        if (tasks == nullptr) {
            continue;
        }
        while (const dirent* task = readdir(tasks)) {
            const auto thread = static_cast<pid_t>(std::strtol(task->d_name, nullptr, 10));
            if (thread > 0 && thread != self) {
                syscall(SYS_tgkill, process, thread, signal);
            }
        }
        closedir(tasks);
    }
}

const char* interrupt_wording(int signal) {
    return signal == SIGTERM   ? "terminated"
           : signal == SIGHUP  ? "hung up"
           : signal == SIGPIPE ? "an output pipe was closed"
                               : "interrupted";
}

} // namespace quelda
