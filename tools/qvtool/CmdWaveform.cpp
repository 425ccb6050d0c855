#include "Command.h"

#include "Core/Services/WaveformAnalyzer.h"


#include <cstdio>
#include <exception>

using namespace qv;

namespace {

constexpr int kMaxBins = 1'000'000;

int runWaveform(const qvtool::Arguments &arguments)
{
    if (arguments.isEmpty() || arguments.size() > 2) {
        qvtool::printError(QStringLiteral("usage: qvtool waveform FILE [BINS]"));
        return 2;
    }
    int bins = 150;
    if (arguments.size() == 2) {
        bool ok = false;
        bins = qvtool::text(arguments.at(1)).toInt(&ok);
        if (!ok) {
            qvtool::printError(QStringLiteral("BINS must be an integer"));
            return 2;
        }
        // Each bin costs memory and a number on the line; far more than any screen draws is
        // a mistake, not a request.
        if (bins > kMaxBins) {
            qvtool::printError(QStringLiteral("BINS must be at most %1").arg(kMaxBins));
            return 2;
        }
    }
    try {
        const auto data = WaveformAnalyzer::compute(qvtool::pathBytes(arguments.first()), bins);
        QByteArray line = "[";
        char number[32];
        for (qsizetype i = 0; i < data.samples.size(); ++i) {
            if (i)
                line += ',';
            // Nine significant digits read back as the same 32-bit float (C numeric locale).
            std::snprintf(number, sizeof number, "%.9g", double(data.samples[i]));
            line += number;
        }
        line += ']';
        qvtool::printLine(QString::fromLatin1(line));
        return 0;
    } catch (const std::exception &e) {
        qvtool::printError(QString::fromUtf8(e.what()));
        return 1;
    }
}

const qvtool::Registration registration({QStringLiteral("waveform"), QStringLiteral("waveform FILE [BINS]"),
                                         runWaveform});

} // namespace
