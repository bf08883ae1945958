#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// A sysfs folder holding hwmon devices laid out as the kernel lays them out: the device's own
// folder under devices/, its hwmon/hwmonN inside, a `device` link back up to it, and
// class/hwmon/hwmonN linking into devices/.
class FakeHwmonTree {
  public:
    struct Channel {
        int number = 1;
        std::string input; // what tempN_input reads; written as given, so "" reads as nothing
        std::string label; // no tempN_label when empty
    };
    struct Device {
        std::string driver;                            // its `name`
        std::string path;                              // under devices/; empty for a virtual device
        std::map<std::string, std::string> attributes; // the device's own files ("serial", "model")
        std::vector<Channel> channels;
        std::map<std::string, std::string> hwmonFiles; // others beside the channels ("power1_input")
    };

    explicit FakeHwmonTree(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ / "class" / "hwmon");
    }

    // Adds the device as hwmon<number>; returns its hwmon folder.
    std::filesystem::path add(int number, const Device& device) {
        namespace fs = std::filesystem;
        const std::string name = "hwmon" + std::to_string(number);
        const fs::path devicePath = device.path.empty() ? fs::path("virtual") : fs::path(device.path);
        const fs::path hwmon = root_ / "devices" / devicePath / "hwmon" / name;
        fs::create_directories(hwmon);
        if (!device.path.empty()) {
            fs::create_directory_symlink(fs::path("../../..") / devicePath.filename(), hwmon / "device");
            for (const auto& [file, text] : device.attributes)
                write(root_ / "devices" / devicePath / file, text + "\n");
        }
        write(hwmon / "name", device.driver + "\n");
        for (const Channel& channel : device.channels) {
            const std::string stem = "temp" + std::to_string(channel.number);
            write(hwmon / (stem + "_input"), channel.input);
            if (!channel.label.empty())
                write(hwmon / (stem + "_label"), channel.label + "\n");
        }
        for (const auto& [file, text] : device.hwmonFiles)
            write(hwmon / file, text);
        fs::create_directory_symlink(fs::path("../../devices") / devicePath / "hwmon" / name,
                                     root_ / "class" / "hwmon" / name);
        return hwmon;
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

  private:
    std::filesystem::path root_;
};
