// A one-shot gate that a test opens itself, for a window that must stay open
// until the test lets it close: a command waiting for its reply, a worker
// between two steps.
//
// A thread that must stop at the gate passes it: it waits until the gate opens
// (or its deadline passes). A device that must hold something back, a reply
// the host waits for, arrives at the gate through a Hold instead: what it held
// is let go once the gate opens, on the thread that opens it, so the device's
// own threads never block. Either way the gate counts the arrival, and the test
// can wait until everything it expects has arrived.
//
// A gate that goes away opens: whatever a device still holds at it is let go
// then, and a Hold a device kept stays safe to use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace bvemu {

class Gate {
    struct State;

public:
    // What a device keeps of a gate to hold something back at it.
    class Hold {
    public:
        // Counts an arrival at the gate; `release` runs once the gate is
        // open: at once when it is open already, otherwise on the thread that
        // opens it (or destroys it). `release` must not wait for the gate.
        void arrive(std::function<void()> release) const;

    private:
        friend class Gate;
        explicit Hold(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    Gate();
    // Opens the gate.
    ~Gate();
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    // Called by a thread that must stop here: counts the arrival, then waits
    // until the gate opens (true) or the deadline passes (false).
    bool pass(std::chrono::milliseconds deadline);
    // Lets every waiting and later arrival through.
    void open();
    bool isOpen() const;
    // How many threads and holds have reached the gate so far.
    int arrivals() const;
    // Waits until `count` arrivals have reached the gate; true when they did
    // within the deadline.
    bool waitForArrivals(int count, std::chrono::milliseconds deadline) const;

    Hold hold() const { return Hold(m_state); }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace bvemu
