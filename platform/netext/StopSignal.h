#pragma once

// SIGTERM and SIGINT, as systemd's stop sends them to every process of a unit,
// taken on a thread of their own instead of ending the process where it stands:
// a root program that ends mid-tunnel leaves routes, devices and the resolver
// as the tunnel set them.

#include <functional>

namespace netext {

// Blocks both signals in the calling thread, and so in every thread it starts
// later (children get a clean mask), and runs `stop` once, on a thread of its
// own, when the first arrives. Call before any thread starts.
void onStopSignal(std::function<void(int signal)> stop);

}  // namespace netext
