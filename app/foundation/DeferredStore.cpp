/*
 * Queues values by file and key and writes them on one background thread. Callers replace or add
 * an entry under the mutex and wake the thread, which takes the whole queue and writes it
 * unlocked. Two counters, of values posted and values dealt with, let flush wait for earlier
 * calls, and the destructor lets the queue drain before joining.
 */
#include "DeferredStore.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/UserDefaults.h"

namespace korvex {

namespace {

class Writer {
public:
    static Writer& shared() {
        static Writer writer;
        return writer;
    }

    void set(std::filesystem::path file, std::string key, std::function<foundation::Value()> value) {
        std::lock_guard lock(mutex_);
        pending_.insert_or_assign({std::move(file), std::move(key)}, std::move(value));
        // Counts calls, not entries: three sets for one key leave one pending entry but raise
        // posted_ by 3.
        ++posted_;
        wake_.notify_all();
    }

    void flush() {
        std::unique_lock lock(mutex_);
        // Fixed at entry, so values posted by other threads during the wait do not prolong it.
        auto target = posted_;
        done_.wait(lock, [&] { return written_ >= target; });
    }

    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        thread_.join();
    }

private:
    // The defaults' own shared state is set up before the writer, so at exit
    // the writer is torn down (and drained) while that state still exists.
    Writer() {
        foundation::UserDefaults prime(std::filesystem::path("/"));
        thread_ = std::thread([this] { run(); });
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate is tested before sleeping, so a value posted while a batch was being
            // written is not missed.
            wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (pending_.empty()) return;  // stopping with nothing left
            auto batch = std::exchange(pending_, {});
            // Read under the same lock as the exchange, so it covers exactly the calls whose
            // values are in this batch or were replaced before it.
            auto upTo = posted_;
            // Makers and file writes run unlocked, so set does not wait for them. A maker must not
            // call flush, which would wait for its own batch, and must not throw, since an
            // exception leaving the thread ends the process.
            lock.unlock();
            for (auto& [where, make] : batch) write(where.first, where.second, make);
            lock.lock();
            written_ = upTo;
            done_.notify_all();
        }
    }

    static void write(const std::filesystem::path& file, const std::string& key,
                      const std::function<foundation::Value()>& make) {
        // The error code form keeps a failed folder check from throwing; it then counts as no
        // folder.
        std::error_code error;
        if (!std::filesystem::is_directory(file.parent_path(), error)) return;
        // A failed write is dropped, as the calling thread's own writes of this value were.
        (void)foundation::UserDefaults(file).set(key, make());
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::map<std::pair<std::filesystem::path, std::string>, std::function<foundation::Value()>> pending_;
    unsigned long long posted_ = 0, written_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

void DeferredStore::set(std::filesystem::path file, std::string key, foundation::Value value) {
    set(std::move(file), std::move(key), [value = std::move(value)] { return value; });
}

void DeferredStore::set(std::filesystem::path file, std::string key, std::function<foundation::Value()> make) {
    Writer::shared().set(std::move(file), std::move(key), std::move(make));
}

void DeferredStore::flush() { Writer::shared().flush(); }

}  // namespace korvex
