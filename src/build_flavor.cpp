/*
 * Turns the TAVELO_PACKAGED_BUILD macro into a value the rest of the program can query.
 */
#include "tavelo/build_settings.hpp"

namespace tavelo::build {

bool packaged() { return TAVELO_PACKAGED_BUILD != 0; }

}  // namespace tavelo::build
