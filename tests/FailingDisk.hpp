// A file layer below SQLite whose writes fail as a full disk's do, so that SQLite itself meets the
// failure and rolls back as it would. Registered with SQLite as the VFS "ombrisk-disk-full" over
// the default one: an engine opens files through it by that name, or (AsDefault) every connection
// opened afterwards does.
#pragma once

#include <sqlite3.h>

#include <cstdint>

namespace ombrisk::testing {

class FailingDisk {
public:
    static constexpr const char* kName = "ombrisk-disk-full";

    // Registers the layer once; `asDefault` makes it the default of connections opened from now on.
    static void Install(bool asDefault = false) {
        static const bool registered = [] {
            sqlite3_vfs* parent = sqlite3_vfs_find(nullptr);
            Vfs() = *parent;
            Vfs().iVersion = 1;  // no WAL, no memory map: the plain file calls only
            Vfs().szOsFile = static_cast<int>(sizeof(File)) + parent->szOsFile;
            Vfs().zName = kName;
            Vfs().pAppData = parent;
            Vfs().xOpen = Open;
            Vfs().pNext = nullptr;
            return sqlite3_vfs_register(&Vfs(), 0) == SQLITE_OK;
        }();
        (void)registered;
        if (asDefault) sqlite3_vfs_register(&Vfs(), 1);
    }

    // The Nth write from now on (1-based) and every later one fail; 0 makes the disk writable again.
    static void FailWritesAfter(std::int64_t n) {
        Install();
        State().writesBeforeFull = n > 0 ? n : 0;
        State().full = false;
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;  // follows this struct in the same allocation
    };
    struct Counters {
        std::int64_t writesBeforeFull = 0;
        bool full = false;
    };
    static Counters& State() {
        static Counters c;
        return c;
    }
    static sqlite3_vfs& Vfs() {
        static sqlite3_vfs vfs;
        return vfs;
    }
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
        Counters& c = State();
        if (!c.full && c.writesBeforeFull > 0 && --c.writesBeforeFull == 0) c.full = true;
        if (c.full) return SQLITE_FULL;
        return Real(f)->pMethods->xWrite(Real(f), data, n, offset);
    }

    static const sqlite3_io_methods* Methods() {
        static const sqlite3_io_methods methods = {
            1,
            [](sqlite3_file* f) {
                int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
                f->pMethods = nullptr;
                return rc;
            },
            [](sqlite3_file* f, void* data, int n, sqlite3_int64 offset) {
                return Real(f)->pMethods->xRead(Real(f), data, n, offset);
            },
            Write,
            [](sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); },
            [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); },
            [](sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); },
            [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); },
            [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); },
            [](sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); },
            [](sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); },
            [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); },
            [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); },
        };
        return &methods;
    }

    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        auto* parent = static_cast<sqlite3_vfs*>(vfs->pAppData);
        auto* file = reinterpret_cast<File*>(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        f->pMethods = nullptr;
        int rc = parent->xOpen(parent, name, file->real, flags, outFlags);
        if (file->real->pMethods) f->pMethods = Methods();
        return rc;
    }
};

}  // namespace ombrisk::testing
