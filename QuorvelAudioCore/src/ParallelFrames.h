#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace qv::audiocore {

// Number of threads one detection may use for its frame loop: the two engines run side by side,
// so each takes at most half of the machine, and never more than four.
inline std::size_t frameThreads(std::size_t frames, std::size_t minFramesPerThread)
{
    const std::size_t hw = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t byMachine = std::clamp<std::size_t>(hw / 2, 1, 4);
    const std::size_t byWork = std::max<std::size_t>(1, frames / std::max<std::size_t>(1, minFramesPerThread));
    return std::min(byMachine, byWork);
}

// Runs body(chunk, begin, end) for `chunks` contiguous ranges of [0, count), the first on the
// calling thread and the others on threads of their own, and waits for all. Each chunk writes
// only its own part of the output, so combining afterwards in frame order gives the same result
// as one loop. A chunk that cannot get a thread runs on the calling thread.
template <typename Body>
void forEachChunk(std::size_t count, std::size_t chunks, Body &&body)
{
    chunks = std::max<std::size_t>(1, std::min(chunks, count));
    auto bounds = [&](std::size_t c) { return count * c / chunks; };
    std::vector<std::thread> threads;
    std::vector<std::size_t> inline_chunks;
    for (std::size_t c = 1; c < chunks; ++c) {
        try {
            threads.emplace_back([&body, c, b = bounds(c), e = bounds(c + 1)] { body(c, b, e); });
        } catch (...) {
            inline_chunks.push_back(c);
        }
    }
    body(std::size_t{0}, bounds(0), bounds(1));
    for (std::size_t c : inline_chunks)
        body(c, bounds(c), bounds(c + 1));
    for (auto &t : threads)
        t.join();
}

} // namespace qv::audiocore
