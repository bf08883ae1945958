#pragma once

#include <string>

// Hands an address to the desktop's default handler (the browser for web addresses).
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual void openUrl(const std::string& address) = 0;
};
