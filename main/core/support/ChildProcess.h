#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs a program directly (no shell) and returns everything it wrote to standard output.
// Standard error goes to /dev/null, standard input is inherited, no other descriptor is, and
// the environment is the process's own with `environment` set on top. The program starts with
// default signal handling, nothing blocked, in a process group of its own. Nothing comes back
// when it cannot be started, or when it has not closed its output and exited within `limit`:
// it is then killed where that is allowed, and reaped by a later call once it has ended.
// Output beyond 1 MiB may hold the program until `limit`: the pipe holds that much, so a
// run can wait for the exit alone.
std::optional<std::string> runChildProcess(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& environment,
                                           std::chrono::milliseconds limit);

// The process's own environment with `overrides` set on top, as "NAME=value" entries.
std::vector<std::string> environmentFor(const std::map<std::string, std::string>& overrides);
// The null-terminated pointer list an exec call takes; valid while `texts` is.
std::vector<char*> pointersTo(std::vector<std::string>& texts);
