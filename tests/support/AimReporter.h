// For the benchmarks only (they link libbenchmark): the console report, then
// each benchmark's figure beside its aim. It reports only: a missed aim is
// printed, not failed.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "FoxTest.h"

struct Aim {
    const char* benchmark;
    const char* what;
    double value;
};

class AimReporter : public benchmark::ConsoleReporter {
public:
    // A run's figure; false when the run has none.
    using FigureOf = bool (*)(const Run& run, double* figure);
    // The line that sets a figure beside its aim.
    using LineOf = std::string (*)(const Aim& aim, double figure);

    AimReporter(std::vector<Aim> aims, FigureOf figureOf, LineOf lineOf)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), aims_(std::move(aims)),
          figureOf_(figureOf), lineOf_(lineOf)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            double figure = 0.0;
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && figureOf_(run, &figure))
                figures_[run.run_name.function_name] = figure;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n";
        for (const Aim& aim : aims_) {
            auto found = figures_.find(aim.benchmark);
            if (found != figures_.end())
                out << lineOf_(aim, found->second);
        }
        out.flush();
    }

private:
    std::vector<Aim> aims_;
    FigureOf figureOf_;
    LineOf lineOf_;
    std::map<std::string, double> figures_;
};

// A benchmark program's main: the application object for the window, then
// the runs with their aims.
inline int run_benchmarks(int argc, char** argv, std::vector<Aim> aims, AimReporter::FigureOf figureOf,
                          AimReporter::LineOf lineOf)
{
    benchmark::Initialize(&argc, argv);
    init_test_app(argc, argv);
    AimReporter reporter(std::move(aims), figureOf, lineOf);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
