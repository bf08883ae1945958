#include "PkexecCommandRunner.h"

#include "ChildProcess.h"

#include <chrono>
#include <utility>

namespace {

// Long enough for anyone to type a password; a prompt left open past it is given up.
constexpr std::chrono::minutes kPromptLimit{10};

} // namespace

PkexecCommandRunner::PkexecCommandRunner(std::string launcher) : launcher_(std::move(launcher)) {}

void PkexecCommandRunner::runAsAdministrator(const std::string& commandLine) {
    runChildProcess(launcher_, {"/bin/sh", "-c", commandLine}, {}, kPromptLimit);
}
