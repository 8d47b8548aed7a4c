// What both window benchmarks measure with: an event stamped with the time
// it was posted, and a thread that posts one to a receiver every
// millisecond, so that the receiver sees how long the window's thread
// made each wait.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <chrono>
#include <thread>

namespace deriveriz::bench {

using Clock = std::chrono::steady_clock;

class Ping : public QEvent {
public:
    explicit Ping(Clock::time_point at) : QEvent(kType), posted(at) {}
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 1);
    Clock::time_point posted;
};

// Posts a Ping to `receiver` every millisecond from its own thread, from
// construction until Stop() (or destruction).
class Pinger {
public:
    explicit Pinger(QObject& receiver)
        : thread_([this, &receiver] {
              while (!stop_) {
                  QCoreApplication::postEvent(&receiver, new Ping(Clock::now()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;
    ~Pinger() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace deriveriz::bench
