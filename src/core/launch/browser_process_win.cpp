#ifdef _WIN32
// Windows keeps no zombies: an ended process disappears once its last handle is closed, and the
// process module closes its handles at the start. Nothing is left to collect, and the browser's end
// is not watched there.
#include "core/launch/browser_process.hpp"
#include "core/platform/process.hpp"

namespace tavelo::browser {

void reap_when_finished(long /*pid*/) {}

BrowserProcess::BrowserProcess(const std::vector<std::string>& argv) : pid_(process::spawn(argv)) {}

BrowserProcess::~BrowserProcess() = default;

std::optional<int> BrowserProcess::exit_status() { return std::nullopt; }

std::string BrowserProcess::error_tail(std::size_t /*max_bytes*/) const { return {}; }

}  // namespace tavelo::browser
#endif
