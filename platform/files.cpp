// File system services with errors that name the file and the reason.
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/text.hpp"

namespace ombrisk::files {

namespace {

Text Reason(int e) { return text::U(std::strerror(e)); }

Text Shown(const std::filesystem::path& p) { return text::U(p.string()); }

Error FileError(std::int32_t number, const char16_t* what, const std::filesystem::path& p, int e) {
    return Error(number, u"ombrisk", Text(what) + u": " + Shown(p) + u" (" + Reason(e) + u")");
}

Error OpenError(const std::filesystem::path& p, int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR: return FileError(err::FileNotFound, u"File not found", p, e);
        case EACCES:
        case EPERM: return FileError(err::PermissionDenied, u"Permission denied", p, e);
        default: return FileError(err::PathFileAccess, u"Path/File access error", p, e);
    }
}

Error WriteError(const std::filesystem::path& p, int e) {
    if (e == EACCES || e == EPERM || e == EROFS) return FileError(err::PermissionDenied, u"Permission denied", p, e);
    return FileError(err::PathFileAccess, u"Path/File access error", p, e);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

constexpr std::string_view kTempMark = ".tmp-";

// ".NAME.tmp-PID-COUNTER-RANDOM" gives PID; anything else nothing.
std::optional<long> TemporaryOwner(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return std::nullopt;
    const auto mark = name.rfind(kTempMark);
    if (mark == std::string::npos || mark < 2) return std::nullopt;
    std::size_t at = mark + kTempMark.size();
    long numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const std::size_t start = at;
        long value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - start < 12)
            value = value * 10 + (name[at++] - '0');
        if (at == start) return std::nullopt;
        numbers[i] = value;
        if (i < 2) {
            if (at >= name.size() || name[at] != '-') return std::nullopt;
            ++at;
        }
    }
    if (at != name.size() || numbers[0] <= 0) return std::nullopt;
    return numbers[0];
}

std::string TempName(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937 rng{std::random_device{}()};
    return "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++) + "-" + std::to_string(rng() % 1000000);
}

void Replace(const std::filesystem::path& pathIn, const Pieces& produce, std::optional<mode_t> forced) {
    std::filesystem::path path = pathIn;
    struct stat st {};
    std::optional<mode_t> keep;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace what the link points to, not the link.
        std::error_code ec;
        auto target = std::filesystem::weakly_canonical(path, ec);
        if (!ec) path = target;
    }
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw FileError(err::PathFileAccess, u"Path/File access error", pathIn, EISDIR);
        keep = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw WriteError(pathIn, errno);
    }
    std::error_code ec;
    const std::filesystem::path temp = NewTemporaryBeside(path, ec);
    if (ec) throw WriteError(pathIn, ec.value());
    Fd file(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (file.get() < 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        throw WriteError(pathIn, e);
    }
    auto fail = [&](int e) {
        ::close(file.release());
        ::unlink(temp.c_str());
        return WriteError(pathIn, e);
    };
    auto put = [&](std::string_view bytes) {
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(file.get(), p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw fail(errno);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    };
    // Small pieces are gathered, so that a document printed node by node costs few system calls.
    std::string gathered;
    constexpr std::size_t kGather = std::size_t(1) << 20;
    try {
        produce([&](std::string_view piece) {
            if (gathered.size() + piece.size() > kGather) {
                put(gathered);
                gathered.clear();
            }
            if (piece.size() >= kGather) put(piece);
            else gathered.append(piece);
        });
        put(gathered);
    } catch (...) {
        // A failed write has removed the temporary file already; a failure of `produce` has not.
        if (file.get() >= 0) {
            ::close(file.release());
            ::unlink(temp.c_str());
        }
        throw;
    }
    std::optional<mode_t> mode = forced ? forced : keep;
    if (mode && ::fchmod(file.get(), *mode) != 0) throw fail(errno);
    if (::fsync(file.get()) != 0) throw fail(errno);
    if (::close(file.release()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        throw WriteError(pathIn, e);
    }
    MoveIntoPlace(temp, path, true, ec);
    if (ec) throw WriteError(pathIn, ec.value());
}

}  // namespace

std::filesystem::path NewTemporaryBeside(const std::filesystem::path& target, std::error_code& ec) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temp = dir / TempName(target);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            ec.clear();
            return temp;
        }
        if (errno != EEXIST) break;
    }
    ec.assign(errno, std::generic_category());
    return {};
}

void MoveIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& target, bool replace,
                   std::error_code& ec) {
    int rc = replace ? ::rename(temp.c_str(), target.c_str())
                     : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    int e = rc == 0 ? 0 : errno;
    if (rc != 0 && !replace && (e == EINVAL || e == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: a hard link never replaces either.
        rc = ::link(temp.c_str(), target.c_str());
        e = rc == 0 ? 0 : errno;
        ::unlink(temp.c_str());
    }
    if (rc != 0) {
        ::unlink(temp.c_str());
        ec.assign(e, std::generic_category());
        return;
    }
    ec.clear();
    // Make the rename itself durable.
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

bool IsTemporaryName(const std::string& fileName) { return TemporaryOwner(fileName).has_value(); }

int RemoveStaleTemporaries(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const auto pid = TemporaryOwner(name);
        if (!pid) continue;
        // A process that still runs may be writing it (or merely has the same number): leave it.
        if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        const auto path = folder / name;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

TargetLock::TargetLock(const std::filesystem::path& target) { Acquire(target, true); }

std::optional<TargetLock> TargetLock::TryAcquire(const std::filesystem::path& target) {
    TargetLock lock;
    if (!lock.Acquire(target, false)) return std::nullopt;
    return lock;
}

bool TargetLock::Acquire(const std::filesystem::path& target, bool wait) {
    // The lock belongs to the file, not to the name it was reached by.
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(target, ec);
    if (ec) real = target;
    std::filesystem::path dir = real.parent_path();
    if (dir.empty()) dir = ".";
    const std::filesystem::path lockFile = dir / ("." + real.filename().string() + ".lock");
    for (;;) {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw WriteError(lockFile, errno);
        int rc;
        do rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK && !wait) return false;
            throw WriteError(lockFile, e);
        }
        // The holder before us removes the file as it lets go: a lock on a removed file guards
        // nothing, so take the one that is there now.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(lockFile.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd_ = fd;
            lockFile_ = lockFile;
            return true;
        }
        ::close(fd);
    }
}

void TargetLock::Release() noexcept {
    if (fd_ < 0) return;
    ::unlink(lockFile_.c_str());  // while still held, so nobody is left holding a removed file's lock
    ::close(fd_);
    fd_ = -1;
}

TargetLock::~TargetLock() { Release(); }

TargetLock::TargetLock(TargetLock&& other) noexcept : lockFile_(std::move(other.lockFile_)), fd_(other.fd_) {
    other.fd_ = -1;
}

TargetLock& TargetLock::operator=(TargetLock&& other) noexcept {
    if (this != &other) {
        Release();
        lockFile_ = std::move(other.lockFile_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::filesystem::path PathOf(const Text& path) { return std::filesystem::path(text::ToUtf8(path)); }

bool Exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {
// The file opened for reading, known to be a regular file of `size` bytes; fails as ReadAll does.
Fd OpenRegular(const std::filesystem::path& path, off_t& size) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) throw OpenError(path, errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw OpenError(path, errno);
    if (S_ISDIR(st.st_mode)) throw FileError(err::PathFileAccess, u"Path/File access error", path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw Error(err::PathFileAccess, u"ombrisk", u"Path/File access error: " + Shown(path) + u" (not a regular file)");
    size = st.st_size;
    return Fd(file.release());
}

// Runs part(0) .. part(parts - 1) at once, each on a thread of its own where one can be had (else
// on the calling thread, after the others), and returns when all are done. `part` must not throw.
void AtOnce(unsigned parts, const std::function<void(unsigned)>& part) {
    std::vector<std::thread> threads;
    unsigned i = 0;
    try {
        for (; i + 1 < parts; ++i) threads.emplace_back(part, i);
    } catch (...) {
        // No more threads to be had: this one does the rest.
    }
    for (; i < parts; ++i) part(i);
    for (std::thread& t : threads) t.join();
}

// The first `size` bytes of a large file into `out`, a quarter on each of four threads: a single
// thread spends most of the time taking the page faults of the new buffer and copying, not waiting
// for the disk. Answers how many bytes of the file's start are in `out` (fewer: the file shrank).
std::size_t ReadLarge(int fd, std::string& out, std::size_t size, const std::filesystem::path& path) {
    constexpr unsigned kParts = 4;
    constexpr std::size_t kPage = 4096;
    out.reserve(size);
    const auto base = reinterpret_cast<std::uintptr_t>(out.data());
    const std::size_t quarter = size / kParts / kPage * kPage;
    const auto from = [&](unsigned i) { return i * quarter; };
    const auto to = [&](unsigned i) { return i + 1 == kParts ? size : (i + 1) * quarter; };
#ifdef MADV_POPULATE_WRITE
    // The pages are made before they are written; a system without this still reads right.
    AtOnce(kParts, [&](unsigned i) {
        const std::uintptr_t begin = (base + from(i) + kPage - 1) & ~(kPage - 1), end = (base + to(i)) & ~(kPage - 1);
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    });
#endif
    out.resize(size);
    std::size_t got[kParts] = {};
    int failure[kParts] = {};
    AtOnce(kParts, [&](unsigned i) {
        for (std::size_t at = from(i); at < to(i);) {
            const ssize_t n = ::pread(fd, out.data() + at, to(i) - at, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failure[i] = errno;
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
            got[i] += static_cast<std::size_t>(n);
        }
    });
    std::size_t whole = 0;
    for (unsigned i = 0; i < kParts; ++i) {
        if (failure[i]) throw FileError(err::PathFileAccess, u"Path/File access error", path, failure[i]);
        whole += got[i];
        if (got[i] < to(i) - from(i)) break;  // the end of the file came early: what follows is not its
    }
    return whole;
}

constexpr std::size_t kReadLargeFrom = std::size_t(16) << 20;  // bytes; a smaller file is read at once
}  // namespace

void CheckReadable(const std::filesystem::path& path) {
    off_t size = 0;
    OpenRegular(path, size);
}

std::string ReadAll(const std::filesystem::path& path) {
    off_t size = 0;
    Fd file = OpenRegular(path, size);
    std::string out;
    std::size_t got = 0;
    if (static_cast<std::size_t>(size) >= kReadLargeFrom) {
        got = ReadLarge(file.get(), out, static_cast<std::size_t>(size), path);
    } else {
        out.resize(static_cast<std::size_t>(size));
    }
    // The rest, if any: what the parts did not get, and anything the file grew by meanwhile.
    for (;;) {
        char probe[4096];
        bool full = got >= out.size();  // the size was reached: anything more means the file grew
        char* to = full ? probe : out.data() + got;
        ssize_t n = ::pread(file.get(), to, full ? sizeof probe : out.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(err::PathFileAccess, u"Path/File access error", path, errno);
        }
        if (n == 0) break;
        if (full) out.append(probe, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

void ReplaceAtomically(const std::filesystem::path& path, std::string_view bytes) {
    Replace(path, [&](const std::function<void(std::string_view)>& write) { write(bytes); }, std::nullopt);
}

void ReplaceAtomically(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode) {
    Replace(path, [&](const std::function<void(std::string_view)>& write) { write(bytes); }, static_cast<mode_t>(mode));
}

void ReplaceAtomically(const std::filesystem::path& path, const Pieces& produce) { Replace(path, produce, std::nullopt); }

}  // namespace ombrisk::files
