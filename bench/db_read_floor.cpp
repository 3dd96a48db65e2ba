// The floor of reading the chat database: every row of every table stepped through with SQLite's C
// interface, each column's value fetched, nothing built. Prints the seconds it took.
//
//   bench_db_read_floor FILE
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

// Reads the Users, Sessions and Messages tables of an existing database row by row and times it
// from opening to closing. Values are fetched and tallied but not kept, and the tally goes to
// stderr so that stdout carries the seconds alone.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    // Read-only mode makes a missing file an error; a plain open would create an empty database.
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sqlite3_errmsg(db));
        return 1;
    }
    unsigned long long bytes = 0, rows = 0;
    for (const char* table : {"Users", "Sessions", "Messages"}) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY ID";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", argv[1], sqlite3_errmsg(db));
            return 1;
        }
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            // The type is asked first because sqlite3_column_bytes16 may convert the value to
            // UTF-16. It returns bytes, two for each unit, so "café" counts 8.
            for (int c = 0; c < columns; ++c)
                if (sqlite3_column_type(st, c) == SQLITE_TEXT)
                    bytes += static_cast<unsigned long long>(sqlite3_column_bytes16(st, c));
                else
                    bytes += static_cast<unsigned long long>(sqlite3_column_double(st, c) != 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f\n", s);
    std::fprintf(stderr, "%llu rows, %llu text units\n", rows, bytes / 2);
    return 0;
}
