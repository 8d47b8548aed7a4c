// When a long piece of work on the window's thread lets the window handle
// its pending events. The work asks at every step; the answer is yes at the
// first step and then whenever a short interval has passed since the last
// hand-over ended, so the window answers within that interval while the
// asking costs next to nothing (the clock is read only every few steps).
#pragma once

#include <chrono>
#include <functional>

namespace deriveriz::window {

class HandOverClock {
public:
    using Clock = std::chrono::steady_clock;
    // The longest a pending event waits, apart from the step in progress.
    static constexpr std::chrono::milliseconds kInterval{10};
    // Steps between two readings of the clock.
    static constexpr int kStride = 16;

    explicit HandOverClock(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

    // The next step hands over (a piece of work starts with a hand-over).
    void Reset() { due_ = true; }
    // Whether this step hands over.
    bool Due();
    // Called when the pending events have been handled: the interval
    // starts again.
    void HandedOver();

private:
    std::function<Clock::time_point()> now_;
    Clock::time_point last_{};
    int countdown_ = 0;
    bool due_ = true;
};

}  // namespace deriveriz::window
