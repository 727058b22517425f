#ifdef _WIN32
// Windows keeps no zombies: an ended process disappears once its last handle is closed, and the
// process module closes its handles at the start. Nothing is left to collect.
#include "core/launch/browser.hpp"

namespace tavelo::browser::detail {

void reap_when_finished(long /*pid*/) {}

}  // namespace tavelo::browser::detail
#endif
