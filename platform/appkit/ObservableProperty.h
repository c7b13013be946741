#pragma once

// A value that views bind to. It changes on the main thread only: bound views
// read it there, so a set from any other thread is carried to the main queue
// and happens there, in order. Observers hear every change, never a no-op set.

#include "foundation/DispatchQueue.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace appkit {

template <typename T>
class ObservableProperty final {
public:
    using Observer = std::function<void(const T&)>;

    explicit ObservableProperty(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}
    ObservableProperty(const ObservableProperty&) = delete;
    ObservableProperty& operator=(const ObservableProperty&) = delete;

    // Read on the main thread.
    const T& get() const { return state_->value; }

    void set(T value) {
        if (foundation::DispatchQueue::isMainThread()) {
            apply(*state_, std::move(value));
            return;
        }
        // Dropped when the property is gone by the time the main queue runs it.
        foundation::DispatchQueue::main().async(
            [weak = std::weak_ptr<State>(state_), value = std::move(value)]() mutable {
                if (auto state = weak.lock()) apply(*state, std::move(value));
            });
    }

    void onChange(Observer observer) { state_->observers.push_back(std::move(observer)); }

private:
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        T value;
        std::vector<Observer> observers;
    };

    static void apply(State& state, T value) {
        if (value == state.value) return;
        state.value = std::move(value);
        // A copy: an observer may add observers.
        const auto observers = state.observers;
        for (const auto& observer : observers) observer(state.value);
    }

    std::shared_ptr<State> state_;
};

}  // namespace appkit
