// The console report of a benchmark run that also keeps each case's real time per iteration,
// by the case's name without its run options ("ours/16ch/h264_704x576"), so a benchmark can
// print the ratio of ours to the peer after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of ours over the peer's as a rate ratio (1 or more: ours is as fast); 0 when either is missing.
    double RateRatio(const std::string& ours, const std::string& peer) const {
        const auto o = times.find(ours);
        const auto p = times.find(peer);
        return o != times.end() && p != times.end() && o->second > 0 ? p->second / o->second : 0.0;
    }
    std::map<std::string, double> times;
};
