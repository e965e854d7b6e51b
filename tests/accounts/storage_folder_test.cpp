// What the home holds under an account name, as a newcomer's name, a rename
// and a deletion judge it.
#include "accounts/storage_folder.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/faulty_env.h"
#include "testing/temp_dir.h"

namespace rk::accounts {
namespace {

using platform::testing::FaultyEnv;

// Each case expects the entry as it is stored, whatever letter case the name uses, with a file
// found as readily as a folder. The 17-byte "fifteen-bytes-xyz" is expected to find
// "fifteen-bytes-x", whose 15 bytes it begins with. A missing name, a path through "a/.." or a
// bare ".." finds nothing and reports no error either.
TEST(HomeEntry, FindsTheNameAsStoredInAnyLetterCase) {
    platform::testing::TempDir home;
    home.make_dir("Dave");
    home.make_dir("fifteen-bytes-x");
    home.write_file("erin", "a file");
    struct Case {
        const char* name;
        const char* found;  // empty: nothing
    };
    const Case cases[] = {
        {"Dave", "Dave"},  {"dave", "Dave"},
        {"DAVE", "Dave"},  {"fifteen-bytes-xyz", "fifteen-bytes-x"},
        {"ERIN", "erin"},  {"carol", ""},
        {"a/../Dave", ""}, {"..", ""},
    };
    for (const Case& c : cases) {
        const HomeEntry found = find_home_entry(platform::Env::host(), home.path(), c.name);
        EXPECT_FALSE(found.error) << c.name;
        // A missing entry is turned into "" here, so an empty `found` in the table means that no
        // entry came back.
        EXPECT_EQ(found.entry ? found.entry->name : "", c.found) << c.name;
    }
}

// A listing that fails could hide another spelling: the name is not free.
TEST(HomeEntry, ALookThatFailsTellsNothingIsFree) {
    platform::testing::TempDir home;
    home.make_dir("Dave");
    FaultyEnv disk(platform::Env::host());
    // n picks which inspection fails. 1 fails the stat of the exact name, and 2 fails the listing
    // that follows it. failures() counts across both passes, so it reads 1 and then 2.
    for (std::uint64_t n : {1u, 2u}) {
        disk.fail_at(n, EIO, FaultyEnv::Mode::once, FaultyEnv::kInspect);
        const HomeEntry found = find_home_entry(disk, home.path(), "dave");
        EXPECT_EQ(disk.failures(), n) << "the exact name's stat, then the listing";
        // The disk's errno comes back as the error code, so a caller can tell a failed look from a
        // name that is free.
        EXPECT_EQ(found.error, std::make_error_code(std::errc::io_error)) << n;
        // Even with the error set no entry is given, so a caller that reads only `entry` would
        // take the name for free.
        EXPECT_FALSE(found.entry) << n;
    }
}

// A move plan carries from and to paths, and a taken plan carries the spelling that blocks it. A
// none plan means there is no folder under the old name to move and nothing in the way. The old
// name's own folder never blocks its own new spelling, as "BOB" to "Bob" shows. A file under the
// old name is not moved.
TEST(FolderMove, PlansTheMoveOrSaysWhatIsInTheWay) {
    platform::testing::TempDir home;
    home.make_dir("bob");
    home.make_dir("Carol");
    home.write_file("erin", "a file");
    using Plan = FolderMove::Plan;
    struct Case {
        const char* what;
        std::optional<std::string_view> old_name;
        std::string_view new_name;
        Plan plan;
        std::string moved_to;  // for move, or what is in the way for taken
    };
    const Case cases[] = {
        {"a free name", "bob", "robert", Plan::move, "robert"},
        {"its own name in another case", "BOB", "Bob", Plan::move, "Bob"},
        {"a folder in the way", "bob", "carol", Plan::taken, "Carol"},
        {"a file in the way", "bob", "Erin", Plan::taken, "erin"},
        {"no folder of the old name", "dave", "robert", Plan::none, ""},
        {"a file under the old name stays", "erin", "eric", Plan::none, ""},
        {"no old name, a free new one", std::nullopt, "robert", Plan::none, ""},
        {"no old name, one in the way", std::nullopt, "CAROL", Plan::taken, "Carol"},
    };
    for (const Case& c : cases) {
        const FolderMove move =
            plan_folder_move(platform::Env::host(), home.path(), c.old_name, c.new_name);
        EXPECT_EQ(move.plan, c.plan) << c.what;
        if (c.plan == Plan::move) {
            // Every move case starts from the folder "bob", even when the old name is spelled
            // "BOB", so `from` is the stored entry and not the name that was given.
            EXPECT_EQ(move.from, home.path("bob")) << c.what;
            EXPECT_EQ(move.to, home.path(c.moved_to)) << c.what;
        }
        if (c.plan == Plan::taken) {
            // The blocker is reported as spelled on disk: the new name "carol" is in the way of
            // "Carol".
            EXPECT_EQ(move.in_the_way, c.moved_to) << c.what;
        }
    }
}

}  // namespace
}  // namespace rk::accounts
