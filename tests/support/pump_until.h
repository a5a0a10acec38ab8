// tests/support/pump_until.h: a bounded wait for tests that pumps the calling thread's
// message loop until a condition holds. Every test that waits for a notification, a
// timer or a network event uses it instead of sleeping. Runs on the thread whose loop
// is pumped; the condition is evaluated between pumps, never from inside a dispatch.
#pragma once

#include <functional>

namespace ondrel::test {

// Pumps the loop (waiting for work in short slices) until condition() returns true or
// timeoutMs milliseconds have passed. Returns true when the condition held, checked
// once more at the deadline.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs);

}  // namespace ondrel::test

// Tests write PumpUntil(...) without a namespace prefix.
using ondrel::test::PumpUntil;
