// The benchmark program: Google Benchmark's own main, plus one flag of ours.
// scripts/bench runs the program several times in a row; after the first
// run, --z2_no_context leaves out the library's description of the machine
// (date, processors, caches, load and its warnings), which the first run has
// shown already. The rows show as the library's flags say either way.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

namespace {

// Hands everything to the library's own display but the description, which
// that display writes to its error stream.
class DisplayWithoutContext : public benchmark::BenchmarkReporter {
public:
    explicit DisplayWithoutContext(benchmark::BenchmarkReporter& display) : m_display(display) {}

    bool ReportContext(const Context& context) override
    {
        std::ostream& errors = m_display.GetErrorStream();
        std::ostringstream dropped;
        m_display.SetErrorStream(&dropped);
        const bool run = m_display.ReportContext(context);
        m_display.SetErrorStream(&errors);
        return run;
    }
    void ReportRuns(const std::vector<Run>& runs) override { m_display.ReportRuns(runs); }
    void Finalize() override { m_display.Finalize(); }

private:
    benchmark::BenchmarkReporter& m_display;
};

// Takes the flag out of the arguments, where the library would find a flag
// it does not know; true when it was there.
bool takeFlag(int& argc, char** argv, const char* flag)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) {
            found = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool withoutContext = takeFlag(argc, argv, "--z2_no_context");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (withoutContext) {
        DisplayWithoutContext display(*benchmark::CreateDefaultDisplayReporter());
        benchmark::RunSpecifiedBenchmarks(&display);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
