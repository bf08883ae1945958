#pragma once

#include "services/PlatformServices.h"

#include <gtk/gtk.h>

// The move offer and its failure as modal GTK alerts titled "Ventrix".
class GtkMovePrompt : public MovePrompt {
  public:
    // The alerts are transient for the parent when there is one.
    explicit GtkMovePrompt(GtkWindow* parent = nullptr) : parent_(parent) {}

    Answer askToMove(const std::string& message, const std::string& informativeText,
                     const std::string& moveButton, const std::string& keepButton,
                     const std::string& suppressionTitle) override;
    void showFailure(const std::string& message, const std::string& informativeText) override;

  private:
    GtkWindow* parent_;
};
