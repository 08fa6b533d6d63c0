// hostcu's front end: Clang parses a CUDA source as nvcc's two passes see it and reports, for
// the source and each header of the user's it includes, where the constructs that hostcu
// rewrites are.
#pragma once

#include <string>
#include <vector>

#include "prepare.hpp"

namespace hostcu {

struct parse_options {
  std::string file;                        // the .cu source
  std::vector<std::string> compiler_args;  // -I, -D, -isystem, -std ... as the host compiler gets them
  // Folders whose headers are the runtime's and the library's own: written for the host
  // compiler as they are, never prepared.
  std::vector<std::string> own_header_dirs;
  // Print, for every kernel of the user's, what hostcu compiles it into (see regions.hpp).
  bool explain = false;
};

struct parse_result {
  facts found;
  std::map<std::string, std::string> texts;  // every user file read, by absolute path
  std::vector<std::string> dependencies;     // every file read but the system's
};

// Parses the source for one pass. Clang's errors are printed on standard error as the compiler
// prints them (the user's file and line); false when there was any, or when a construct cannot be
// prepared (a launch spelled inside a macro).
bool parse(const parse_options& options, pass which, parse_result* result);

}  // namespace hostcu
