// Calls where a forced stop of the thread (pthread_cancel) may take effect
// and start unwinding its stack. AddressSanitizer is not told of that
// unwinding: the frames it leaves keep the sanitizer's guard marks, and the
// sanitizer's own checks later in the unwinding take them for errors. A
// call made through cancellationPoint() clears the marks of the whole
// stack when a forced unwind leaves it. Without the sanitizer it is the
// bare call.
#pragma once

namespace z2iveroded {
namespace arch {

namespace detail {

// Clears the stack's marks when destroyed before dismiss().
class UnwindMarks {
public:
    UnwindMarks() = default;
    ~UnwindMarks();
    UnwindMarks(const UnwindMarks&) = delete;
    UnwindMarks& operator=(const UnwindMarks&) = delete;

    void dismiss() { m_returned = true; }

private:
    bool m_returned = false;
};

}  // namespace detail

// The call's result (a POSIX code or count).
template <class Call>
int cancellationPoint(Call call)
{
    detail::UnwindMarks marks;
    int result = call();
    marks.dismiss();
    return result;
}

}  // namespace arch
}  // namespace z2iveroded
