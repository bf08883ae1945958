#pragma once

#include "services/UrlOpener.h"

#include <string>

// Addresses that come from outside (a version feed, a page) and may be shown in the browser.

// True only for an absolute http or https address with a host: never a local file, a script
// or another program's scheme.
bool isWebAddress(const std::string& address);

// The host name of an absolute address, or "" when it has none.
std::string hostOfAddress(const std::string& address);

// Opens the address when it is a web address; anything else is dropped. True when opened.
bool openIfWebAddress(UrlOpener& browser, const std::string& address);
