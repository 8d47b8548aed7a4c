// Every status text a window can show after a run, for the window tests
// that check each fits its place: the run's report for a failure of every
// cause, and for runs that went through, with the largest count a contents
// file can reach, with and without a project file that could not be opened,
// and with entries that lead to no page or could not be looked at.
#pragma once

#include <string>
#include <utility>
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
            // Entries that lead to no page, as many as numbers go, beside
            // the counts of new issues that a project folder can hold (the
            // largest, every number at once, has no room left for them).
            if (added == 2147483647LL) continue;
            for (const auto& [missing, cannotLook] : std::vector<std::pair<long long, long long>>{
                     {3, 0}, {0, 3}, {2, 1}, {2147483647, 0}, {0, 2147483647}, {2147483647, 2147483647}}) {
                outcome.deadEntries.missing = missing;
                outcome.deadEntries.cannotLook = cannotLook;
                statuses.push_back(window::ReportRun(std::nullopt, outcome, memory, window::Desktop::Linux).status);
            }
            outcome.deadEntries = {};
        }
    }
    return statuses;
}

}  // namespace deriveriz::test
