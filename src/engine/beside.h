#pragma once
// A long call a run makes while it gets the engine's picture ready, which
// cannot be asked part way whether the program is ending: decoding a large
// JPEG whole takes longer than the program's end waits.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace kavo::engine {

// Runs `work` on a thread of its own and waits for its answer, asking
// `ending` meanwhile: once it says the program is ending, stops waiting and
// answers nothing. The work then goes on unseen until it is done or the
// process ends, so it must write nothing a run would have to remove (a
// decode into memory, say). Without `ending`, runs `work` right here.
template <class T>
std::optional<T> beside_unless_ending(std::function<T()> work, const std::function<bool()>& ending) {
    if (!ending) return work();
    std::packaged_task<T()> task(std::move(work));
    auto answer = task.get_future();
    std::thread(std::move(task)).detach();
    while (answer.wait_for(std::chrono::milliseconds(40)) != std::future_status::ready)
        if (ending()) return std::nullopt;
    return answer.get();
}

}  // namespace kavo::engine
