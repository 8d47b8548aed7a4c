// Every status text a window can show after a run, for the window tests
// that check each fits its place: the run's report for a failure of every
// cause, and for runs that went through, with the largest count a contents
// file can reach, with and without a project file that could not be opened.
#pragma once

#include <string>
#include <vector>

#include "messages.h"
#include "support.h"

namespace deriveriz::test {

inline std::vector<std::u16string> EveryStatus() {
    std::vector<std::u16string> statuses;
    window::ReportMemory memory;
    for (const Cause cause : EveryCause())
        statuses.push_back(
            window::ReportRun(Failure{u"Cannot open file \"/p\". Reason", cause}, RunOutcome{}, memory, window::Desktop::Linux)
                .status);
    for (const long long added : {0LL, 2LL, 2147483647LL}) {
        for (const bool opened : {true, false}) {
            RunOutcome outcome;
            outcome.added = added;
            if (!opened) outcome.openFailed = OpenFailure{OpenFailure::Kind::System, u"", 0, u"the reason"};
            statuses.push_back(window::ReportRun(std::nullopt, outcome, memory, window::Desktop::Linux).status);
        }
    }
    return statuses;
}

}  // namespace deriveriz::test
