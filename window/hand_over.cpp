/*
 * Answers yes at every call after Reset until HandedOver clears the flag, then rations clock
 * readings.
 */
#include "hand_over.h"

namespace deriveriz::window {

bool HandOverClock::Due() {
    if (due_) return true;
    if (--countdown_ > 0) return false;
    countdown_ = kStride;
    return now_() - last_ >= kInterval;
}

void HandOverClock::HandedOver() {
    due_ = false;
    countdown_ = kStride;
    last_ = now_();
}

}  // namespace deriveriz::window
