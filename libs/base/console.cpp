#include "libs/base/console.h"

#include "libs/base/arch/constinit.h"
#include "libs/base/arch/forkcount.h"
#include "libs/base/arch/systemlog.h"
#include "libs/base/datetime.h"
#include "libs/base/exception.h"
#include "libs/base/logline.h"
#include "libs/base/stringaddition.h"
#include "libs/base/synchronize.h"
#include "libs/base/thread.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace z2iveroded {

namespace {

const char* const kLabels[] = {"TRACE", "DEBUG", "ERROR", "ASSERT"};
const unsigned int kCategories = 4;
// Printed lines wait for their write until the writer's queue runs dry, or
// until they fill this much.
const size_t pendingBound = 64 * 1024;

class SystemLogSink final : public ILineSink {
public:
    void write(LogCategory, const String& line) override { Console::systemLog(line); }
};

// Usable before this unit's constructors and after its destructors run.
Z2_CONSTINIT SystemLogSink g_systemLog;

bool valid(LogCategory category)
{
    return static_cast<unsigned int>(category) < kCategories;
}

// A queued text outlives the call: a view of the caller's bytes is copied,
// into the buffer the field already has when it is the field's alone.
void keep(String& field, const String& text)
{
    if (text.block()) {
        field = text;
        return;
    }
    field.resize(0);
    if (!text.empty()) {
        std::memcpy(field.reserve(text.length()), text.array(), text.length());
        field.resize(text.length());
    }
}

// Opens a log file to be written from its start. The client's log lies in
// a directory that every user may write: a link or another user's file
// planted at the name must never be truncated or written. So the name is
// opened without following a link (and without waiting on a FIFO), created
// with mode 0600 when new, and kept only when it is a regular file of this
// user with no other name (a hard link to another of the user's files is
// refused like a symbolic one); only then is it truncated. It is opened for
// appending: several clients write the one file, and each write of each of
// them then lands at its end, never over another's lines. Null otherwise,
// with the line for standard error that says why in complaint.
std::FILE* openLogFile(const char* path, std::string& complaint)
{
    const auto cannotOpen = [&complaint, path] {
        complaint = std::string("console: cannot open the log file ") + path + ": " + std::strerror(errno) + "\n";
    };
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        cannotOpen();
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1) {
        complaint = std::string("console: not logging to ") + path + ": not a regular file of this user\n";
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = nullptr;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 && ftruncate(fd, 0) == 0) {
        file = fdopen(fd, "a");
    }
    if (file == nullptr) {
        cannotOpen();
        ::close(fd);
    }
    return file;
}

bool standard(std::FILE* file)
{
    return file == nullptr || file == stdout || file == stderr;
}

// The log files and the standard outputs get whole lines by their
// descriptor; streams in memory get them through stdio.
bool byDescriptor(std::FILE* file)
{
    return file != nullptr && fileno(file) >= 0;
}

// "14-11-23 22:13:20.7 " into date: the stamp that starts a line in the
// outputs. Returns its length.
size_t stamp(char (&date)[40], unsigned long now)
{
    time_t seconds = static_cast<time_t>(now / 1000);
    tm local;
    localtime_r(&seconds, &local);
    size_t length = strftime(date, sizeof date, "%d-%m-%y %H:%M:%S", &local);
    length += static_cast<size_t>(
        std::snprintf(date + length, sizeof date - length, ".%d ", static_cast<int>(now % 1000)));
    return length;
}

// Hands whole lines (lines ends with a line feed) to the descriptor, in one
// write when the system takes them all. A write cut short (a full disk)
// leaves its line cut where it was cut: the rest of that line is dropped
// but for its line feed, so the next line starts on a line of its own. A
// write that fails drops what is left. cut says that the file may end
// inside a line (a cut or failed write came last): the first line then
// starts with a line feed of its own. Returns that state for the next
// write.
bool writeLines(int fd, const std::string& lines, bool cut)
{
    char lineFeed = '\n';
    const char* const data = lines.data();
    size_t at = 0;
    while (at < lines.size()) {
        const bool lead = cut && data[at] != '\n';
        iovec parts[] = {{&lineFeed, lead ? 1u : 0u}, {const_cast<char*>(data + at), lines.size() - at}};
        const ssize_t written = ::writev(fd, parts, 2);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // The file may end inside a line: another writer's, if not ours.
            return true;
        }
        const size_t taken = static_cast<size_t>(written) - (lead ? 1 : 0);
        at += taken;
        cut = taken == 0 ? false : data[at - 1] != '\n';
        if (cut) {
            at = lines.find('\n', at);
        }
    }
    return false;
}

// Into line: "[thread] LABEL class.method text", or "[thread] LABEL class:
// text" without a method; every field but the label escaped, the whole
// bounded (logline.h).
void compose(String& line, const String& thread, const String& label, const String& className,
             const String& method, const String& text)
{
    LogLine out(line);
    out.own("[", 1).text(thread).own("] ", 2).own(label).own(" ", 1).text(className);
    if (method.empty()) {
        out.own(": ", 2);
    } else {
        out.own(".", 1).text(method).own(" ", 1);
    }
    out.text(text).finish();
}

}  // namespace

// Keeps the buffers for the next line.
void Console::Message::clear()
{
    m_text.resize(0);
    m_className.resize(0);
    m_method.resize(0);
}

Console::Console()
    : m_pendingFile(nullptr),
      m_pendingForks(0),
      m_standardOutput(STDOUT_FILENO, "the standard output"),
      m_standardError(STDERR_FILENO, "the standard error"),
      m_running(true),
      m_writer(pthread_t()),
      m_forks(arch::forkCount()),
      m_receiver(nullptr),
      m_sink(&g_systemLog),
      m_clock(&DateTime::getTimeMilli),
      m_task("console", *this, &Console::main, Thread::PRIORITY_MIN, false),
      m_queue()
{
    for (unsigned int c = 0; c < kCategories; ++c) {
        m_streams[c].m_file = stdout;
        m_streams[c].m_cut = false;
        m_streams[c].m_name = "stdout";
        m_streams[c].m_label = kLabels[c];
    }
    m_task.run();
    // Until the writer thread reaches its loop it holds the thread manager's
    // lock now and then: a fork meanwhile would leave that lock taken in the
    // child forever.
    while (pthread_equal(m_writer.load(), pthread_t())) {
        sched_yield();
    }
}

Console::~Console()
{
    quit();
    join();
    // In the child of a fork the queue holds the parent's lines, which the
    // parent prints.
    if (m_forks == arch::forkCount()) {
        SimpleLinkedList lines;
        m_queue.takeAll(0, lines);
        printQueued(lines);
        flush();
    }
    for (unsigned int c = 0; c < kCategories; ++c) {
        std::FILE* file = m_streams[c].m_file;
        if (standard(file)) {
            continue;
        }
        for (unsigned int other = c; other < kCategories; ++other) {
            if (m_streams[other].m_file == file) {
                m_streams[other].m_file = nullptr;
            }
        }
        std::fclose(file);
    }
}

bool Console::printsDirectly() const
{
    return !m_running.load() || pthread_equal(m_writer.load(), pthread_self()) ||
           m_forks != arch::forkCount();
}

void Console::log(LogCategory category, const String& className, const String& method,
                  const String& text)
{
    if (ILogSink* receiver = m_receiver.load()) {
        receiver->log(category, className, method, text);
        return;
    }
    log(category, Thread::getMyIdString(), className, method, text);
}

void Console::log(LogCategory category, const String& thread, const String& className,
                  const String& method, const String& text)
{
    if (ILogSink* receiver = m_receiver.load()) {
        receiver->log(category, thread, className, method, text);
        return;
    }
    if (!valid(category)) {
        return;
    }
    if (printsDirectly()) {
        print(category, thread, className, method, text);
        return;
    }
    Message* message = static_cast<Message*>(m_queue.create());
    message->m_category = category;
    keep(message->m_thread, thread);
    keep(message->m_className, className);
    keep(message->m_method, method);
    keep(message->m_text, text);
    m_queue.push(message);
}

void Console::print(LogCategory category, const String& thread, const String& className,
                    const String& method, const String& text)
{
    if (!valid(category)) {
        return;
    }
    TSynchronize<Mutex> guard(m_lock);
    compose(m_line, thread, m_streams[category].m_label, className, method, text);
    write(category, m_line, m_clock(), true);
}

bool Console::printLast(LogCategory category, const String& className, const String& method, const String& text,
                        unsigned long ms)
{
    if (ILogSink* receiver = m_receiver.load()) {
        receiver->log(category, className, method, text);
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_lock.tryLock()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    print(category, Thread::getMyIdString(), className, method, text);
    m_lock.unlock();
    return true;
}

void Console::writeStandardOutput(const String& line)
{
    TSynchronize<Mutex> guard(m_lock);
    pendingFor(stdout).append(line.array(), line.length()).push_back('\n');
    writePending();
}

void Console::printQueued(SimpleLinkedList& lines)
{
    SimpleLinkedList done;
    {
        TSynchronize<Mutex> guard(m_lock);
        while (SimpleLinkedList::Item* item = lines.pop()) {
            Message* message = static_cast<Message*>(item);
            if (!message->empty()) {
                compose(m_line, message->m_thread, m_streams[message->m_category].m_label,
                        message->m_className, message->m_method, message->m_text);
                write(message->m_category, m_line, m_clock(), false);
            }
            message->clear();
            done.push(message);
        }
    }
    m_queue.destroyAll(done);
}

bool Console::Queue::takeAll(unsigned int timeout, SimpleLinkedList& lines)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    if (!m_notEmpty.waitFor(
            timeout, m_mutex, nomutex, [this] { return !m_items.empty(); },
            detail::neverStopped, detail::nothingBeforeWait)) {
        return false;
    }
    while (SimpleLinkedList::Item* item = m_items.pop()) {
        lines.push(item);
    }
    return true;
}

void Console::Queue::destroyAll(SimpleLinkedList& lines)
{
    TSynchronize<InternalMutex> guard(m_mutex);
    while (SimpleLinkedList::Item* item = lines.pop()) {
        m_free.push(item);
    }
}

void Console::flush()
{
    TSynchronize<Mutex> guard(m_lock);
    writePending();
    for (const Stream& stream : m_streams) {
        if (stream.m_file != nullptr && !byDescriptor(stream.m_file)) {
            std::fflush(stream.m_file);
        }
    }
}

std::string& Console::pendingFor(std::FILE* file)
{
    const unsigned int forks = arch::forkCount();
    if (file != m_pendingFile || m_pending.size() >= pendingBound || forks != m_pendingForks) {
        writePending();
        m_pendingFile = file;
        m_pendingForks = forks;
    }
    return m_pending;
}

void Console::write(LogCategory category, const String& line, unsigned long now, bool flush)
{
    std::FILE* file = m_streams[category].m_file;
    if (file != nullptr) {
        char date[40];
        const size_t length = stamp(date, now);
        if (byDescriptor(file)) {
            pendingFor(file).append(date, length).append(line.array(), line.length()).push_back('\n');
        } else {
            std::fprintf(file, "%s%.*s\n", date, static_cast<int>(line.length()), line.array());
        }
    }
    if (flush) {
        Console::flush();
    }
    m_sink->write(category, line);
}

void Console::writePending()
{
    // In the child of a fork the lines that wait are the parent's, which
    // writes them.
    if (!m_pending.empty() && m_pendingForks == arch::forkCount()) {
        if (arch::StandardOutput* output = standardOutput(m_pendingFile)) {
            output->writeLines(m_pending, [this](const std::string& notice) {
                String line;
                compose(line, "console", kLabels[LOG_ERROR], "Console", "", String(notice.c_str()));
                char date[40];
                const size_t length = stamp(date, m_clock());
                return std::string(date, length).append(line.array(), line.length()).append(1, '\n');
            });
            m_pending.clear();
            m_pendingFile = nullptr;
            return;
        }
        const bool cut = writeLines(fileno(m_pendingFile), m_pending, endsCut(m_pendingFile));
        for (Stream& stream : m_streams) {
            if (stream.m_file == m_pendingFile) {
                stream.m_cut = cut;
            }
        }
    }
    m_pending.clear();
    m_pendingFile = nullptr;
}

arch::StandardOutput* Console::standardOutput(std::FILE* file)
{
    return file == stdout ? &m_standardOutput : file == stderr ? &m_standardError : nullptr;
}

bool Console::endsCut(std::FILE* file) const
{
    for (const Stream& stream : m_streams) {
        if (stream.m_file == file && stream.m_cut) {
            return true;
        }
    }
    return false;
}

void Console::main()
{
    m_writer = pthread_self();
    SimpleLinkedList lines;
    while (m_running) {
        try {
            // Lines are flushed when the queue runs dry: one write per run
            // of lines rather than one per line, and none waits in a
            // buffer while the writer waits for more. A line in a buffer is
            // no more at risk than one still queued.
            if (!m_queue.takeAll(0, lines)) {
                flush();
                m_queue.takeAll(10000, lines);
            }
            printQueued(lines);
        } catch (const Exception&) {
        }
    }
    flush();
    m_writer = pthread_t();
}

void Console::quit()
{
    if (m_running.exchange(false)) {
        m_queue.push(m_queue.create());
    }
}

bool Console::join(unsigned long ms)
{
    return m_task.join(ms);
}

bool Console::quit_and_join()
{
    // When the writer thread holds the last reference, dropping it must not
    // destroy the console under that thread: the last release happens here.
    gc::Pointer<Console> self(this);
    quit();
    return join(exitWaitMilliseconds);
}

void Console::setStream(LogCategory category, const String& name)
{
    if (!valid(category)) {
        return;
    }
    TSynchronize<Mutex> guard(m_lock);
    std::FILE* file;
    if (name == "null") {
        file = nullptr;
    } else if (name == "stdout") {
        file = stdout;
    } else if (name == "stderr") {
        file = stderr;
    } else {
        file = nullptr;
        const char* path = name.str();
        struct stat wanted;
        if (lstat(path, &wanted) == 0) {
            for (const Stream& stream : m_streams) {
                struct stat open;
                if (!standard(stream.m_file) && fstat(fileno(stream.m_file), &open) == 0 &&
                    open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino) {
                    file = stream.m_file;
                    break;
                }
            }
        }
        if (file == nullptr) {
            std::string complaint;
            file = openLogFile(path, complaint);
            if (file == nullptr) {
                pendingFor(stderr).append(complaint);
                writePending();
            }
        }
    }
    setStream(category, file, name);
}

void Console::setStream(LogCategory category, std::FILE* file, const String& name)
{
    if (!valid(category)) {
        return;
    }
    TSynchronize<Mutex> guard(m_lock);
    // The lines printed so far go where they were printed to.
    writePending();
    Stream& stream = m_streams[category];
    std::FILE* old = stream.m_file;
    const bool cut = endsCut(file);
    if (!standard(old) && old != file) {
        const bool stdoutCut = endsCut(stdout);
        for (Stream& other : m_streams) {
            if (&other != &stream && other.m_file == old) {
                other.m_file = stdout;
                other.m_cut = stdoutCut;
                other.m_name = "stdout";
            }
        }
        std::fclose(old);
    }
    stream.m_file = file;
    stream.m_cut = cut;
    keep(stream.m_name, name);
}

String Console::getFilename(LogCategory category) const
{
    if (!valid(category)) {
        return String();
    }
    TSynchronize<Mutex> guard(m_lock);
    return m_streams[category].m_name;
}

void Console::infoSystem(bool trace)
{
    TSynchronize<Mutex> guard(m_lock);
    utsname system;
    if (uname(&system) != 0) {
        m_osName = "uname error";
        if (trace) {
            z2iveroded::log(LOG_TRACE, "Console", "infoSystem", "can not read OS informations");
        }
        return;
    }
    m_osName = copy(system.sysname);
    m_osVersion = copy(system.release);
    m_osPatch = copy(system.version);
    if (trace) {
        z2iveroded::log(LOG_TRACE, "Console", "infoSystem",
                        String(getOs() + " " + system.nodename + " " + system.machine));
    }
}

String& Console::osField(String& field)
{
    if (field.empty()) {
        infoSystem(false);
    }
    return field;
}

String Console::getOs()
{
    TSynchronize<Mutex> guard(m_lock);
    String os = osField(m_osName);
    if (!m_osVersion.empty()) {
        os = os + " " + m_osVersion;
    }
    if (!m_osPatch.empty()) {
        os = os + " " + m_osPatch;
    }
    return os;
}

String Console::getOsName()
{
    TSynchronize<Mutex> guard(m_lock);
    return osField(m_osName);
}

String Console::getOsVersion()
{
    TSynchronize<Mutex> guard(m_lock);
    return osField(m_osVersion);
}

String Console::getOsPatch()
{
    TSynchronize<Mutex> guard(m_lock);
    return osField(m_osPatch);
}

void Console::systemLog(const String& line)
{
    arch::systemLog(line.str());
}

void Console::setSink(ILineSink* sink)
{
    TSynchronize<Mutex> guard(m_lock);
    m_sink = sink != nullptr ? sink : &g_systemLog;
}

void Console::setClock(unsigned long (*clock)())
{
    TSynchronize<Mutex> guard(m_lock);
    m_clock = clock;
}

}  // namespace z2iveroded
