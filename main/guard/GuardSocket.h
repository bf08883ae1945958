#pragma once

// What the application and its crash guard (ventrix-guard) agree on. The guard holds its end of
// a socketpair on this descriptor and never writes to it. The application beats after each poll,
// saying whether a fan it forced may still be forced, and says the clean-quit byte as it goes;
// anything else, its end closing above all, means the application is gone.
constexpr int kGuardDescriptor = 3;
constexpr char kGuardCleanQuit = 'q';
constexpr char kGuardBeatFansForced = 'f';
constexpr char kGuardBeatNothingForced = 'n';
