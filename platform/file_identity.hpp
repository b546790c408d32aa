// SPDX-License-Identifier: GPL-3.0-or-later
// Which file a name stands for, as the file system sees it, so that two
// spellings of one file ("./a", "../here/a", a symbolic or a hard link) are
// known as one; and the names one run of a program reads and writes, checked
// for two of them that are one file.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace platform {

// A file as the system tells it apart from every other: device and inode on
// Linux, the volume's serial number and the file ID on Windows.
struct FileKey {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

// What a name stands for. Each part is there only when it could be examined.
struct NameIdentity {
    std::string text;             // the name as given, without "." components and repeated slashes
    std::optional<FileKey> file;  // the file it names, whatever links lead there
    // Its place: the folder it is in and its last component, as the system
    // compares names (byte for byte on Linux, letters of either case alike on
    // Windows). A name that does not exist yet has a place all the same.
    std::optional<FileKey> folder;
    std::string last;
};

// Looks the name up without opening it for reading or writing. A name that
// cannot be examined (a folder that does not exist or cannot be searched, a
// loop of links, a device on Windows) has only its text.
NameIdentity identify_name(const std::string& path);

// Two names of one file: the same file, the same place, or the same text.
// A name that cannot be examined is one file only with its own spelling.
bool same_file(const NameIdentity& a, const NameIdentity& b);

// The folder a name is in, as a name to look up ("." for a bare name), and
// its last component as written.
struct NameParts {
    std::string folder;
    std::string last;
};
NameParts split_name(const std::string& path);

// The name of an entry of the folder, as a path.
std::string join_name(const std::string& folder, const std::string& last);

// A last component as the system compares it: itself on Linux; on Windows
// its letters in upper case, without the dots and spaces it ends in.
std::string folded_name(std::string_view last);

// The names of the folder's entries (without "." and "..").
base::Result<std::vector<std::string>> folder_entries(const std::string& folder);

// For each name, the position of the first of the names that is one file
// with it (its own when none is before it): a file named twice, under any
// spelling, makes the same outputs twice.
std::vector<std::size_t> first_of_same_file(const std::vector<std::string>& names);

// The names one run reads and writes, as they are added: each addition
// returns nothing, or the one line that says which two of them are one file
// ("WHAT would overwrite WHAT"). Names read may be one file; a name written
// may be no name read and no other name written, except those of its group:
// outputs of which only one is ever written (the one output of a picture and
// the frames of the same picture) are not compared with each other. An empty
// name stands for no file.
class RunFiles {
  public:
    using Clash = std::optional<std::string>;

    Clash reads(const std::string& path, const std::string& what);
    Clash writes(const std::string& path, const std::string& what, std::size_t group);
    // Every name made of head, a number written with any count of digits, and
    // tail (the frames of an animation: "a.gif." + "07" + ".kpal"), whether
    // it exists or not: the names the folder holds are looked up, so that a
    // link to one of them is found too. The head must not end in a digit nor
    // the tail start with one.
    Clash writes_numbered(const std::string& head, const std::string& tail, const std::string& what,
                          std::size_t group);

  private:
    struct Owner {
        bool written = false;
        std::size_t group = 0;
        std::string what;
    };
    using Place = std::pair<FileKey, std::string>;
    // A folder's entries by each family they could belong to.
    using Listing = std::multimap<std::string, std::string>;

    Clash add(const std::string& path, const Owner& owner);
    const Listing& listing(const std::string& folder, const FileKey& key);

    std::map<FileKey, Owner> files_;
    std::map<Place, Owner> places_;
    std::map<std::string, Owner> texts_;
    // The numbered families, by their place (the folder, and head's last
    // component and tail) and by their text (head and tail).
    std::map<Place, Owner> family_places_;
    std::map<std::string, Owner> family_texts_;
    // Every name added, under each family it could belong to.
    std::multimap<Place, Owner> member_places_;
    std::multimap<std::string, Owner> member_texts_;
    std::map<FileKey, Listing> listings_;  // each folder's, once
};

}  // namespace platform
