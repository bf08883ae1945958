#pragma once

#include "TempFolder.h"
#include "VentrixProcess.h"

#include <memory>
#include <string>
#include <vector>

// A private installation of the desktop application for one test, laid out as installed:
// bin/ventrix (the built program), libexec/ventrix/ventrix-guard (its crash guard), bin/fanwarden (the built engine behind a script that logs
// each command line first), share/ventrix/index.html (a given page, with the style sheets and scripts beside it); and a home with empty
// XDG folders and its own simulated Mac. The display and session bus are the caller's.
class DesktopSandbox {
  public:
    static std::string fixturePage();
    static std::string shippedPage();

    explicit DesktopSandbox(const std::string& page = fixturePage());

    // The fixture page runs this script once loaded.
    void writePageCase(const std::string& script) const;
    // The settings object given, with the move offer declined for good unless it says otherwise.
    void saveSettings(const std::string& json) const;
    void savePresets(const std::string& json) const;

    std::string configFolder() const { return home_.file("config") + "/Ventrix"; }
    std::string machinePath() const { return home_.file("machine.smc"); }
    std::string pagePath() const { return home_.file("share/ventrix/index.html"); }
    // A file beside the page, as the page's folder holds it.
    void writePageFile(const std::string& name, const std::string& text) const;
    // The desktop's default web browser, as the application opens it: it only notes each address.
    std::vector<std::string> browserOpened() const;
    // Every engine command line so far, one per run ("--json", "--set-all-auto", ...).
    std::vector<std::string> engineCommands() const;

    VentrixProcess::Environment environment() const;
    // `environment` is set on top of the sandbox's own.
    std::unique_ptr<VentrixProcess> launch(const std::vector<std::string>& arguments = {},
                                           const VentrixProcess::Environment& environment = {}) const;

  private:
    TempFolder home_;
};
