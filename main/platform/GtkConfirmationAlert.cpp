/*
 * Asks through ModalAlert with the accepting button first, so index 0 alone is a yes: declining
 * (1) and closing the dialog (-1) both give false.
 */
#include "GtkConfirmationAlert.h"

#include "ModalAlert.h"

bool GtkConfirmationAlert::confirm(const std::string& message, const std::string& informativeText,
                                   const std::string& acceptTitle, const std::string& declineTitle) {
    return ModalAlert::run(GTK_MESSAGE_INFO, message, informativeText, {acceptTitle, declineTitle}) == 0;
}
