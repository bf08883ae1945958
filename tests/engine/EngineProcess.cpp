/*
 * Runs the engine binary in a forked child and returns its output and exit status, with small
 * helpers for tests that compare them. run_engine prepares words, environment and FolderMount in
 * the parent; the child then redirects its output, enters the mounts, changes user, installs the
 * write filter and calls execve, in that order. The private mount checks try the same mounts in a
 * child that exits at once, so tests can skip where they are forbidden. MachineFileFixture hands
 * its temporary file to run_engine as the simulator.
 */
#include "EngineProcess.h"
#include "transport/AppleSmcTransport.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <regex>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Reads until end of file or an error, then closes the descriptor, so the caller gives it up. End
// of file arrives once no process holds the pipe's write end, which is why run_engine closes its
// own copies first.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Without O_CREAT the file must already exist, as those under /proc/self do. A short write counts
// as failure.
bool write_text(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

// What a child needs to see a folder in place of a system one, prepared before the fork: a child
// of a process with threads must not allocate.
struct FolderMount {
    // The tree as the applesmc driver's folder, on the platform or the ACPI path, in empty folders
    // laid over the real ones.
    static FolderMount applesmc(std::string tree, DriverPath path) {
        FolderMount mount(std::move(tree));
        // The platform parent is covered for the ACPI path too, so a real platform device cannot
        // show up beside the fake one.
        mount.cover = std::filesystem::path(kAppleSmcPlatformFolder).parent_path().string();
        if (path == DriverPath::Platform) {
            mount.target = kAppleSmcPlatformFolder;
        } else {
            mount.acpiDrivers = std::filesystem::path(kAppleSmcAcpiDriverFolder).parent_path().string();
            mount.target = std::string(kAppleSmcAcpiDriverFolder) + "/APP0001:00";
        }
        return mount;
    }
    // The tree as the whole of /sys.
    static FolderMount sys(std::string tree) {
        FolderMount mount(std::move(tree));
        mount.target = "/sys";
        return mount;
    }

    // A map line is inside id, outside id, count: euid 1000 gives "0 1000 1". The ids are taken
    // here, before unshare, because in a new user namespace geteuid() gives the overflow id until
    // a map is written.
    explicit FolderMount(std::string folder)
        : tree(std::move(folder)), uidMap("0 " + std::to_string(geteuid()) + " 1"),
          gidMap("0 " + std::to_string(getegid()) + " 1") {}

    // In the child: a mount namespace of its own (inside a user namespace that maps the caller to
    // root, for a caller that is not), where the tree sits at the target.
    bool enter() const {
        // Root can unshare its mounts directly. Another caller needs the user namespace for the
        // right to mount, and has to deny setgroups before the kernel accepts its gid_map.
        if (geteuid() == 0) {
            if (unshare(CLONE_NEWNS) != 0)
                return false;
        } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_text("/proc/self/setgroups", "deny") ||
                   !write_text("/proc/self/uid_map", uidMap) || !write_text("/proc/self/gid_map", gidMap)) {
            return false;
        }
        // On a shared mount tree, the mounts below would otherwise spread back to the namespace
        // the child came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        if (!cover.empty() && mount("tmpfs", cover.c_str(), "tmpfs", 0, "mode=0755") != 0)
            return false;
        if (!acpiDrivers.empty() && (mount("tmpfs", acpiDrivers.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
                                     mkdir(kAppleSmcAcpiDriverFolder, 0755) != 0))
            return false;
        // The covering tmpfs starts empty, so the mount point has to be made. For the /sys variant
        // cover is empty and the target already exists.
        if (!cover.empty() && mkdir(target.c_str(), 0755) != 0)
            return false;
        return mount(tree.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }

    std::string tree;
    std::string target;
    // Folders laid over with an empty tmpfs first, so nothing real shows beside the tree.
    std::string cover;
    std::string acpiDrivers;
    std::string uidMap;
    std::string gidMap;
};

// In the child: write(2) to any descriptor above standard error fails with the error from now on.
bool fail_writes_to_opened_files(int error) {
    // The descriptor is an int; on a little-endian machine its bits are the argument's first word.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    // Jumps count from the next instruction. A call other than write skips 3, to the final ALLOW.
    // For write, a descriptor of 3 or more falls through to the ERRNO return and a lower one skips
    // 1, to ALLOW. So write on descriptor 5 fails with the error, while descriptor 1 still works.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, STDERR_FILENO + 1, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process. Both settings
    // survive execve, so they hold for the engine.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Exit status for mounts that failed, kept apart from the 127 of the other set-up steps and of
// execve.
constexpr int kNoPrivateMounts = 126;

// Entering happens in a child, so the test process keeps its own namespaces; _exit skips the exit
// handlers copied from the parent.
bool child_can_enter(const FolderMount& probe) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(probe.enter() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool private_mounts_work(DriverPath path) {
    const std::string folder = std::filesystem::temp_directory_path().string();
    // Static, so each path is probed once per test process, on the first call. The temporary
    // folder merely serves as something to mount.
    static const bool platform = child_can_enter(FolderMount::applesmc(folder, DriverPath::Platform));
    static const bool acpi = child_can_enter(FolderMount::applesmc(folder, DriverPath::Acpi));
    return path == DriverPath::Platform ? platform : acpi;
}

bool private_sys_works() {
    static const bool work =
        child_can_enter(FolderMount::sys(std::filesystem::temp_directory_path().string()));
    return work;
}

EngineRun run_engine(const std::vector<std::string>& arguments, const EngineOptions& options) {
    // An inherited FANWARDEN_SIMULATOR is dropped, so the run sees the one from the options or
    // none. The 20 characters compared include the equals sign.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "FANWARDEN_SIMULATOR=", 20) != 0)
            environment.emplace_back(*entry);
    if (options.simulator)
        environment.push_back("FANWARDEN_SIMULATOR=" + *options.simulator);

    // argv and envp point into these strings, so words and environment must not change once the
    // pointers are taken.
    std::vector<std::string> words{options.binary};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // When both trees are set, applesmcTree wins and sysTree is ignored.
    std::optional<FolderMount> folderMount;
    if (options.applesmcTree)
        folderMount = FolderMount::applesmc(*options.applesmcTree, options.driverPath);
    else if (options.sysTree)
        folderMount = FolderMount::sys(*options.sysTree);

    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (folderMount && !folderMount->enter())
            _exit(kNoPrivateMounts);
        // This follows the mounts, which may need root. Groups go before the user, since after
        // setuid the process may no longer change them.
        if (options.asUser) {
            gid_t group = *options.asUser;
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.asUser) != 0)
                _exit(127);
        }
        // Installed last, because enter() itself writes to descriptors above standard error.
        if (options.driverWriteError && !fail_writes_to_opened_files(*options.driverWriteError))
            _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    EngineRun run;
    run.out = drain(out[0]);
    run.err = drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A run ended by a signal has no exit status and gives -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string kUsageText =
    "Ventrix - Native AppleSMC Thermal & Fan Engine by Halvane\n"
    "Usage:\n"
    "  " FANWARDEN_PATH " --json                         Read all fans and temperature sensors\n"
    "  " FANWARDEN_PATH " --set-constant <fan> <rpm>     Set fan to constant RPM\n"
    "  " FANWARDEN_PATH " --set-auto <fan>               Restore fan to Automatic mode\n"
    "  " FANWARDEN_PATH " --set-all-auto                 Restore all detected fans to Automatic mode\n"
    "  " FANWARDEN_PATH
    " --describe                     Show the driver, its files and the writes it permits\n";

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces each euid member, so "euid": 0 from a run inside a user namespace becomes "euid": 1000
// for a test run by user 1000.
std::string with_own_euid(std::string report) {
    static const std::regex euid("\"euid\": -?[0-9]+");
    return std::regex_replace(report, euid, "\"euid\": " + std::to_string(geteuid()));
}

MachineFileFixture::MachineFileFixture(const std::string& contents) {
    std::string pattern =
        (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/fanwarden-XXXXXX");
    // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    path_ = folder_ + "/machine.smc";
    std::ofstream(path_, std::ios::binary) << contents;
}

MachineFileFixture::~MachineFileFixture() {
    // With an error_code remove_all reports failure without throwing filesystem errors out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string MachineFileFixture::contents() const {
    return read_file(path_);
}

EngineRun MachineFileFixture::run(const std::vector<std::string>& arguments) const {
    return run_engine(arguments, EngineOptions{path_, std::nullopt});
}
