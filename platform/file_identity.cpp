// SPDX-License-Identifier: GPL-3.0-or-later
// The names of a run, compared by what they stand for. The system's own
// parts (looking a name up, listing a folder) are in posix/ and win32/.
#include "platform/file_identity.hpp"

#include <algorithm>

namespace platform {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A family's key: the parts before and after its number.
std::string family_key(std::string_view head, std::string_view tail) {
    std::string key(head);
    key += '\0';  // in no name
    key += tail;
    return key;
}

// Calls each(head, tail) for every way of reading the name as a head, a
// number (a whole run of digits) and a tail.
template <class Each>
void each_numbered_form(std::string_view name, const Each& each) {
    std::size_t i = 0;
    while (i < name.size()) {
        if (!is_digit(name[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && is_digit(name[end])) ++end;
        each(name.substr(0, i), name.substr(end));
        i = end;
    }
}

}  // namespace

bool same_file(const NameIdentity& a, const NameIdentity& b) {
    if (a.file && b.file && *a.file == *b.file) return true;
    if (a.folder && b.folder && *a.folder == *b.folder && a.last == b.last) return true;
    return a.text == b.text;
}

namespace {

// Whether two names of one file, added for these owners, are a clash.
template <class O>
bool clashes(const O& a, const O& b) {
    if (!a.written && !b.written) return false;
    return !(a.written && b.written && a.group == b.group);
}

template <class O>
std::string clash_text(const O& earlier, const O& later) {
    const O& writer = later.written ? later : earlier;
    const O& other = later.written ? earlier : later;
    return writer.what + " would overwrite " + other.what;
}

// The clash of owner with the one that holds key in the map, if any; a key
// not held yet is taken for owner when `take`.
template <class Map, class Key, class O>
std::optional<std::string> meet(Map& map, const Key& key, const O& owner, bool take) {
    const auto found = map.find(key);
    if (found == map.end()) {
        if (take) map.emplace(key, owner);
        return std::nullopt;
    }
    if (clashes(found->second, owner)) return clash_text(found->second, owner);
    return std::nullopt;
}

// The same against every holder of key in a multimap.
template <class Map, class Key, class O>
std::optional<std::string> meet_all(const Map& map, const Key& key, const O& owner) {
    const auto [from, to] = map.equal_range(key);
    for (auto it = from; it != to; ++it) {
        if (clashes(it->second, owner)) return clash_text(it->second, owner);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::size_t> first_of_same_file(const std::vector<std::string>& names) {
    std::map<FileKey, std::size_t> files;
    std::map<std::pair<FileKey, std::string>, std::size_t> places;
    std::map<std::string, std::size_t> texts;
    std::vector<std::size_t> first(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const NameIdentity id = identify_name(names[i]);
        // By the file where it can be looked up, else by its place, else by its text.
        if (id.file) {
            first[i] = files.emplace(*id.file, i).first->second;
        } else if (id.folder) {
            first[i] = places.emplace(std::pair{*id.folder, id.last}, i).first->second;
        } else {
            first[i] = texts.emplace(id.text, i).first->second;
        }
    }
    return first;
}

RunFiles::Clash RunFiles::reads(const std::string& path, const std::string& what) {
    return add(path, Owner{false, 0, what});
}

RunFiles::Clash RunFiles::writes(const std::string& path, const std::string& what,
                                 std::size_t group) {
    return add(path, Owner{true, group, what});
}

RunFiles::Clash RunFiles::add(const std::string& path, const Owner& owner) {
    if (path.empty()) return std::nullopt;
    const NameIdentity id = identify_name(path);
    if (id.file) {
        if (auto c = meet(files_, *id.file, owner, true)) return c;
    }
    if (id.folder) {
        if (auto c = meet(places_, Place{*id.folder, id.last}, owner, true)) return c;
    }
    if (auto c = meet(texts_, id.text, owner, true)) return c;
    // As one of a numbered family, added before or after it.
    Clash clash;
    if (id.folder) {
        each_numbered_form(id.last, [&](std::string_view head, std::string_view tail) {
            const Place place{*id.folder, family_key(head, tail)};
            if (!clash) clash = meet(family_places_, place, owner, false);
            member_places_.emplace(place, owner);
        });
    }
    each_numbered_form(id.text, [&](std::string_view head, std::string_view tail) {
        const std::string key = family_key(head, tail);
        if (!clash) clash = meet(family_texts_, key, owner, false);
        member_texts_.emplace(key, owner);
    });
    return clash;
}

const RunFiles::Listing& RunFiles::listing(const std::string& folder, const FileKey& key) {
    const auto found = listings_.find(key);
    if (found != listings_.end()) return found->second;
    // A folder that cannot be listed leaves the names spelt into it to
    // compare, and the links to its files unseen.
    Listing names;
    if (auto entries = folder_entries(folder)) {
        for (const std::string& name : entries.value()) {
            each_numbered_form(folded_name(name),
                               [&](std::string_view head, std::string_view tail) {
                                   names.emplace(family_key(head, tail), name);
                               });
        }
    }
    return listings_.emplace(key, std::move(names)).first->second;
}

RunFiles::Clash RunFiles::writes_numbered(const std::string& head, const std::string& tail,
                                          const std::string& what, std::size_t group) {
    const Owner owner{true, group, what};
    const std::string text_key = family_key(head, tail);
    if (auto c = meet(family_texts_, text_key, owner, true)) return c;
    if (auto c = meet_all(member_texts_, text_key, owner)) return c;
    const NameParts parts = split_name(head);
    const std::optional<FileKey> folder = identify_name(parts.folder).file;
    if (!folder) return std::nullopt;
    // Folded as the names of the family are: whole (Windows drops the dots
    // a name ends in, not those before its number).
    std::string folded_head = folded_name(parts.last + "0");
    folded_head.pop_back();
    const std::string sample = folded_name(parts.last + "0" + tail);
    if (sample.compare(0, folded_head.size() + 1, folded_head + "0") != 0) return std::nullopt;
    const Place place{*folder, family_key(folded_head, sample.substr(folded_head.size() + 1))};
    if (auto c = meet(family_places_, place, owner, true)) return c;
    if (auto c = meet_all(member_places_, place, owner)) return c;
    // The members that exist now, by their files: a link elsewhere to one of
    // them is that file too.
    const auto [from, to] = listing(parts.folder, *folder).equal_range(place.second);
    for (auto entry = from; entry != to; ++entry) {
        const NameIdentity member = identify_name(join_name(parts.folder, entry->second));
        if (!member.file) continue;
        if (auto c = meet(files_, *member.file, owner, true)) return c;
    }
    return std::nullopt;
}

}  // namespace platform
