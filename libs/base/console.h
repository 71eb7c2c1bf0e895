// The console: the one process-wide writer of log lines. The log calls of
// every thread (log.h) reach it; it queues each line to its own thread,
// "console", which stamps it with the date and time, writes it to the
// output of its category and hands it to the system log. One call is one
// line in every output: its thread, class, method and text are escaped and
// the line is bounded (logline.h), whatever bytes they hold. It also
// answers questions about the operating system.
//
// Contract. log() may be called from any thread and never waits for the
// writer thread: it queues the line, except on the writer thread itself,
// after quit(), and in the child of a fork (which has no writer thread),
// where it prints at once on the calling thread. A line is printed whole:
// one lock covers the printing of a line and the table of outputs, so lines
// printed from several threads never mix and a change of output never
// lands in the middle of a line. Lines are stamped when they are printed.
// Those of a file wait in the console's own buffer, and the writer hands
// them to the file whenever its queue runs dry (or the buffer fills), in
// one write of whole lines: a file that other processes append to as well
// (the client's log is opened for appending) gets them between its other
// writers' lines, never inside one. After a write cut short or failed (a
// full disk), the next line starts on a line of its own. The standard
// outputs get theirs the same way, by their descriptor, but never waited
// on (arch/standardoutput.h): a pipe whose reader stopped, a held terminal
// takes what it takes at once, in writes of whole lines, and the console
// drops and counts the rest; the first lines that it takes again follow
// one that says how many were dropped ("3 lines were dropped: the standard
// output took none for a while"). So the print lock is never held across
// a write that waits on a standard output, and neither a log() nor a
// change of output waits on one; a file's lines are never dropped. The
// console's lines bypass stdio: what the rest of the program prints there
// keeps stdio's buffering, and the console does not flush it. The
// child of a fork never writes the lines its parent had waiting.
// Categories routed to one file share one FILE*, opened once; an output set
// to "null" writes no file, but its lines still reach the system log.
//
// Shutdown. quit() stops the writer thread after the lines in hand (those
// it took from the queue at once); quit_and_join() also waits for it (at
// exit, from the start-up order), exitWaitMilliseconds at most: a writer
// that its file holds (a file system that does not answer) must not hold
// the process's end; a standard output never holds it.
// The destructor then prints, in order, the lines still queued: no queued
// line is lost. The writer thread holds a reference to the console while it
// runs, so the console goes only once its thread has left its loop: after
// quit() alone, the writer's release may be the last one, and the console
// then goes on the writer thread itself.
#pragma once

#include "libs/base/arch/standardoutput.h"
#include "libs/base/cachefifo.h"
#include "libs/base/log.h"
#include "libs/base/mutex.h"
#include "libs/base/string.h"
#include "libs/base/task.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace z2iveroded {

// Receives every printed line as the outputs get it (escaped and bounded)
// but without its date, on the printing thread and under the console's
// print lock. The console's default sends it to the
// system log; tests install their own to see lines as they are printed.
// The console does not own its sink.
class ILineSink {
public:
    virtual void write(LogCategory category, const String& line) = 0;

protected:
    // Not virtual, so that a sink without state needs no destruction at
    // exit, when the console still prints.
    ~ILineSink() = default;
};

class Console : public ILogSink {
public:
    // One output per category.
    struct Stream {
        // Null writes nothing.
        std::FILE* m_file;
        // The file may end inside a line: its last write was cut short or
        // failed (the same for every category on the file).
        bool m_cut;
        String m_name;
        String m_label;
    };

    // One queued line; empty (no class, method or text) it only wakes the
    // writer thread.
    class Message : public SimpleLinkedList::Item {
    public:
        static SimpleLinkedList::Item* create() { return new Message; }
        bool empty() const { return m_className.empty() && m_method.empty() && m_text.empty(); }
        void clear();

        LogCategory m_category = LOG_TRACE;
        String m_thread;
        String m_text;
        String m_className;
        String m_method;
    };

    // The line queue. The writer takes every waiting line at once and gives
    // them back to the free list at once: it meets the logging threads on
    // the queue's lock twice per run of lines rather than twice per line.
    class Queue : public CacheFifoNoBlockPush {
    public:
        Queue() : CacheFifoNoBlockPush(&Message::create) {}
        // Moves every queued line, in order, to the back of lines; waits up
        // to timeout for one. False when none came.
        bool takeAll(unsigned int timeout, SimpleLinkedList& lines);
        // Gives every line back to the free list; lines ends empty.
        void destroyAll(SimpleLinkedList& lines);
    };

    // Every category on stdout; starts the writer thread.
    Console();
    // Stops and joins the writer thread, then prints what is still queued.
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    const char* getClassName() const override { return "console"; }

    // The line of the calling thread (named by Thread::getMyIdString), or
    // of the given thread.
    void log(LogCategory category, const String& className, const String& method,
             const String& text) override;
    void log(LogCategory category, const String& thread, const String& className,
             const String& method, const String& text) override;
    // Formats and writes one line now, on the calling thread.
    void print(LogCategory category, const String& thread, const String& className,
               const String& method, const String& text);
    // The last line of a process that ends at once (after quit()): as
    // log() from the calling thread, printed with the lines that wait for
    // their file when the print lock comes within ms; false, printing
    // nothing, when it does not (a writer that its output holds keeps it).
    bool printLast(LogCategory category, const String& className, const String& method, const String& text,
                   unsigned long ms);

    // Writes a line of the program's own (no stamp, no system log) to the
    // standard output at once, as the console's lines go there: in their
    // order, never waited on, dropped and counted when it takes nothing.
    void writeStandardOutput(const String& line);

    // How long quit_and_join() waits for the writer thread.
    static constexpr unsigned long exitWaitMilliseconds = 1000;

    void quit();
    // Waits for the writer thread's end, without limit by default; false
    // when ms ran out.
    bool join(unsigned long ms = static_cast<unsigned long>(-1));
    // quit(), then join(exitWaitMilliseconds): false when the writer has
    // not ended by then (the console then goes with it, if ever).
    bool quit_and_join();

    // "null", "stdout", "stderr", or a file created (mode 0600) or
    // truncated on its first use, and written at its end (opened for
    // appending); a file another category already writes is shared. A file that cannot be opened, a link at the name, and anything
    // but a regular file of this user leave the category without output
    // (its lines still reach the system log), after a line on stderr
    // (dropped and counted as the console's own lines there, when stderr
    // takes nothing).
    void setStream(LogCategory category, const String& name);
    // Takes over the file (closed by the console). A category that leaves
    // a file closes it and sends the other categories on it to stdout.
    void setStream(LogCategory category, std::FILE* file, const String& name);
    String getFilename(LogCategory category) const;

    // The operating system, from uname; the TRACE line on request.
    void infoSystem(bool trace);
    // Name, release and version joined by blanks.
    String getOs();
    String getOsName();
    String getOsVersion();
    String getOsPatch();

    // Hands a finished line (as the console composed it) to the system log.
    static void systemLog(const String& line);

    // Test seams: a receiver that takes every log() call in the console's
    // place, on the calling thread (null: none; it must outlive its use);
    // where printed lines go besides the files (null: the system log; the
    // sink must outlive its use); and the clock of the stamps (milliseconds
    // since the epoch).
    void setReceiver(ILogSink* receiver) { m_receiver.store(receiver); }
    ILogSink* getReceiver() const { return m_receiver.load(); }
    void setSink(ILineSink* sink);
    void setClock(unsigned long (*clock)());

private:
    void main();
    // True when the calling thread must print its line itself.
    bool printsDirectly() const;
    // Prints the non-empty lines, unflushed, and gives every line back to
    // the free list.
    void printQueued(SimpleLinkedList& lines);
    // Writes out the lines that wait for their file.
    void flush();
    // Under m_lock: the buffer of lines that wait for file, once the lines
    // that wait for another output (or in another process) are written.
    std::string& pendingFor(std::FILE* file);
    // Under m_lock; with flush true, flushes too.
    void write(LogCategory category, const String& line, unsigned long now, bool flush);
    // Under m_lock: hands the waiting lines to their file (or drops them
    // in the child of a fork).
    void writePending();
    // The writer of stdout or stderr; null for another file.
    arch::StandardOutput* standardOutput(std::FILE* file);
    // Under m_lock: whether the file may end inside a line.
    bool endsCut(std::FILE* file) const;
    void closeUnshared(std::FILE* file, LogCategory keep);
    String& osField(String& field);

    mutable Mutex m_lock;
    // The line being printed, its buffer kept from line to line.
    String m_line;
    // Printed lines, dated, that wait for one write to their file (a file
    // written by its descriptor), and arch::forkCount() when they began.
    std::string m_pending;
    std::FILE* m_pendingFile;
    unsigned int m_pendingForks;
    arch::StandardOutput m_standardOutput;
    arch::StandardOutput m_standardError;
    String m_osName;
    String m_osVersion;
    String m_osPatch;
    Stream m_streams[4];
    std::atomic<bool> m_running;
    std::atomic<pthread_t> m_writer;
    // arch::forkCount() when the console was built.
    unsigned int m_forks;
    std::atomic<ILogSink*> m_receiver;
    ILineSink* m_sink;
    unsigned long (*m_clock)();
    Task<Console> m_task;
    Queue m_queue;
};

}  // namespace z2iveroded
