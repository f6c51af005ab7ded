// Preloaded into a process: reports on standard error when the process runs its static
// destructors and exit handlers, which a process that ends with _Exit never does.
#include <unistd.h>

namespace {

void report() {
    static const char text[] = "exit probe: static destructors ran\n";
    ssize_t n = ::write(2, text, sizeof(text) - 1);
    (void)n;
}

struct Probe {
    ~Probe() { report(); }
} probe;

}  // namespace
