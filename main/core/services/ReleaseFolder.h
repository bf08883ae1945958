#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A folder unpacked from a Ventrix release. The release lists its own files in a mark file, so
// a move copies and deletes exactly those and never another file that shares the folder (an
// install prefix such as ~/.local holds everyone's files). Standard library and POSIX only: the
// move helper runs it as root.
class ReleaseFolder {
  public:
    // Every file and link of the release, relative to its folder, one a line; the mark itself
    // is not listed.
    static constexpr const char* markPath = "share/ventrix/release-files";

    // The listed files when the folder holds a release: the mark is a plain file, every entry a
    // plain relative path (no "." or ".." parts) to a file or link inside the folder reached
    // through no link, and bin/ventrix and bin/fanwarden among them. Otherwise nothing.
    static std::optional<std::vector<std::string>> listedFiles(const std::string& folder);

    struct MoveResult {
        bool moved = false;
        std::string error;
        // The folders are unfit for a move (no release, foreign files, one inside the other):
        // no rights change that. Otherwise the administrator may succeed where the user failed.
        bool refused = false;
    };
    // Copies the release to `target` (which must be absent or hold a release and nothing else)
    // through a staging folder beside it, so a failure midway (a full disk, say) leaves the
    // target as it was and no partial copy; then swaps it in, and deletes the replaced release's
    // files and the source's listed files. Folders are removed only once empty. The source is
    // opened once and used through that descriptor only, so swapping its path midway changes
    // nothing; copied files are writable by their owner alone and carry no set-ID bits.
    // Only `owner`'s release moves: the folder, reached from / through no link, and every file and
    // link copied from it belong to `owner`. Run as root for a user, the move would otherwise make
    // a file of someone else's (root's own included) a program of root's.
    static MoveResult move(const std::string& source, const std::string& target, uid_t owner);

    // Deletes the listed files and the mark, then each folder that held them once it is empty,
    // up to and including `folder`. Anything else stays.
    static void removeListed(const std::string& folder, const std::vector<std::string>& files);
};
