/*
 * Persists a property-list dictionary in one file and answers typed reads from a cache of it. Each
 * UserDefaults forwards to a Store, and live instances on the same normalised path share that
 * Store. A read compares the file's stamp with the cached one, reloads only when they differ, and
 * falls back to registered values where nothing is stored. A write copies the current dictionary,
 * changes one key, puts a new file in place and then swaps the cache.
 */
#include "UserDefaults.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Bundle.h"
#include "FileUtilities.h"
#include "PropertyList.h"

namespace foundation {
namespace {

constexpr std::string_view fallbackDomain = "com.korvexvpn.KorvexVPN";

// What identifies one version of the file: every write renames a new file
// into place, so the inode changes with it.
struct FileStamp {
    // These defaults describe a missing file and equal a new Store's stamp_, so nothing is read
    // until a file appears.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Any stat failure, not only a missing file, gives the default stamp. Times are folded into
// nanoseconds: 2 s and 5 ns become 2000000005.
FileStamp stampOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return {true, info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

// Serialises writers of one file across processes; in-process writers
// already share one Store.
class FileLock final {
public:
    // Locks a sidecar, so "a.plist" is guarded by ".a.plist.lock". A lock on the data file would
    // sit on an inode that the next rename replaces, and two writers could then hold locks on
    // different files.
    explicit FileLock(const std::filesystem::path& file) {
        auto lockFile = file.parent_path() / ("." + file.filename().string() + ".lock");
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A signal can interrupt the blocking flock, so EINTR tries again.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
        // Closing the descriptor releases the flock. The lock file stays on disk so that later
        // writers lock the same inode.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

// Copies the value out, or reports wrongType when the accessor for T finds another kind. A stored
// integer 3 reads as the double 3.0, but a stored real 3.0 does not read as an integer.
template <class T>
Lookup<T> extract(const Value& value) {
    if constexpr (std::is_same_v<T, bool>) {
        if (auto b = value.toBool()) return *b;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (auto i = value.toInteger()) return *i;
    } else if constexpr (std::is_same_v<T, double>) {
        if (auto d = value.toReal()) return *d;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (auto* s = value.toText()) return *s;
    } else if constexpr (std::is_same_v<T, Data>) {
        if (auto* d = value.toData()) return *d;
    } else if constexpr (std::is_same_v<T, Date>) {
        if (auto d = value.toDate()) return *d;
    } else if constexpr (std::is_same_v<T, Array>) {
        if (auto* a = value.toArray()) return *a;
    } else if constexpr (std::is_same_v<T, Dictionary>) {
        if (auto* d = value.toDictionary()) return *d;
    }
    return std::unexpected(LookupError::wrongType);
}

// Folds absent and wrongType into nullopt; callers that must tell them apart use lookup.
template <class T>
std::optional<T> optionalOf(Lookup<T> lookup) {
    if (!lookup) return std::nullopt;
    return std::move(*lookup);
}

}  // namespace

// Locks are taken in the order writeMutex_, file lock, mutex_. Readers take only mutex_, and a
// writer must not hold mutex_ while it waits for either of the others.
class UserDefaults::Store final {
public:
    explicit Store(std::filesystem::path file) : file_(std::move(file)) {}

    // One store per file in the process, so its instances share one cache.
    static std::shared_ptr<Store> forFile(const std::filesystem::path& file) {
        static std::mutex mutex;
        // Weak entries let a Store die with its last owner; its registered values go with it.
        static std::map<std::filesystem::path, std::weak_ptr<Store>> stores;
        std::error_code error;
        auto absolute = std::filesystem::absolute(file, error);
        // "/a/b/../c.plist" and "/a/c.plist" give one key. The normalisation is purely textual, so
        // two symlinked routes to a file get separate Stores.
        auto key = (error ? file : absolute).lexically_normal();
        std::lock_guard lock(mutex);
        std::erase_if(stores, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = stores[key];
        // Locking the weak pointer yields an owner at once, so the Store cannot expire between the
        // check and the return.
        auto store = slot.lock();
        if (!store) {
            store = std::make_shared<Store>(key);
            slot = store;
        }
        return store;
    }

    const std::filesystem::path& file() const { return file_; }

    void registerDefaults(const Dictionary& defaults) {
        std::lock_guard lock(mutex_);
        // Merges into earlier registrations: a repeated key takes the newer value and other keys
        // stay.
        for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
    }

    // Returns a copy, because the dictionary may be replaced as soon as the lock is released.
    std::optional<Value> object(std::string_view key) {
        std::lock_guard lock(mutex_);
        refresh();
        if (auto it = persisted_->find(key); it != persisted_->end()) return it->second;
        if (auto it = registered_.find(key); it != registered_.end()) return it->second;
        return std::nullopt;
    }

    // With {a:1, b:2} registered and {b:3, c:4} stored, the result is {a:1, b:3, c:4}.
    Dictionary snapshot() {
        std::lock_guard lock(mutex_);
        refresh();
        Dictionary merged = registered_;
        for (const auto& [key, value] : *persisted_) merged.insert_or_assign(key, value);
        return merged;
    }

    // Readers never wait for the encoding or the disk: the state's lock is
    // held only to read the file's current contents and to take the new ones.
    // Meanwhile they answer from what is cached, which is the file until this
    // write (the file lock keeps other writers out) replaces both at once; they
    // never read the new file half-way through its publication.
    Expected<void> update(std::string_view key, Value value) {
        std::lock_guard writing(writeMutex_);
        // The folder must exist before FileLock is built, because the lock file is created inside
        // it.
        if (auto folder = createDirectories(file_.parent_path(), 0700); !folder) return folder;
        FileLock fileLock(file_);
        std::shared_ptr<const Dictionary> base;
        {
            std::lock_guard lock(mutex_);
            // Reloading under the file lock picks up what another process wrote last, so its
            // changes to other keys survive this write.
            refresh();
            if (readError_) return fail(*readError_);
            base = persisted_;
            // Set only after refresh(), which returns early while the flag is up.
            writing_ = true;
        }
        // Clears the flag on every return path. Locals are destroyed in reverse, so the final lock
        // on mutex_ is released before this destructor takes it again, and the flag drops before
        // the file lock does.
        struct EndWrite {
            Store& store;
            ~EndWrite() {
                std::lock_guard lock(store.mutex_);
                store.writing_ = false;
            }
        } endWrite{*this};
        // Removing a key that is not stored succeeds without rewriting the file, even if a
        // registered value exists for it.
        if (value.isNull() && !base->contains(key)) return {};
        // Readers may still be using *base, so the change goes into a copy.
        auto next = std::make_shared<Dictionary>(*base);
        if (value.isNull())
            next->erase(next->find(key));
        else
            next->insert_or_assign(std::string(key), std::move(value));
        auto bytes = PropertyList::encode(Value(*next), PropertyListFormat::Binary);
        // Failing here or in the write below leaves the cached contents as they were.
        if (!bytes) return fail(bytes.error());
        if (auto written = writeFileAtomically(file_, *bytes, 0600); !written) return written;
        // Taken while the file lock is still held, so it describes this write's file; the next
        // refresh() then finds an equal stamp and skips the reload.
        auto stamp = stampOf(file_);
        // Swapped, so the contents it replaces are freed after the lock, with `base`.
        std::shared_ptr<const Dictionary> published = std::move(next);
        std::lock_guard lock(mutex_);
        persisted_.swap(published);
        stamp_ = stamp;
        readError_.reset();
        return {};
    }

private:
    // A file that cannot be decoded counts as empty and the next write
    // replaces it; one that cannot be read (no permission) is never replaced
    // by a write that could not see its contents.
    void refresh() {
        // Callers hold mutex_.
        if (writing_) return;
        FileStamp now = stampOf(file_);
        if (now == stamp_) return;
        // Starting from empty covers a deleted file, undecodable bytes and a root value that is
        // not a dictionary.
        persisted_ = std::make_shared<const Dictionary>();
        readError_.reset();
        if (now.exists) {
            if (auto bytes = readFile(file_)) {
                if (auto value = PropertyList::decode(*bytes))
                    if (auto* dictionary = value->toDictionary())
                        persisted_ = std::make_shared<const Dictionary>(std::move(*dictionary));
            } else if (bytes.error().code != ENOENT) {
                // ENOENT is left out because the file can vanish between the stat and the read,
                // which counts as no file.
                readError_ = bytes.error();
            }
        }
        // Stores the stamp taken before the read. If the file was replaced in between, the stamp
        // is already stale and the next call reloads. An unreadable file is retried once its stamp
        // changes, as it does when chmod updates the change time.
        stamp_ = now;
    }

    const std::filesystem::path file_;
    // Writers of this store in the process, one at a time; the file lock orders them with other processes.
    std::mutex writeMutex_;
    // The cached contents below.
    std::mutex mutex_;
    // Held in memory only; update() builds the file from persisted_ alone.
    Dictionary registered_;
    // Shared, so a writer copies it outside the lock.
    std::shared_ptr<const Dictionary> persisted_ = std::make_shared<const Dictionary>();
    FileStamp stamp_;
    std::optional<Error> readError_;
    bool writing_ = false;  // a write of this store holds the file lock
};

namespace {

// Guards both variables below.
std::mutex standardMutex;
std::shared_ptr<UserDefaults> standardInstance;
// References handed out by standard() stay valid after a replacement.
std::vector<std::shared_ptr<UserDefaults>> retiredInstances;

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : store_(Store::forFile(file)) {}

UserDefaults::~UserDefaults() = default;

// Creates the instance on first use, so one installed earlier through setStandard keeps the
// default file from being opened here.
UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    if (!standardInstance) standardInstance = std::make_shared<UserDefaults>(standardFile());
    return *standardInstance;
}

// The old instance is retired rather than released, since callers may hold a plain reference to
// it. Passing null makes the next standard() call create a default instance.
void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex);
    if (standardInstance) retiredInstances.push_back(std::move(standardInstance));
    standardInstance = std::move(defaults);
}

std::filesystem::path UserDefaults::standardFile() {
    std::filesystem::path config;
    // A relative value such as "conf" is ignored, as it would depend on the working directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            // With HOME unset or empty, the password database supplies the folder, and "/" serves
            // when it has no entry.
            const passwd* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : "/";
        }
        config = std::filesystem::path(home) / ".config";
    }
    std::string domain(fallbackDomain);
    // The identifier becomes a file name, so one that is empty, contains a slash, or is "." or
    // ".." leaves the fallback in use.
    if (const Value* identifier = Bundle::main().object("CFBundleIdentifier"))
        if (const auto* text = identifier->toText();
            text && !text->empty() && text->find('/') == std::string::npos && *text != "." &&
            *text != "..")
            domain = *text;
    return config / "KorvexVPN" / (domain + ".plist");
}

const std::filesystem::path& UserDefaults::file() const { return store_->file(); }

void UserDefaults::registerDefaults(const Dictionary& defaults) { store_->registerDefaults(defaults); }

std::optional<Value> UserDefaults::object(std::string_view key) const { return store_->object(key); }

// A stored value of the wrong kind hides a registered one of the right kind: the result is
// wrongType, not the registered value.
template <class T>
Lookup<T> UserDefaults::lookup(std::string_view key) const {
    auto value = store_->object(key);
    if (!value) return std::unexpected(LookupError::absent);
    return extract<T>(*value);
}

// The template's body is visible only here, so other sources link against these instantiations. A
// new T needs a line here and a branch in extract(), which otherwise reports wrongType.
template Lookup<bool> UserDefaults::lookup<bool>(std::string_view) const;
template Lookup<std::int64_t> UserDefaults::lookup<std::int64_t>(std::string_view) const;
template Lookup<double> UserDefaults::lookup<double>(std::string_view) const;
template Lookup<std::string> UserDefaults::lookup<std::string>(std::string_view) const;
template Lookup<Data> UserDefaults::lookup<Data>(std::string_view) const;
template Lookup<Date> UserDefaults::lookup<Date>(std::string_view) const;
template Lookup<Array> UserDefaults::lookup<Array>(std::string_view) const;
template Lookup<Dictionary> UserDefaults::lookup<Dictionary>(std::string_view) const;

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    return optionalOf(lookup<std::string>(key));
}
std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    return optionalOf(lookup<bool>(key));
}
std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    return optionalOf(lookup<std::int64_t>(key));
}
std::optional<double> UserDefaults::real(std::string_view key) const {
    return optionalOf(lookup<double>(key));
}
std::optional<Data> UserDefaults::data(std::string_view key) const {
    return optionalOf(lookup<Data>(key));
}
std::optional<Date> UserDefaults::date(std::string_view key) const {
    return optionalOf(lookup<Date>(key));
}
std::optional<Array> UserDefaults::array(std::string_view key) const {
    return optionalOf(lookup<Array>(key));
}
std::optional<Dictionary> UserDefaults::dictionary(std::string_view key) const {
    return optionalOf(lookup<Dictionary>(key));
}

// toReal() widens integers, so 2, -1 and 0.5 all read as true. Text reads as false whatever it
// says.
bool UserDefaults::boolForKey(std::string_view key) const {
    auto value = store_->object(key);
    if (!value) return false;
    if (auto b = value->toBool()) return *b;
    if (auto r = value->toReal()) return *r != 0;
    return false;
}

// A stored true gives 1. A real is not rounded: 3.7 gives 0, the same as an absent key.
std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    auto value = store_->object(key);
    if (!value) return 0;
    if (auto i = value->toInteger()) return *i;
    if (auto b = value->toBool()) return *b ? 1 : 0;
    return 0;
}

Expected<void> UserDefaults::set(std::string_view key, Value value) {
    return store_->update(key, std::move(value));
}

// The null Value is what update() takes as a removal.
Expected<void> UserDefaults::remove(std::string_view key) { return store_->update(key, Value()); }

Dictionary UserDefaults::dictionaryRepresentation() const { return store_->snapshot(); }

}  // namespace foundation
