// The driver service's standard output and error, kept from holding anything
// up: the descriptors it takes over become pipes that a thread of its own
// drains into a bounded queue of lines and writes on as the real output (a
// terminal, a pipe, a file) takes them. However long a terminal is stopped or
// a pipe goes unread, no other thread waits on it; lines that do not fit are
// counted, and the count is said once the output has taken what waited (a
// line there was no memory for is counted too, and told before the next). A
// process that ends by std::terminate, or by its last words when memory ran
// out, writes what waits first, and the last line reaches the real output
// after it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>

// Lines, and bytes in all, that wait for one output.
struct ServiceOutputLimits {
    size_t Lines = 1000;
    size_t Bytes = 256 * 1024;
};

class ServiceOutput {
public:
    using Limits = ServiceOutputLimits;

    // `program` begins the line that tells of lines lost.
    explicit ServiceOutput(std::string program, Limits limits = {});
    // Finishes at once: what the output has not taken is dropped.
    ~ServiceOutput();
    ServiceOutput(const ServiceOutput&) = delete;
    ServiceOutput& operator=(const ServiceOutput&) = delete;

    // Takes over each descriptor (1 and 2 for the program's own output):
    // what is written to it from now on goes out through the thread. False
    // with the reason when it cannot; the descriptors are then as they were.
    bool Start(std::initializer_list<int> descriptors, std::string& error);
    // Flushes the C library's streams and writes what waits, then stops:
    // what the output has not taken once it took nothing for `limitMs` (of
    // the project's clock) is dropped, and whatever is written to the
    // descriptors afterwards goes nowhere. An output that does not read holds
    // it up no longer than that; one that takes what waits gets it all.
    void Finish(int limitMs);
    // Writes what waits as Finish does, then gives the descriptors back to
    // the output they wrote to before (what is written from then on waits
    // for that output): for a process about to abort, whose last words must
    // not be lost.
    void GiveBack(int limitMs);
    // For a process that ends by its last words rather than by std::terminate (memory that ran
    // out where nothing can be refused): the output started last, if it still runs, is given back
    // as std::terminate gives it back, so that the words written next to standard error reach
    // the real output after what waited. Takes no memory on the calling thread.
    static void GiveBackBeforeTheEnd();

private:
    struct State;
    void End(int limitMs, bool giveBack);
    std::string program_;
    Limits limits_;
    std::shared_ptr<State> state_;
};
