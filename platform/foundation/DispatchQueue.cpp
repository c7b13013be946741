#include "DispatchQueue.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "RunLoop.h"

namespace foundation {

namespace {

thread_local const void* currentWorker = nullptr;

std::mutex mainDriverMutex;
std::shared_ptr<MainQueueDriver> mainDriverInstance;

void waitFor(const std::function<void(std::function<void()>)>& enqueue, std::function<void()> work) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    enqueue([&] {
        work();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

// Holds main-queue work until a program installs its driver. The main thread
// is the process's first thread, whoever happened to post first.
class UnpumpedMainDriver final : public MainQueueDriver {
public:
    void post(std::function<void()> work) override { loop_.post(std::move(work)); }
    void postAfter(std::chrono::duration<double> delay, std::function<void()> work) override {
        loop_.postAfter(delay, std::move(work));
    }
    Clock::time_point now() const override { return loop_.now(); }
    bool isDriverThread() const override { return ::gettid() == ::getpid(); }

private:
    RunLoop loop_;
};

}  // namespace

// The loop lives beside the thread so a queue released from its own work can
// let the thread finish on its own.
struct DispatchQueue::Worker {
    RunLoop loop;
    std::thread thread;
};

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue queue{MainTag{}};
    return queue;
}

void DispatchQueue::installMainDriver(std::shared_ptr<MainQueueDriver> driver) {
    std::lock_guard lock(mainDriverMutex);
    mainDriverInstance = std::move(driver);
}

std::shared_ptr<MainQueueDriver> DispatchQueue::mainDriver() {
    std::lock_guard lock(mainDriverMutex);
    if (!mainDriverInstance) mainDriverInstance = std::make_shared<UnpumpedMainDriver>();
    return mainDriverInstance;
}

bool DispatchQueue::isMainThread() { return mainDriver()->isDriverThread(); }

DispatchQueue::DispatchQueue(MainTag) : label_("com.apple.main-thread") {}

DispatchQueue::DispatchQueue(std::string label) : label_(std::move(label)), worker_(std::make_shared<Worker>()) {
    worker_->thread = std::thread([worker = worker_] {
        currentWorker = worker.get();
        worker->loop.run();
    });
}

DispatchQueue::~DispatchQueue() {
    if (!worker_) return;
    worker_->loop.post([loop = &worker_->loop] { loop->stop(); });
    if (worker_->thread.get_id() == std::this_thread::get_id())
        worker_->thread.detach();
    else
        worker_->thread.join();
}

void DispatchQueue::async(std::function<void()> work) {
    if (worker_)
        worker_->loop.post(std::move(work));
    else
        mainDriver()->post(std::move(work));
}

void DispatchQueue::async(std::shared_ptr<DispatchWorkItem> item) {
    async([item = std::move(item)] { item->perform(); });
}

void DispatchQueue::asyncAfter(std::chrono::duration<double> delay, std::function<void()> work) {
    if (worker_)
        worker_->loop.postAfter(delay, std::move(work));
    else
        mainDriver()->postAfter(delay, std::move(work));
}

void DispatchQueue::asyncAfter(std::chrono::duration<double> delay, std::shared_ptr<DispatchWorkItem> item) {
    asyncAfter(delay, [item = std::move(item)] { item->perform(); });
}

void DispatchQueue::sync(std::function<void()> work) {
    if (isCurrent()) {
        work();
        return;
    }
    waitFor([this](std::function<void()> w) { async(std::move(w)); }, std::move(work));
}

bool DispatchQueue::isCurrent() const {
    if (worker_) return currentWorker == worker_.get();
    return isMainThread();
}

}  // namespace foundation
