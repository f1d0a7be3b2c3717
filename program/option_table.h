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
  // Once the flag is set: what else it means, or what is wrong with it (nullptr: nothing).
  bool (*then)(Target& target, std::string& error) = nullptr;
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

// Reads argv[1..] into target: `--name=value` or `--name value` for the options of values,
// `--` ends the options, and every other word (or "-") is given to operand(target, word, error).
// False with error set at the first word that is wrong.
template <class Target, size_t F, size_t V, class Operand>
bool parseOptions(int argc, char** argv, Target& target, const FlagOption<Target> (&flags)[F],
                  const ValueOption<Target> (&values)[V], Operand operand, std::string& error) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool hasValue = false;
    if (!optionsEnd && a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      hasValue = true;
    }
    if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
      if (!operand(target, argv[i], error)) return false;
    } else if (a == "--") {
      optionsEnd = true;
    } else if (const FlagOption<Target>* flag = findOption(flags, a)) {
      if (hasValue) {
        error = a + " takes no value";
        return false;
      }
      flag->flag(target) = true;
      if (flag->then != nullptr && !flag->then(target, error)) return false;
    } else if (const ValueOption<Target>* option = findOption(values, a)) {
      if (!hasValue && i + 1 >= argc) {
        error = std::string(option->name) + " needs a value";
        return false;
      }
      if (!option->set(target, hasValue ? value : argv[++i], error)) return false;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

}  // namespace m1v
