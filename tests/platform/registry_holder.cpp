// Holds the write lock of a store file, as another running copy in the middle of a write
// does. Usage: registry_holder STORE [MS]. Opens the file as it is (a new file stays in
// rollback-journal mode), begins a write transaction and writes into it, prints "held" and
// then holds the lock for MS milliseconds, or, without MS, until a line or the end comes on
// standard input (60 s at most). Then commits and exits 0.
#include <sqlite3.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK)
        return 3;
    sqlite3_busy_timeout(db, 10000);
    // A table of its own, so that the transaction writes into a store of any state.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS holder(x); "
                         "INSERT INTO holder VALUES(1);",
                     nullptr, nullptr, nullptr)
        != SQLITE_OK)
        return 4;
    std::printf("held\n");
    std::fflush(stdout);
    if (argc == 3) {
        ::poll(nullptr, 0, std::atoi(argv[2]));
    } else {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        ::poll(&in, 1, 60000);
    }
    const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 5;
}
