/*
 * Runs an alert through ModalAlert and turns its -1 for no choice into kDismissed.
 */
#include "GtkAlertPresenter.h"

#include "ModalAlert.h"

int GtkAlertPresenter::runAlert(const AlertContent& alert) {
    const int choice = ModalAlert::run(GTK_MESSAGE_INFO, alert.message, alert.informativeText, alert.buttons);
    return choice >= 0 ? choice : kDismissed;
}
