// The archive both database benchmarks write: users, sessions and entries, generated the same way
// every time, without the host model, so that the floor and the exporter store the same rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_db {

struct Sizes {
    int users = 5000, sessions = 20000, entries = 1000000;
};

// FILE [USERS SESSIONS ENTRIES] from the command line; exits with the usage when FILE is missing.
inline Sizes SizesFromArgs(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [USERS SESSIONS ENTRIES]\n", argv[0]);
        std::exit(2);
    }
    Sizes z;
    if (argc >= 5) z = {std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])};
    return z;
}

struct User {
    std::vector<std::string> nicknames;  // UTF-8
    std::string email;
};

struct Entry {
    bool isEvent;
    double date;
    int sender;                  // 0-based user; -1 for none
    std::vector<int> receivers;  // 0-based users
    std::string text, style;
    int eventType;
};

struct Session {
    std::vector<int> participants;  // 0-based users
    std::vector<Entry> entries;
};

class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t s_;
};

inline std::vector<User> Users(const Sizes& z) {
    static const char* kNames[] = {"Alice", "Bob", "Carol", "Dave", "Eve", "Frank", "Grace", "Heidi", "Ivan", "Judy"};
    std::vector<User> users;
    Rng rng(1);
    for (int i = 0; i < z.users; ++i) {
        User u;
        u.nicknames.push_back(std::string(kNames[i % 10]) + " " + std::to_string(i) + (rng.Below(3) == 0 ? " (away)" : ""));
        if (rng.Below(4) == 0) u.nicknames.push_back(std::string("Sir ") + kNames[i % 10] + " " + std::to_string(i));
        u.email = "user" + std::to_string(i) + "@example.com";
        users.push_back(std::move(u));
    }
    return users;
}

// Session s on its own; the entries are spread evenly over the sessions.
inline Session MakeSession(const Sizes& z, int s) {
    static const char* kWords[] = {"hello", "yes", "no", "maybe", "tomorrow", "the", "a", "message", "café",
                                   "déjà", "vu", "really", "funny", "lol", "what", "do", "you", "think",
                                   "about", "it", "I", "will", "call", "later", "tonight", "über", "ok"};
    Rng rng(1000 + static_cast<std::uint64_t>(s));
    Session session;
    const int count = 2 + rng.Below(2);
    for (int k = 0; k < count; ++k) session.participants.push_back((s * 7 + k * 13) % z.users);
    const int from = static_cast<int>(static_cast<std::int64_t>(z.entries) * s / z.sessions);
    const int to = static_cast<int>(static_cast<std::int64_t>(z.entries) * (s + 1) / z.sessions);
    const double start = 38000.0 + s * 0.05;  // every session its own first-entry date-time
    for (int e = from; e < to; ++e) {
        Entry entry;
        entry.date = start + (e - from) * 10.0 / 86400.0;
        entry.isEvent = (e - from) % 25 == 24;
        const int who = rng.Below(count);
        const int wordCount = 3 + rng.Below(12);
        for (int w = 0; w < wordCount; ++w) entry.text += (w ? " " : "") + std::string(kWords[rng.Below(27)]);
        if (entry.isEvent) {
            entry.sender = -1;
            entry.eventType = 3;
            entry.text = "User " + std::to_string(session.participants[who]) + " has joined";
        } else {
            entry.sender = session.participants[who];
            entry.eventType = 0;
            for (int k = 0; k < count; ++k)
                if (k != who) entry.receivers.push_back(session.participants[k]);
            if (rng.Below(4) == 0) entry.style = "font-weight:bold";
        }
        session.entries.push_back(std::move(entry));
    }
    return session;
}

}  // namespace bench_db
