#pragma once

#include "services/PlatformServices.h"

// The two-button question as an informational GTK alert.
class GtkConfirmationAlert : public ConfirmationAlert {
  public:
    bool confirm(const std::string& message, const std::string& informativeText,
                 const std::string& acceptTitle, const std::string& declineTitle) override;
};
