#include "libs/base/placefile.h"

#include "libs/base/descriptor.h"
#include "libs/base/file.h"
#include "libs/base/folderwalk.h"
#include "libs/base/heldfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace z2iveroded {

namespace {

const char savingPurpose[] = "saving";
// The result of a way of making the temporary that does not serve here:
// the other way is taken.
constexpr int otherWay = -1;

// The prefix of the temporaries of the name's saves in the folder.
std::string savingPrefix(int folder, const Place& place)
{
    return HeldFile::prefix(place.name, savingPurpose, HeldFile::nameMax(folder));
}

// A name that can be saved: one that is no folder's.
bool isFileName(const Place& place)
{
    return !place.name.empty() && place.name != "." && place.name != "..";
}

Descriptor openFolder(const Place& place)
{
    return Descriptor(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Removes the temporaries of the name's saves that were killed: those
// whose lock no save holds.
void removeKilledSavesIn(int folder, const Place& place, const std::string& prefix)
{
    for (const std::string& entry : FolderWalk(folder).names()) {
        if (HeldFile::isTemporary(entry, prefix)) {
            bool removed = false;
            removeUnheldFile(folder, entry, place.pathOf(entry), removed);
        }
    }
}

// Gives the file its mode, then the content, and, for a synced save, waits
// until the content is on its storage: 0, or the errno of the step that
// failed.
int fill(int file, const void* data, std::size_t size, Durability durability)
{
    int error = File::setWrittenFileMode(file);
    if (error == 0) {
        error = writeAll(file, data, size);
    }
    if (error == 0 && durability == Durability::Synced && ::fsync(file) != 0) {
        error = errno;
    }
    return error;
}

// Removes the temporary that a save made and could not put in place.
void removeTemporary(int folder, HeldFile& temporary)
{
    if (!temporary.removeName()) {
        ::unlinkat(folder, temporary.name().c_str(), 0);
    }
}

// What a save writes into a temporary.
struct Content {
    const void* data;
    std::size_t size;
    Durability durability;
};

// The content in a file without a name, given a saving name and locked
// once whole. otherWay where the file system (NFS) or the system cannot.
Placement unnamedTemporary(int folder, const Place& place, const std::string& prefix, const Content& content,
                           HeldFile& made)
{
    Descriptor file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, File::ms_writtenFileMode));
    if (!file.valid()) {
        // EOPNOTSUPP: a file system without it; EISDIR or EINVAL: a kernel.
        return {errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? otherWay : errno, false};
    }
    if (const int error = fill(file.get(), content.data, content.size, content.durability)) {
        return {error, true};
    }
    made = HeldFile::link(folder, place, prefix, std::move(file));
    if (!made.made()) {
        // The other way tells a folder whose names are all taken.
        return {otherWay, false};
    }
    return {0, true};
}

// The content in a new file under a saving name, locked before its first
// byte.
Placement namedTemporary(int folder, const Place& place, const std::string& prefix, const Content& content,
                         HeldFile& made)
{
    made = HeldFile(folder, place, prefix, File::ms_writtenFileMode);
    if (!made.made()) {
        return {errno, false};
    }
    if (const int error = fill(made.descriptor(), content.data, content.size, content.durability)) {
        removeTemporary(folder, made);
        return {error, true};
    }
    return {0, true};
}

}  // namespace

Placement placeFile(const String& path, const void* data, std::size_t size, Durability durability)
{
    const Place place = Place::of(path);
    if (!isFileName(place)) {
        return {EISDIR, false};
    }
    const Descriptor folder = openFolder(place);
    if (!folder.valid()) {
        return {errno, false};
    }
    const std::string prefix = savingPrefix(folder.get(), place);
    removeKilledSavesIn(folder.get(), place, prefix);
    const Content content{data, size, durability};
    HeldFile temporary;
    Placement placement = unnamedTemporary(folder.get(), place, prefix, content, temporary);
    if (placement.error == otherWay) {
        placement = namedTemporary(folder.get(), place, prefix, content, temporary);
    }
    if (placement.error != 0) {
        return placement;
    }
    if (::renameat(folder.get(), temporary.name().c_str(), folder.get(), place.name.c_str()) != 0) {
        placement.error = errno;
        removeTemporary(folder.get(), temporary);
    }
    return placement;
}

void removeKilledSaves(const String& path)
{
    const Place place = Place::of(path);
    if (!isFileName(place)) {
        return;
    }
    const Descriptor folder = openFolder(place);
    if (folder.valid()) {
        removeKilledSavesIn(folder.get(), place, savingPrefix(folder.get(), place));
    }
}

}  // namespace z2iveroded
