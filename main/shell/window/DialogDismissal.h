#pragma once

// Answers every open dialog of the process as if the user had closed it (a cancel), and keeps
// doing so for any opened later, so no dialog's own main loop can hold the process up.
void closeDialogsUntilExit();
// Once, for the dialogs open now.
void closeOpenDialogs();
