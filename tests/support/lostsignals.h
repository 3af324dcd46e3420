#pragma once

// What the Errors lines of a distributed run count as lost, for the tests and
// the benchmark that check that every signal sent was handled or counted.

#include <regex>
#include <string>

#include "support/recordingnotifier.h"

namespace velkotest {

// The number before "signals" in strLine, or 1 when there is none.
inline long long SignalsNamedInLine(const std::string& strLine) {
    static const std::regex count(R"(([0-9]+) (more )?signals)");
    std::smatch match;
    return std::regex_search(strLine, match, count) ? std::stoll(match[1].str()) : 1;
}

// Whether strLine says that the signals it names, counted by another line
// too, are counted on both sides of a link (neither could know in time that
// the other counted them).
inline bool SaysCountedOnBothSides(const std::string& strLine) {
    return strLine.find("counted on both sides") != std::string::npos;
}

// The signals one Errors line counts as lost: the number before "signals"
// (an "up to" count as it stands), or 1 for a line about one lost signal; 0
// for a line that counts none, or that repeats what the other side counts.
inline long long SignalsLostInLine(const std::string& strLine) {
    const bool bLoss = strLine.find("lost") != std::string::npos ||
                       strLine.find("not handled") != std::string::npos;
    if (!bLoss || strLine.find("counts them too") != std::string::npos ||
        SaysCountedOnBothSides(strLine)) {
        return 0;
    }
    return SignalsNamedInLine(strLine);
}

// The signals the Errors lines of notifier count as lost.
inline long long CountSignalsLost(const CRecordingNotifier& notifier) {
    long long nLost = 0;
    for (const auto& line : notifier.GetLines()) {
        nLost += line.ePane == NP_ERRORS ? SignalsLostInLine(line.strLine) : 0;
    }
    return nLost;
}

// The signals the Errors lines of notifier say are counted on both sides:
// what the counts of both sides together hold twice.
inline long long CountSignalsCountedTwice(const CRecordingNotifier& notifier) {
    long long nTwice = 0;
    for (const auto& line : notifier.GetLines()) {
        if (line.ePane == NP_ERRORS && SaysCountedOnBothSides(line.strLine)) {
            nTwice += SignalsNamedInLine(line.strLine);
        }
    }
    return nTwice;
}

}  // namespace velkotest
