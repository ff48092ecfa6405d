// A one-way gate for server handlers that must stall until the test is done:
// wait() blocks until open() or the limit, whichever comes first, and says
// whether the gate is open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plivora::test {

class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;  // guarded by m_mutex
};

// Opens a gate when it goes out of scope; declare it after the server whose
// handlers wait, so that the handlers return before the server stops.
class GateOpener {
public:
    explicit GateOpener(Gate& gate) : m_gate(gate) {}
    ~GateOpener() { m_gate.open(); }
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;

private:
    Gate& m_gate;
};

}  // namespace plivora::test
