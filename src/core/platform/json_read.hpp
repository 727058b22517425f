// Reading JSON that comes from outside the program (config.json, version.json, the compositor's
// replies): parsing with a bound on nesting, and the ways its members are read everywhere. Include it
// only from .cpp files, so that the JSON library stays out of the public headers.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

namespace tavelo::json_read {

// Arrays and objects within each other; real documents use a handful of levels. Copying, printing
// or comparing a value recurses once per level, so a value nested tens of thousands of levels deep
// would exhaust the stack after parsing.
inline constexpr int MAX_DEPTH = 64;

class TooDeepError : public std::runtime_error {
 public:
  TooDeepError()
      : std::runtime_error(fmt::format("it nests arrays and objects more than {} levels deep.", MAX_DEPTH)) {}
};

// JsonType::parse of the text, refusing nesting deeper than MAX_DEPTH with TooDeepError (checked
// while parsing, before anything deep is built). Other failures as JsonType::parse reports them.
template <class JsonType>
JsonType parse(std::string_view text) {
  using Event = typename JsonType::parse_event_t;
  return JsonType::parse(text, [](int depth, Event event, JsonType&) {
    // `depth` counts the arrays and objects around the one that starts.
    if ((event == Event::object_start || event == Event::array_start) && depth >= MAX_DEPTH) throw TooDeepError();
    return true;
  });
}

// False for null, false, 0, "", [] and {}; true for everything else.
template <class JsonType>
bool truth(const JsonType& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.template get<bool>();
  if (value.is_number_unsigned()) return value.template get<unsigned long long>() != 0;
  if (value.is_number_integer()) return value.template get<long long>() != 0;
  if (value.is_number()) return value.template get<double>() != 0.0;
  if (value.is_string()) return !value.template get_ref<const typename JsonType::string_t&>().empty();
  return !value.empty();
}

// The member `name` of an object; null when `object` is not an object or has no such member.
template <class JsonType>
const JsonType* member(const JsonType& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace tavelo::json_read
