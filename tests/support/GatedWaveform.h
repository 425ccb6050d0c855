#pragma once

// A waveform step for the player's tests whose every request waits until the test answers it,
// so a test decides when (and how) each generation ends.

#include "Features/Player/ViewModel/PlayerViewModel.h"
#include "support/AsyncTest.h"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QUrl>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qvtest {

struct GatedWaveform {
    struct Outcome {
        QList<float> samples;
        bool fails = false;
    };
    struct Request {
        QUrl url;
        int count = 0;
        qv::CancellationToken stop;
        std::shared_ptr<QPromise<Outcome>> gate;
    };

    qv::PlayerViewModel::WaveformGenerator generator()
    {
        return [this](QUrl url, int count,
                   qv::CancellationToken stop) -> QCoro::Task<qv::WaveformAnalyzer::WaveformData> {
            auto gate = std::make_shared<QPromise<Outcome>>();
            gate->start();
            requests.push_back({url, count, stop, gate});
            QFuture<Outcome> future = gate->future();
            Outcome outcome = co_await future;
            ++finished;
            if (outcome.fails)
                throw std::runtime_error("unreadable");
            co_return qv::WaveformAnalyzer::WaveformData{outcome.samples};
        };
    }
    void release(std::size_t index, Outcome outcome)
    {
        auto &gate = requests.at(index).gate;
        gate->addResult(std::move(outcome));
        gate->finish();
    }
    // Answers the newest request, once there is one; false when none came.
    bool answerLast(Outcome outcome)
    {
        if (!waitUntil([&] { return !requests.empty(); }))
            return false;
        release(requests.size() - 1, std::move(outcome));
        return true;
    }
    // Lets every request still waiting end (as failed), so none outlives the test.
    void drain()
    {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (!requests[i].gate->future().isFinished())
                release(i, {{}, true});
        }
        waitUntil([&] { return finished == int(requests.size()); });
    }

    std::vector<Request> requests;
    int finished = 0;
};

} // namespace qvtest
