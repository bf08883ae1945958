#pragma once

#include "services/UrlOpener.h"

// The desktop's default handler for an address; failures are not reported.
class DefaultBrowser : public UrlOpener {
  public:
    void openUrl(const std::string& address) override;
};
