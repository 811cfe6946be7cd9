/*
 * Looks variables up by name; nullopt tells an unset variable from an empty one.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace joinbul3::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> Get(std::string_view name) const = 0;
};

}  // namespace joinbul3::platform
