// The floor of the database export: the same users, sessions and entries inserted straight into
// SQLite with prepared statements in one transaction. Prints the seconds the inserts took.
//
//   bench_db_floor FILE [USERS SESSIONS ENTRIES]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db_rows.hpp"

namespace {

// Writes the generated users, sessions and messages to a fresh SQLite file and prints the seconds
// from opening to closing it. The rows are generated before the clock starts, so that work is not
// timed. Users go in first, then each session followed by its messages, which need the row id that
// session just received. On an unexpected result code Check prints SQLite's message and ends the
// process, leaving the transaction uncommitted.
void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Puts a carriage return between the numbers and none at the ends. The base turns 0-based users
// into row ids: 4 and 17 with base 1 give 5, a carriage return, then 18. An empty list gives an
// empty string.
std::string Joined(const std::vector<int>& ids, int base) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "\r" : "") + std::to_string(ids[i] + base);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bench_db::Sizes z = bench_db::SizesFromArgs(argc, argv);
    const auto users = bench_db::Users(z);
    std::vector<bench_db::Session> sessions;
    sessions.reserve(static_cast<std::size_t>(z.sessions));
    for (int s = 0; s < z.sessions; ++s) sessions.push_back(bench_db::MakeSession(z, s));

    std::filesystem::remove(argv[1]);
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    Check(sqlite3_open(argv[1], &db), db, "open");
    Check(sqlite3_exec(db,
                       "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;"
                       "CREATE TABLE Sessions (ID INTEGER PRIMARY KEY, Date REAL, Participants TEXT);"
                       "CREATE TABLE Users (ID INTEGER PRIMARY KEY, Nicknames TEXT, Email TEXT);"
                       "CREATE TABLE Messages (ID INTEGER PRIMARY KEY, SessionID INTEGER, SenderID INTEGER,"
                       " ReceiverID TEXT, Date REAL, Text TEXT, Style TEXT, EventType INTEGER, IsEvent INTEGER);"
                       "BEGIN",
                       nullptr, nullptr, nullptr),
          db, "schema");
    sqlite3_stmt *user = nullptr, *session = nullptr, *message = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO Users (Nicknames, Email) VALUES (?1, ?2)", -1, &user, nullptr), db, "prepare");
    Check(sqlite3_prepare_v2(db, "INSERT INTO Sessions (Date, Participants) VALUES (?1, ?2)", -1, &session, nullptr), db,
          "prepare");
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO Messages (SessionID, SenderID, ReceiverID, Date, Text, Style, EventType, IsEvent)"
                             " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                             -1, &message, nullptr),
          db, "prepare");
    // The table is new and no ID is given, so SQLite numbers the users from 1 in this order: user
    // i gets ID i + 1, which the base of 1 passed to Joined and the sender + 1 below rely on.
    for (const auto& u : users) {
        std::string nicks;
        for (std::size_t i = 0; i < u.nicknames.size(); ++i) nicks += (i ? "\r" : "") + u.nicknames[i];
        sqlite3_bind_text(user, 1, nicks.c_str(), static_cast<int>(nicks.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(user, 2, u.email.c_str(), static_cast<int>(u.email.size()), SQLITE_TRANSIENT);
        Check(sqlite3_step(user), db, "user");
        sqlite3_reset(user);
    }
    for (const auto& s : sessions) {
        const std::string who = Joined(s.participants, 1);
        sqlite3_bind_double(session, 1, s.entries.empty() ? 0.0 : s.entries.front().date);
        sqlite3_bind_text(session, 2, who.c_str(), static_cast<int>(who.size()), SQLITE_TRANSIENT);
        Check(sqlite3_step(session), db, "session");
        sqlite3_reset(session);
        // Taken before the first message goes in, as each later insert changes the last row id.
        const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        for (const auto& e : s.entries) {
            const std::string to = Joined(e.receivers, 1);
            sqlite3_bind_int64(message, 1, id);
            // Bindings survive sqlite3_reset, so the null has to be bound explicitly; otherwise an
            // event would keep the sender of the message before it.
            if (e.sender >= 0) sqlite3_bind_int(message, 2, e.sender + 1); else sqlite3_bind_null(message, 2);
            sqlite3_bind_text(message, 3, to.c_str(), static_cast<int>(to.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(message, 4, e.date);
            sqlite3_bind_text(message, 5, e.text.c_str(), static_cast<int>(e.text.size()), SQLITE_TRANSIENT);
            if (e.style.empty()) sqlite3_bind_null(message, 6);
            else sqlite3_bind_text(message, 6, e.style.c_str(), static_cast<int>(e.style.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(message, 7, e.eventType);
            sqlite3_bind_int(message, 8, e.isEvent ? 1 : 0);
            Check(sqlite3_step(message), db, "message");
            sqlite3_reset(message);
        }
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    sqlite3_finalize(user);
    sqlite3_finalize(session);
    sqlite3_finalize(message);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f\n", seconds);
    return 0;
}
