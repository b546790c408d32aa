// SPDX-License-Identifier: GPL-3.0-or-later
// Names compared by the files they stand for: spellings of one file, names
// not there yet, names that cannot be looked up; and the names of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_identity.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::identify_name;
using platform::RunFiles;
using platform::same_file;
using testing_support::TempDir;
using testing_support::write_bytes;

// Lays out small temporary folders and checks which names the platform code takes for one file.
// identify_name turns a path into an identity, same_file compares two of them, and
// first_of_same_file does the same work over a whole list. RunFiles takes the names of a run one
// call at a time and gives back either nothing or a message naming the two labels that clash. It
// remembers earlier calls, so their order matters and each scenario starts with a fresh object.
const std::vector<std::uint8_t> k_bytes = {1, 2, 3};

// One row of the table: both names are joined to the folder as plain text, and the expected answer
// must hold in either order.
struct Pair {
    const char* name;
    const char* a;  // under the folder
    const char* b;
    bool same;
};

TEST(FileIdentity, SpellingsOfOneFileAreOneAndOthersAreNot) {
    TempDir dir;
    write_bytes(dir.file("a"), k_bytes);
    // Holds the same bytes as "a", so a comparison by content would wrongly join the two; the row
    // of "b" against "hard" relies on this.
    write_bytes(dir.file("b"), k_bytes);
    fs::create_directory(dir.file("sub"));
    // A second directory entry for the file of "a". The two paths share no spelling, so only a
    // lookup of the file itself can match them.
    fs::create_hard_link(dir.file("a"), dir.file("hard"));
#ifndef _WIN32
    fs::create_symlink("a", dir.file("link"));
    // Lets a name that does not exist yet be reached by two folders: "sub_link/new" equals
    // "sub/new" only if the folder part is resolved.
    fs::create_directory_symlink("sub", dir.file("sub_link"));
    fs::create_symlink("loop", dir.file("loop"));  // cannot be followed
#endif
    // Where the folder is missing, "." can be dropped but ".." cannot be folded away: "none/x"
    // equals "none/./x", yet "other/../none/x" stays another file, since "other" is not there to
    // be looked up and could have been a link.
    const Pair pairs[] = {
        {"itself", "a", "a", true},
        {"dot", "a", "./a", true},
        {"dotdot", "a", "sub/../a", true},
        {"hard_link", "hard", "a", true},
        {"another_file", "a", "b", false},
        {"same_content_is_not_enough", "b", "hard", false},
        {"not_there_yet_by_dot", "new", "./new", true},
        {"not_there_yet_through_dotdot", "sub/new", "sub/../sub/new", true},
        {"not_there_yet_other_names", "new", "newer", false},
        {"not_there_yet_other_folders", "new", "sub/new", false},
        {"missing_folder_same_spelling", "none/x", "none/x", true},
        {"missing_folder_spelt_with_dot", "none/x", "none/./x", true},
        {"missing_folder_other_spelling", "none/x", "other/../none/x", false},
#ifndef _WIN32
        {"symbolic_link", "link", "a", true},
        {"linked_folder", "sub_link/new", "sub/new", true},
        {"link_loop_by_its_place", "loop", "./loop", true},
        {"link_loop_is_not_its_target", "loop", "a", false},
        {"letters_of_either_case", "new", "NEW", false},
#else
        {"letters_of_either_case", "new", "NEW", true},
        {"trailing_dots_and_spaces", "new.kpal", "new.kpal. .", true},
        {"letters_of_either_case_there", "A", "a", true},
#endif
    };
    // Joined as a string, so that "./" and "sub/../" reach identify_name exactly as the table
    // spells them.
    const std::string root = dir.path().string() + "/";
    for (const Pair& p : pairs) {
        const auto a = identify_name(root + p.a);
        const auto b = identify_name(root + p.b);
        EXPECT_EQ(same_file(a, b), p.same) << p.name;
        EXPECT_EQ(same_file(b, a), p.same) << p.name;
    }
    // A name in a folder whose name is too long to look up is one file with
    // its own spelling only: the same without "." components and repeated
    // slashes, another through "..".
    const std::string too_long = root + std::string(70000, 'x') + "/f";
    // The substr drops the root and keeps the long folder and "/f"; as the root already ends in a
    // slash, the result has both a "." component and repeated slashes.
    const std::string same_spelling = root + ".//" + too_long.substr(root.size());
    const std::string other_spelling = root + "y/../" + too_long.substr(root.size());
    EXPECT_TRUE(same_file(identify_name(too_long), identify_name(too_long)));
    EXPECT_TRUE(same_file(identify_name(too_long), identify_name(same_spelling)));
    EXPECT_FALSE(same_file(identify_name(too_long), identify_name(other_spelling)));
}

TEST(FileIdentity, NamesOfOneFileGoBackToTheFirst) {
    TempDir dir;
    write_bytes(dir.file("a"), k_bytes);
    write_bytes(dir.file("b"), k_bytes);
    fs::create_hard_link(dir.file("a"), dir.file("hard"));
    const std::string d = dir.path().string() + "/";
    const std::vector<std::string> names = {d + "a",   d + "./a",      d + "b",        d + "hard",
                                            d + "new", d + "./new",    d + "none/x",   d + "none/x",
                                            "",        d + "none/./x", d + "none/../x"};
    // Each entry is the index of the earliest name for the same file, or its own index if none
    // came before: "hard" at 3 goes back to 0, "none/./x" at 9 to 6, and "none/../x" at 10 stays
    // 10.
    EXPECT_EQ(platform::first_of_same_file(names),
              (std::vector<std::size_t>{0, 0, 2, 0, 4, 4, 6, 6, 8, 6, 10}));
}

TEST(FileIdentity, FolderEntriesAreListedWithoutDots) {
    TempDir dir;
    write_bytes(dir.file("one"), k_bytes);
    fs::create_directory(dir.file("two"));
    auto names = platform::folder_entries(dir.path().string());
    ASSERT_TRUE(names);
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.value().begin(), names.value().end());
    EXPECT_EQ(names.value(), (std::vector<std::string>{"one", "two"}));
    // A folder that does not exist is an error, not an empty list.
    EXPECT_FALSE(platform::folder_entries(dir.file("none")));
}

// The names of one run: reads may share a file, writes may not, but for
// those of one group; numbered families meet every member however spelt.
TEST(RunFiles, TwoNamesOfOneFileClashUnlessBothAreReadOrOfOneGroup) {
    TempDir dir;
    write_bytes(dir.file("in"), k_bytes);
    write_bytes(dir.file("f.7.kpal"), k_bytes);  // a member there already
    // Its spelling has nothing of the family "f." plus digits plus ".kpal"; it can only be
    // recognised through the existing f.7.kpal.
    fs::create_hard_link(dir.file("f.7.kpal"), dir.file("seven"));
    fs::create_directory(dir.file("sub"));
    const std::string d = dir.path().string() + "/";
    {
        RunFiles run;
        EXPECT_FALSE(run.reads(d + "in", "R1"));
        EXPECT_FALSE(run.reads(d + "./in", "R2"));
        // Both reads hold this file; the message names the first label, R1.
        EXPECT_EQ(run.writes(d + "sub/../in", "W", 1), "W would overwrite R1");
    }
    {
        RunFiles run;
        EXPECT_FALSE(run.writes(d + "out", "W1", 1));
        EXPECT_FALSE(run.writes(d + "./out", "W1 again", 1));  // one group: one is written
        EXPECT_EQ(run.writes(d + "sub/../out", "W2", 2), "W2 would overwrite W1");
    }
    struct Member {
        const char* name;
        const char* path;
        bool member;
    };
    // A member has one or more digits, and nothing else, between head and tail: leading zeros
    // count, as in f.000123.kpal, while f..kpal and f.1a.kpal fall outside.
    const Member members[] = {
        {"one_digit", "f.0.kpal", true},
        {"many_digits", "./f.000123.kpal", true},
        {"by_dotdot", "sub/../f.5.kpal", true},
        {"there_by_hard_link", "seven", true},
        {"no_digits", "f..kpal", false},
        {"the_plain_output", "f.kpal", false},
        {"letters_among_digits", "f.1a.kpal", false},
        {"other_tail", "f.1.kpal.png", false},
        {"other_head", "g.1.kpal", false},
        {"other_folder", "sub/f.1.kpal", false},
    };
    for (const Member& m : members) {
        // The member named before the family and after it.
        for (const bool first : {true, false}) {
            // A new object for each order, since a name kept from the previous round would clash
            // by itself.
            RunFiles run;
            RunFiles::Clash clash;
            if (first) {
                EXPECT_FALSE(run.reads(d + m.path, "R"));
                clash = run.writes_numbered(d + "f.", ".kpal", "F", 1);
            } else {
                EXPECT_FALSE(run.writes_numbered(d + "f.", ".kpal", "F", 1));
                // Here the read comes last, yet the message must still name the writer first, as
                // it does in the other order.
                clash = run.reads(d + m.path, "R");
            }
            EXPECT_EQ(clash.has_value(), m.member) << m.name << (first ? " first" : " after");
            if (clash) {
                EXPECT_EQ(*clash, "F would overwrite R") << m.name;
            }
        }
    }
    // Two families of one head, however spelt; and one family's own member.
    RunFiles run;
    EXPECT_FALSE(run.writes_numbered(d + "f.", ".kpal", "F1", 1));
    // No clash on two counts: "f.kpal" has no digits between head and tail, and it shares group 1
    // with the family.
    EXPECT_FALSE(run.writes(d + "f.kpal", "its one output", 1));
    // The head is matched by the folder it resolves to, not by its text, and group 2 gets no
    // exemption from group 1.
    EXPECT_EQ(run.writes_numbered(d + "sub/../f.", ".kpal", "F2", 2), "F2 would overwrite F1");
}

}  // namespace
