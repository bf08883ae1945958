#pragma once

#include "services/AlertPresenter.h"

// Alerts as modal GTK message dialogs titled "Ventrix", over the application's window when
// one is open.
class GtkAlertPresenter : public AlertPresenter {
  public:
    int runAlert(const AlertContent& alert) override;
};
