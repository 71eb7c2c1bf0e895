// Loads arbitrary bytes as the binary form of a TLS configuration (a stored
// record) from a file. Never crashes, never follows a count beyond the
// input; a record that loads stores and loads back equal.
#include "libs/base/exception.h"
#include "libs/base/file.h"
#include "libs/base/tls/tlsdata.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace z2iveroded;

namespace {

// A file of its own in the temporary directory, removed at the end.
class ScratchFile {
public:
    ScratchFile()
    {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir != nullptr ? dir : "/tmp") + "/tlsdata_fuzz.XXXXXX";
        const int descriptor = ::mkstemp(&m_path[0]);
        if (descriptor < 0) {
            std::abort();
        }
        ::close(descriptor);
    }
    ~ScratchFile() { ::unlink(m_path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    String path() const { return String(m_path.c_str()); }

private:
    std::string m_path;
};

bool loadFrom(const String& path, TlsData& data)
{
    File in;
    if (!in.open(path, File::ModeOption(File::READ | File::BINARY))) {
        std::abort();
    }
    try {
        data.write(static_cast<IReader&>(in));
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    ScratchFile input;
    File::writeAllFile(input.path(), String(reinterpret_cast<const char*>(bytes), static_cast<unsigned int>(size)));
    TlsData loaded;
    if (!loadFrom(input.path(), loaded)) {
        return 0;
    }
    ScratchFile stored;
    {
        File out;
        if (!out.open(stored.path(), File::ModeOption(File::WRITE | File::BINARY))) {
            std::abort();
        }
        loaded.read(static_cast<IWriter&>(out));
    }
    TlsData again;
    if (!loadFrom(stored.path(), again) || again != loaded || again.getPeerNames() != loaded.getPeerNames() ||
        again.isVerifyCertHostNameMatch() != loaded.isVerifyCertHostNameMatch()) {
        std::abort();
    }
    return 0;
}
