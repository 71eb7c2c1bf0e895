// The static File operations on directories. The recursive walks, erase and
// move never follow a symbolic link found inside a tree: a link is an entry
// like a file, removed or listed as itself, so an erase cannot reach outside
// the tree and a link cycle cannot loop. The flat listings only look at one
// level and class an entry by isDirectory, so a link to a directory counts
// as a directory there.
#include "libs/base/file.h"

#include "libs/base/log.h"
#include "libs/base/stringaddition.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace z2iveroded {
namespace {

// Exception texts name the unit, libs/base/file, whose directory operations
// this file holds.
const char unitFile[] = "file.cpp";

// An open directory stream that closes itself; hands out the entries
// without "." and "..".
class DirectoryReader {
public:
    // followLink false refuses a path that is itself a symbolic link.
    DirectoryReader(const String& path, bool followLink) : m_dir(nullptr)
    {
        if (followLink) {
            m_dir = ::opendir(path.str());
            return;
        }
        // A trailing slash would make open() resolve the link after all.
        String target = path;
        while (target.length() > 1 && target.ends("/")) {
            target = target.substr(0, target.length() - 1);
        }
        const int fd = ::open(target.str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            m_dir = ::fdopendir(fd);
            if (m_dir == nullptr) {
                ::close(fd);
            }
        }
    }
    ~DirectoryReader() { close(); }
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    bool isOpen() const { return m_dir != nullptr; }

    // The next entry's name and d_type; false at the end.
    bool next(String& name, unsigned char& type)
    {
        while (m_dir != nullptr) {
            const struct dirent* entry = ::readdir(m_dir);
            if (entry == nullptr) {
                return false;
            }
            const char* text = entry->d_name;
            if (text[0] == '.' && (text[1] == '\0' || (text[1] == '.' && text[2] == '\0'))) {
                continue;
            }
            name = copy(text);
            type = entry->d_type;
            return true;
        }
        return false;
    }

    void close()
    {
        if (m_dir != nullptr) {
            ::closedir(m_dir);
            m_dir = nullptr;
        }
    }

private:
    DIR* m_dir;
};

// The directory path with a slash at the end ("/" for the empty path).
String withSlash(const String& dir)
{
    const String converted = dir.replace('\\', '/');
    if (converted.ends("/")) {
        return converted;
    }
    return String(converted + '/');
}

// Whether an entry of a walk counts as a directory: a real directory (never
// a link to one) that opens. type is the entry's d_type.
bool isWalkDirectory(const String& full, unsigned char type)
{
    if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::lstat(full.str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return false;
        }
    } else if (type != DT_DIR) {
        return false;
    }
    return DirectoryReader(full, false).isOpen();
}

// Whether an entry of a flat listing counts as a directory: isDirectory of
// its full path, so a link to a directory counts. Only the entries that may
// open as directories are tried.
bool isListedDirectory(const String& full, unsigned char type)
{
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) {
        return false;
    }
    return File::isDirectory(full);
}

// Calls visit(name, full path, d_type) for every entry of dir. A directory
// that does not open is empty; with a function name it is also logged.
template <class Visit>
void listDirectory(const String& dir, const char* function, Visit visit)
{
    const String base = withSlash(dir);
    DirectoryReader reader(base, true);
    if (!reader.isOpen()) {
        if (function != nullptr) {
            log(LOG_ERROR, "File", function, String(String("unable to opendir() ") + base));
        }
        return;
    }
    String name;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) {
        visit(name, String(base + name), type);
    }
}

// Appends prefix + name of every file below dir (with its slash). False when
// dir does not open.
bool collectFiles(const String& dir, const String& prefix, List<String>& list, const String& exclude,
                  bool followLink)
{
    DirectoryReader reader(dir, followLink);
    if (!reader.isOpen()) {
        return false;
    }
    String name;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) {
        if (name == exclude) {
            continue;
        }
        const String relative = String(prefix + name);
        const bool mayBeDirectory = type == DT_DIR || type == DT_UNKNOWN;
        // A directory that does not open is listed as a file.
        if (!mayBeDirectory || !collectFiles(String(dir + name + '/'), String(relative + '/'), list, String::null,
                                             false)) {
            list.push_back(relative);
        }
    }
    return true;
}

// Appends prefix + name of every directory below dir, each before its own
// content. False when dir does not open.
bool collectDirectories(const String& dir, const String& prefix, List<String>& list, const String& exclude,
                        bool followLink)
{
    DirectoryReader reader(dir, followLink);
    if (!reader.isOpen()) {
        return false;
    }
    String name;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) {
        if (name == exclude || (type != DT_DIR && type != DT_UNKNOWN)) {
            continue;
        }
        const String relative = String(prefix + name);
        list.push_back(relative);
        if (!collectDirectories(String(dir + name + '/'), String(relative + '/'), list, String::null, false)) {
            list.pop_back();
        }
    }
    return true;
}

unsigned int directorySize(const String& dir, const String& exclude, bool followLink)
{
    DirectoryReader reader(dir, followLink);
    unsigned int total = 0;
    String name;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) {
        if (name == exclude) {
            continue;
        }
        const String full = String(dir + name);
        if (isWalkDirectory(full, type)) {
            total += directorySize(String(full + '/'), String::null, false);
        } else {
            struct stat status {};
            if (::lstat(full.str(), &status) == 0) {
                total += static_cast<unsigned int>(status.st_size);
            }
        }
    }
    return total;
}

}  // namespace

bool File::isDirectory(const String& path)
{
    return DirectoryReader(path.replace('\\', '/'), true).isOpen();
}

void File::ensureDirectory(const String& path)
{
    if (!isDirectory(path)) {
        createDirectory(path);
    }
}

void File::createDirectory(const String& path)
{
    FirstOfSplitter names(path.replace('\\', '/'), "/\\");
    String prefix;
    bool attempted = false;
    bool created = false;
    // The first failure after the last directory that is there: the cause.
    int error = 0;
    while (names.valid()) {
        prefix += names.next();
        int failure = ::mkdir(prefix.str(), 0700) == 0 ? 0 : errno;
        if (failure == EEXIST) {
            // What is there already serves only when it is a directory.
            failure = isDirectory(prefix) ? 0 : ENOTDIR;
        }
        created = failure == 0;
        error = created ? 0 : error != 0 ? error : failure;
        attempted = true;
        prefix += '/';
    }
    if (attempted && !created) {
        throw EFile(error, "EFile", unitFile, __LINE__);
    }
}

void File::removeDirectory(const String& path)
{
    if (::rmdir(path.replace('\\', '/').str()) != 0) {
        throw EFile("EFile", unitFile, __LINE__);
    }
}

void File::eraseDirectory(const String& path)
{
    const String converted = path.replace('\\', '/');
    DirectoryReader reader(converted, false);
    if (!reader.isOpen()) {
        throw EFile("EFile", unitFile, __LINE__);
    }
    const String dir = withSlash(converted);
    String name;
    unsigned char type = DT_UNKNOWN;
    while (reader.next(name, type)) {
        const String full = String(dir + name);
        try {
            if (isWalkDirectory(full, type)) {
                eraseDirectory(full);
            } else {
                remove(full);
            }
        } catch (EFile&) {
            // Whatever stays makes the final removal fail.
        }
    }
    reader.close();
    removeDirectory(converted);
}

void File::moveDirectory(const String& from, const String& to)
{
    List<String> entries;
    getFullList(from, entries);
    for (const String& entry : entries) {
        if (isWalkDirectory(entry, DT_UNKNOWN)) {
            const String destination = String(to + getFolderName(entry) + '/');
            try {
                createDirectory(destination);
            } catch (EFile&) {
                // The move below reports what matters.
            }
            moveDirectory(entry, destination);
            continue;
        }
        const String destination = String(to + getFileName(entry));
        try {
            move(entry, destination);
        } catch (EFile&) {
            copy(entry, destination);
        }
    }
}

void File::getFullList(const String& dir, List<String>& list)
{
    listDirectory(dir, "getFullList", [&list](const String&, const String& full, unsigned char) {
        list.push_back(full);
    });
}

void File::getFilesList(const String& dir, List<String>& list)
{
    listDirectory(dir, "getFilesList", [&list](const String& name, const String& full, unsigned char type) {
        if (!isListedDirectory(full, type)) {
            list.push_back(name);
        }
    });
}

void File::getFilesListByExtension(const String& dir, List<String>& list, String extension)
{
    listDirectory(dir, "getFilesListByExtension",
                  [&list, &extension](const String& name, const String& full, unsigned char type) {
                      if (getFileExtension(name) == extension && !isListedDirectory(full, type)) {
                          list.push_back(name);
                      }
                  });
}

void File::getSubDirectoriesList(const String& dir, List<String>& list)
{
    listDirectory(dir, nullptr, [&list](const String& name, const String& full, unsigned char type) {
        if (isListedDirectory(full, type)) {
            list.push_back(name);
        }
    });
}

unsigned int File::getDirectoryNb(const String& dir)
{
    unsigned int count = 0;
    listDirectory(dir, "getDirectoryNb", [&count](const String&, const String& full, unsigned char type) {
        if (isListedDirectory(full, type)) {
            ++count;
        }
    });
    return count;
}

void File::getRecursiveFilesList(const String& dir, List<String>& list, const String& exclude)
{
    collectFiles(withSlash(dir), String::null, list, exclude, true);
}

void File::getRecursiveDirsList(const String& dir, List<String>& list, const String& exclude)
{
    collectDirectories(withSlash(dir), String::null, list, exclude, true);
}

unsigned int File::getDirectorySize(const String& dir, const String& exclude)
{
    return directorySize(withSlash(dir), exclude, true);
}

unsigned int File::getSize(String path)
{
    if (isDirectory(path)) {
        return getDirectorySize(path, String::null);
    }
    return getFileSize(path);
}

}  // namespace z2iveroded
