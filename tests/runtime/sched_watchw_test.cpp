// The word watch (GRIDFALL_WATCHW is set for this test program to
// "80001234+2,80002000+0,80003000"): changes are reported from the second check point on,
// at most 200 of them, and the pending word stays set so that every check point is taken.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "runtime/log.h"
#include "sched_fixture.h"

namespace {


int countLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

void watchMain(guest::Ctx& ctx) {
    const std::string logPath = "/tmp/gridfall_sched_watchw." + std::to_string(getpid()) + ".log";
    diag::setLogFile(logPath.c_str());
    FX_CHECK_EQ(sched::pendingWord, 1u);  // idle value with a watch list
    guest::write32(0x80001234, 1);
    guest::write32(0x80002000, 1);  // count 0: not watched
    sched::checkInterrupts(ctx);    // first pass: records only
    guest::write32(0x80001238, 5);
    guest::write32(0x80002000, 2);
    ctx.lr = 0x80005678;
    sched::checkInterrupts(ctx);
    FX_CHECK_EQ(sched::pendingWord, 1u);
    // Callbacks still run at a check point with EE set.
    ctx.msr = guest::kMsrEE;
    sched::post([](guest::Ctx&) { fx::note(0x77); });
    sched::checkInterrupts(ctx);
    FX_CHECK_EQ(sched::pendingWord, 1u);
    FX_CHECK_NOTES(0x77);
    for (uint32_t i = 0; i < 250; ++i) {
        guest::write32(0x80003000, i + 100);
        sched::checkInterrupts(ctx);
    }
    diag::setLogFile(nullptr);
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(logPath.c_str());
    const std::string log = text.str();
    FX_CHECK_EQ(countLines(log, "watchw 80001234"), 0);
    FX_CHECK_EQ(countLines(log, "watchw 80001238: 00000000 -> 00000005 frame 0 at lr 80005678:"), 1);
    FX_CHECK_EQ(countLines(log, "watchw 80002000"), 0);
    FX_CHECK_EQ(countLines(log, "watchw "), 200);  // 1 + 199 of the 250 changes at 80003000
    FX_CHECK_EQ(countLines(log, "trace current"), 200);
}

TEST(SchedWatchw, ReportsChangesFromTheSecondCheckPointAtMost200) { FX_RUN_SCENARIO(watchMain); }

}  // namespace
