// A command line's options as tables: each option by its name and short alias, those that take
// no value as the flag they set, those that take one as the function that reads it (or says
// what is wrong with it).
#pragma once
#include <cstddef>
#include <string>

namespace m1v {

template <class Target>
struct FlagOption {
  const char* name;
  const char* alias;  // nullptr: none
  bool& (*flag)(Target& target);
};

template <class Target>
struct ValueOption {
  const char* name;
  const char* alias;
  bool (*set)(Target& target, const std::string& value, std::string& error);
};

template <class Option, size_t N>
const Option* findOption(const Option (&options)[N], const std::string& name) {
  for (const Option& option : options)
    if (name == option.name || (option.alias != nullptr && name == option.alias)) return &option;
  return nullptr;
}

}  // namespace m1v
