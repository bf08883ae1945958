#pragma once

#include "SMC.h"

#include <string>

// The "--json" report of every fan and catalogued temperature sensor.
std::string build_report(SMCStatus openStatus, SMCConnection conn, const std::string& hwModel);
