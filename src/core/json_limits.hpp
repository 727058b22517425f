// JSON that comes from outside the program (config.json, the compositor's replies) is parsed with
// a bound on its nesting: copying, printing or comparing a value recurses once per level, so a
// value nested tens of thousands of levels deep would exhaust the stack after parsing.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

namespace tavelo::json_limits {

// Arrays and objects within each other; real documents use a handful of levels.
inline constexpr int MAX_DEPTH = 64;

class TooDeepError : public std::runtime_error {
 public:
  TooDeepError()
      : std::runtime_error(fmt::format("it nests arrays and objects more than {} levels deep.", MAX_DEPTH)) {}
};

// Json::parse of the text, refusing nesting deeper than MAX_DEPTH with TooDeepError (checked while
// parsing, before anything deep is built). Other failures as Json::parse reports them.
template <class JsonType>
JsonType parse(std::string_view text) {
  using Event = typename JsonType::parse_event_t;
  return JsonType::parse(text, [](int depth, Event event, JsonType&) {
    // `depth` counts the arrays and objects around the one that starts.
    if ((event == Event::object_start || event == Event::array_start) && depth >= MAX_DEPTH) throw TooDeepError();
    return true;
  });
}

}  // namespace tavelo::json_limits
