/*
 * Checks when a leftover scan folder is swept: scan_folder_is_stale combines the folder's owner
 * record, whether its lock is free and a lookup of running processes' start values. It also checks
 * that an owner record reads back from its text form, that incomplete or malformed text gives
 * none, and that process_start gives nothing for a process that has ended, whether reaped or not.
 */
#include "scan/scan_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace tv::testing {
namespace {

// The owner's process id and start value together identify it: the lookup must return exactly this
// start for the owner to count as running.
constexpr pid_t OWNER_PID = 4242;
constexpr std::uint64_t OWNER_START = 1000;

// Same machine, boot and namespace as owner(), but a different process id, so a record from
// owner() never names this program itself.
ScanFolderOwner here() {
    return {"machine-a", "boot-2", "pid:[4026531836]", 77, 500};
}

ScanFolderOwner owner() {
    return {"machine-a", "boot-2", "pid:[4026531836]", OWNER_PID, OWNER_START};
}

// Whether the sweep removes a folder with this record, its lock as given, while the process ids
// in running have those starts.
bool stale(const std::optional<ScanFolderOwner>& record, bool lock_free,
           const std::map<pid_t, std::uint64_t>& running, const ScanFolderOwner& self = here()) {
    // The lambda turns the map into the start lookup that scan_folder_is_stale takes; an id not in
    // the map yields nullopt, meaning no such process.
    return scan_folder_is_stale(record, self, lock_free,
                                [&](pid_t pid) -> std::optional<std::uint64_t> {
                                    const auto it = running.find(pid);
                                    if (it == running.end()) {
                                        return std::nullopt;
                                    }
                                    return it->second;
                                });
}

TEST(StaleScanFolder, OnlyFoldersOfJobsThatCanRunNowhereAreRemoved) {
    const std::map<pid_t, std::uint64_t> owner_runs = {{OWNER_PID, OWNER_START}};
    // Same id with a later start: the id now belongs to another process, so the owner counts as
    // gone.
    const std::map<pid_t, std::uint64_t> id_used_again = {{OWNER_PID, OWNER_START + 1}};
    const std::map<pid_t, std::uint64_t> nothing_runs;
    ScanFolderOwner earlier_boot = owner();
    earlier_boot.boot = "boot-1";
    ScanFolderOwner other_machine = owner();
    other_machine.machine = "machine-b";
    ScanFolderOwner other_machine_other_boot = other_machine;
    other_machine_other_boot.boot = "boot-9";
    ScanFolderOwner other_pid_space = owner();
    other_pid_space.pid_space = "pid:[4026532000]";
    // Clearing a field of self models an identity this program could not learn; the cases expect
    // nothing to be removed then.
    ScanFolderOwner unknown_here = here();
    unknown_here.machine.clear();
    ScanFolderOwner no_pid_space_here = here();
    no_pid_space_here.pid_space.clear();

    struct Case {
        const char* what;
        std::optional<ScanFolderOwner> record;
        bool lock_free;
        std::map<pid_t, std::uint64_t> running;
        ScanFolderOwner self;
        bool removed;
    };
    // Taken together, removal needs a record, a free lock and the same machine and namespace; in
    // this boot the owner must also be gone, while for an earlier boot a live process with the
    // owner's id and start does not matter.
    const Case cases[] = {
        {"this boot, lock free, owner gone", owner(), true, nothing_runs, here(), true},
        {"this boot, lock free, owner's id used again", owner(), true, id_used_again, here(), true},
        {"this boot, lock free, owner alive (a view with locks of its own)", owner(), true,
         owner_runs, here(), false},
        {"this boot, lock held", owner(), false, nothing_runs, here(), false},
        {"an earlier boot of this machine", earlier_boot, true, owner_runs, here(), true},
        {"an earlier boot of this machine, lock held", earlier_boot, false, nothing_runs, here(),
         false},
        {"another machine", other_machine, true, nothing_runs, here(), false},
        {"another machine in another boot", other_machine_other_boot, true, nothing_runs, here(),
         false},
        {"another process id namespace", other_pid_space, true, nothing_runs, here(), false},
        {"no record", std::nullopt, true, nothing_runs, here(), false},
        {"this machine unknown", owner(), true, nothing_runs, unknown_here, false},
        {"this process id namespace unknown", owner(), true, nothing_runs, no_pid_space_here,
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stale(c.record, c.lock_free, c.running, c.self), c.removed) << c.what;
    }
}

TEST(StaleScanFolder, ARecordReadsBackAndAnIncompleteOneIsNone) {
    EXPECT_EQ(parse_owner_record(owner_record_text(owner())), owner());
    const ScanFolderOwner self = this_program();
    EXPECT_EQ(parse_owner_record(owner_record_text(self)), self);
    EXPECT_EQ(self.pid, ::getpid());
    EXPECT_EQ(process_start(self.pid), self.start);

    // Without the process id namespace, a record still names the machine, boot and program.
    const std::string lines[] = {"machine=a\n", "boot=b\n", "pid-namespace=p\n", "pid=12\n",
                                 "start=3\n"};
    // Each pass builds the five-line record with line left_out dropped; only dropping index 2, the
    // namespace line, still parses.
    for (std::size_t left_out = 0; left_out < std::size(lines); ++left_out) {
        std::string text;
        for (std::size_t i = 0; i < std::size(lines); ++i) {
            text += i == left_out ? "" : lines[i];
        }
        EXPECT_EQ(parse_owner_record(text).has_value(), left_out == 2) << text;
    }
    // Empty text, a zero pid, a pid with trailing characters, a negative start and a last line
    // without its feed all give none.
    for (const char* bad :
         {"", "machine=a\nboot=b\npid=0\nstart=1\n", "machine=a\nboot=b\npid=12x\nstart=1\n",
          "machine=a\nboot=b\npid=12\nstart=-1\n",
          // Cut off as it was being written.
          "machine=a\nboot=b\npid=12\nstart=1"}) {
        EXPECT_EQ(parse_owner_record(bad), std::nullopt) << bad;
    }
}

TEST(StaleScanFolder, AProcessThatEndedHasNoStartAlsoBeforeItIsReaped) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // Ended but not reaped: a zombie, whose descriptors and locks are gone.
    siginfo_t info{};
    // WNOWAIT waits for the child to end but leaves it unreaped, so its id still names a zombie
    // when process_start is called.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(process_start(child), std::nullopt);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(process_start(child), std::nullopt);
}

}  // namespace
}  // namespace tv::testing
