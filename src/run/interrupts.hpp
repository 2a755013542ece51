// Ctrl+C, SIGTERM, SIGHUP, and SIGPIPE when an output is a pipe that was closed: the programs
// note the signal and end at their next check, keeping what they have written, with status
// 128 + the signal's number. Waiting calls (on a pipe or a terminal) are not restarted after
// a signal, so that a blocked write cannot hold the run.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quelda {

// Installs the handlers: once, at the start of a program's main.
void handle_interrupts();

// The number of the last of those signals received; 0 while none has come.
int interrupt_signal();

// While it lives, a signal that has come is sent again, every 100 ms, to every other thread
// of the process: the kernel hands a signal to one thread only, and a thread may begin to
// wait in a call just after the signal came (the open of a FIFO that has no writer yet) or
// wait where the signal did not go (a library's thread reading the audio input), so each
// such wait is cut short within a tenth of a second. A thread that blocks the signals takes
// the copies once it unblocks them; the handler only notes the signal again. Its own thread
// takes none of the signals.
class interrupt_relay {
  public:
    interrupt_relay();
    ~interrupt_relay();
    interrupt_relay(const interrupt_relay&) = delete;
    interrupt_relay& operator=(const interrupt_relay&) = delete;

  private:
    void relay();

    std::mutex mutex_;
    std::condition_variable stop_asked_;
    bool stopping_ = false;
    std::thread thread_;
};

// What the signal did, as the programs' messages say it: "interrupted", "terminated", ...
const char* interrupt_wording(int signal);

} // namespace quelda
