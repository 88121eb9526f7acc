// The command line of a bench program: its mode, then "--name value" options, and the dispatch
// of the mode to the function that runs it.
#pragma once

#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

using TOptions = std::map<std::string, std::string>;

// The "--name value" pairs after the mode.
inline TOptions Options(int argc, char** argv) {
  TOptions options;
  for (int i = 2; i + 1 < argc; i += 2) {
    options[argv[i]] = argv[i + 1];
  }
  return options;
}

inline std::string Option(const TOptions& options, const std::string& name,
                          const std::string& otherwise) {
  const auto found = options.find(name);
  return found == options.end() ? otherwise : found->second;
}

inline int Number(const TOptions& options, const std::string& name, int otherwise) {
  return std::stoi(Option(options, name, std::to_string(otherwise)));
}

using TMode = std::pair<std::string, std::function<int(const TOptions&)>>;

// Runs the mode named by the first argument: its exit code, 2 with the usage for an unknown
// mode, 1 with the error for one that throws.
inline int RunMode(const std::string& program, const std::vector<TMode>& modes, int argc,
                   char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    const TOptions options = Options(argc, argv);
    for (const auto& [name, run] : modes) {
      if (name == mode) {
        return run(options);
      }
    }
    std::string names;
    for (const auto& [name, run] : modes) {
      names += (names.empty() ? "" : "|") + name;
    }
    std::cerr << "usage: " << program << " " << names << " [options]\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << "\n";
    return 1;
  }
}
