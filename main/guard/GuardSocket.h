#pragma once

// What the application and its crash guard (ventrix-guard) agree on. The guard holds its end of
// a socketpair on this descriptor; the application's only message is the clean-quit byte, and
// anything else, its end closing above all, means the application is gone.
constexpr int kGuardDescriptor = 3;
constexpr char kGuardCleanQuit = 'q';
