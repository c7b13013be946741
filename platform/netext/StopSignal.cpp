/*
 * Turns SIGTERM and SIGINT into one call of a handler, by blocking them and waiting for them with
 * sigwait on a detached thread.
 */
#include "StopSignal.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace netext {

void onStopSignal(std::function<void(int signal)> stop) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops, stop = std::move(stop)] {
        int signal = 0;
        while (sigwait(&stops, &signal) != 0) {
        }
        stop(signal);
    }).detach();
}

}  // namespace netext
