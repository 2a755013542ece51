// The Python module quelda: converts conditions, arrays and errors, and calls the program's
// own run code (the same driver, readers, analysis, report and pages). Nothing is analysed
// or formatted here that the program does not do itself.

#include "input/array_source.hpp"
#include "input/memory_source.hpp"
#include "input/resampler.hpp"
#include "input/textgrid.hpp"
#include "output/frame_receiver.hpp"
#include "output/frame_values.hpp"
#include "output/interval_table.hpp"
#include "output/report.hpp"
#include "output/table_columns.hpp"
#include "output/table_row.hpp"
#include "quelda/error.hpp"
#include "quelda/sample_conditions.hpp"
#include "quelda/track_settings.hpp"
#include "run/c_locale.hpp"
#include "run/conditions.hpp"
#include "run/driver.hpp"
#include "run/memory_run.hpp"
#include "run/usable_cores.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace py = pybind11;

namespace {

// The C locale in this thread while it lives: whatever the run still formats or reads with
// the C library (the reader of the conditions, a page's texts, this module's repr) gives and
// takes "25.6" whatever LC_NUMERIC the process has been given.
using quelda::c_locale_scope;

// The module's exception types, made once when the module is imported.
struct error_types {
    // All three stay empty until the module's import code assigns them, and the raise helpers
    // below use them without a check. Each type must therefore be made before any function that
    // can raise it is callable.
    py::object condition_error;
    py::object analysis_error;
    // The category that warn_notes hands to PyErr_WarnEx. It reports what the reader accepted but
    // found odd, so unlike the two error types it does not by itself stop the read.
    py::object condition_warning;
};

error_types& errors() {
    // Allocated with new and not deleted, so no destructor runs at process exit. A plain static
    // object would then drop its Python references after the interpreter had been shut down.
    static error_types* types = new error_types; // lives as long as the interpreter
    return *types;
}

// What the program says on standard error after the message (the line and the value of a
// condition file, the frame of an analysis error); None when the message says all.
// The program's text as a Python str: UTF-8, a file name's bytes that are not UTF-8 as the
// surrogates os.fsdecode gives them, so that no message fails to be made.
py::str text_of(const std::string& text) {
    // PyUnicode_DecodeUTF8 returns a new reference, which reinterpret_steal takes over without
    // counting it again. Under surrogateescape a stray byte such as 0xE9 becomes the code point
    // U+DCE9, from which os.fsencode gets the same byte back.
    auto str = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        text.data(), static_cast<py::ssize_t>(text.size()), "surrogateescape"));
    // A null result means that Python already has an error pending, such as MemoryError.
    // error_already_set picks that error up, so it reaches the caller unchanged.
    if (!str) {
        throw py::error_already_set();
    }
    return str;
}

// Becomes the explanation attribute of both ConditionError and AnalysisError. An empty detail is
// given as None, so Python code can test for it without comparing strings.
py::object explanation_of(const quelda::fatal_error& error) {
    if (error.detail().empty()) {
        return py::none();
    }
    return text_of(error.detail());
}

// ConditionError with the program's message; .number is the value's number, None when the
// fault is not one value (the file cannot be opened, or ends too early).
[[noreturn]] void raise_condition_error(const quelda::fatal_error& error) {
    // Stays None for each cause but condition_value. fatal_error::number() is 0 for those other
    // causes, and 0 would look like a value's number.
    py::object number = py::none();
    if (error.cause() == quelda::fatal_error::cause::condition_value) {
        number = py::int_(error.number());
    }
    // The exception is built as an object first, by calling its type, because number and
    // explanation have to be set on the instance before it is raised. Raising by type and text
    // alone would leave no instance to set them on.
    py::object exception = errors().condition_error(text_of(error.message()));
    exception.attr("number") = number;
    exception.attr("explanation") = explanation_of(error);
    // Makes the instance Python's pending error. The throw on the next line collects that pending
    // error and carries it through the C++ frames to pybind11, so the two lines belong together in
    // this order.
    PyErr_SetObject(errors().condition_error.ptr(), exception.ptr());
    throw py::error_already_set();
}

// The program's message without the line end that messages on standard error carry.
std::string message_of(const quelda::fatal_error& error) {
    // Works on a copy, since the error keeps its text exactly as it is printed. All trailing line
    // ends go, so "stopped\n\n" gives "stopped", while line ends inside the text stay.
    std::string message = error.message();
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return message;
}

// A memory stream that gathers what is written there (the readers' notes), as lines.
class text_lines {
  public:
    // open_memstream keeps the addresses of text_ and size_ and writes the buffer's place and
    // length there on each flush and on close. It returns null when it cannot make the stream, a
    // case that the destructor and lines() both test for.
    text_lines() : stream_(open_memstream(&text_, &size_)) {}
    ~text_lines() {
        if (stream_ != nullptr) {
            // The stream is closed before the buffer is freed, because closing flushes what is
            // still pending and may move the buffer. Freeing first would let fclose write into
            // released memory.
            std::fclose(stream_);
        }
        std::free(text_);
    }
    // Copying is ruled out because the C stream holds the addresses of this object's own members.
    // A copy would also free the same buffer a second time.
    text_lines(const text_lines&) = delete;
    text_lines& operator=(const text_lines&) = delete;
    std::FILE* stream() const { return stream_; }
    // Can be called while the stream is still open. Empty lines are kept and a last line without a
    // line end counts as a line: "a\n\nb" gives "a", "" and "b".
    std::vector<std::string> lines() {
        std::vector<std::string> lines;
        // The flush is what brings text_ and size_ up to date. Without it they could still
        // describe an earlier state, or nothing at all. A stream that was not made, or a failed
        // flush, gives no lines.
        if (stream_ == nullptr || std::fflush(stream_) != 0) {
            return lines;
        }
        std::string line;
        for (std::size_t i = 0; i < size_; ++i) {
            if (text_[i] == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(text_[i]);
            }
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        return lines;
    }

  private:
    // text_ and size_ must stay declared before stream_. Members are initialised in the order of
    // declaration, so with stream_ first the initialisers here would overwrite what open_memstream
    // had already stored in them.
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// ---------------------------------------------------------------------------------------
// Conditions

struct conditions {
    // Wrapped in a type of the module's own, so that Python sees a class which hands out read-only
    // properties. Conditions made from Python arguments, a file, the sample text or a pickle have
    // all passed through the program's condition reader.
    quelda::analysis_condition c;
};

// An integer argument as the condition file would hold it: its digits. integer_value
// saturates at the limits of 32 bits, so a larger number is written as the limit.
std::string integer_text(py::handle value, const char* name) {
    // Accepts whatever offers __index__, so Python ints and numpy integers pass, while a float
    // such as 10.0 is refused and not quietly cut to an integer.
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string("quelda.Conditions: ") + name +
                             " must be an integer, not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) {
        throw py::error_already_set();
    }
    int overflow = 0;
    // On overflow the call returns -1 and sets the flag to the sign of the number, without
    // raising. The value is therefore replaced below before it is used. No error check is needed,
    // because number is known to be a Python int here.
    long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) {
        v = overflow > 0 ? std::numeric_limits<long long>::max()
                         : std::numeric_limits<long long>::min();
    }
    // Brings each number into 32 bits, so 3000000000 is written as 2147483647 and leaves the range
    // decision to the reader. A number beyond long long was moved to that type's limit above and
    // ends at the same 32-bit limit.
    v = std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max());
    return std::to_string(v);
}

// A real argument as the condition file would hold it: the shortest text that reads back as
// the same double, so that 25.6 gives what "25.6" in a file gives.
std::string real_text(py::handle value, const char* name) {
    // Text is turned away here so that the message names the argument. PyFloat_AsDouble would
    // refuse it too, but in words that do not say which condition was meant.
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
        throw py::type_error(std::string("quelda.Conditions: ") + name + " must be a number");
    }
    double v = PyFloat_AsDouble(value.ptr());
    // -1.0 is both a legal value and the error mark of PyFloat_AsDouble, so only the pending error
    // tells them apart. A plain -1.0 skips this block and is written out like other numbers.
    if (v == -1.0 && PyErr_Occurred() != nullptr) {
        // An integer too large for a double is as far out of every range as infinity.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
            throw py::error_already_set();
        }
        // The overflow error has to be cleared before Python is called again, since the comparison
        // below must not start with an error pending. That comparison finds the sign: 10**400
        // becomes infinity and -10**400 becomes minus infinity.
        PyErr_Clear();
        const int negative = PyObject_RichCompareBool(value.ptr(), py::int_(0).ptr(), Py_LT);
        if (negative < 0) {
            throw py::error_already_set();
        }
        v = negative != 0 ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
    }
    char text[64];
    // to_chars without a precision writes the shortest text that reads back to the same double and
    // takes no notice of the locale. Such a text needs at most 24 characters, so 64 are ample and
    // the result code is not looked at.
    const auto written = std::to_chars(text, text + sizeof text, v);
    return std::string(text, written.ptr);
}

// The nine values as the text of a condition file, read by the program's own reader.
conditions make_conditions(py::handle sample_freq, py::handle min_pitch, py::handle max_pitch,
                           py::handle frame_ms, py::handle window_ms, py::handle pixels_per_frame,
                           py::handle voiced_threshold, py::handle amplitude_threshold,
                           py::handle lpc_order) {
    // The nine lines must keep this order, since a ConditionError's number counts the values by
    // their place in the file. Each argument is turned into text before anything is read, so a
    // wrong type raises TypeError ahead of any range error.
    std::string text;
    text += "Sample Freq  =" + integer_text(sample_freq, "sample_freq") + "\n";
    text += "Min. Pitch   =" + integer_text(min_pitch, "min_pitch") + "\n";
    text += "Max. Pitch   =" + integer_text(max_pitch, "max_pitch") + "\n";
    text += "Frame Length =" + real_text(frame_ms, "frame_ms") + "\n";
    text += "WindowLength =" + real_text(window_ms, "window_ms") + "\n";
    text += "Pixels/Frame =" + integer_text(pixels_per_frame, "pixels_per_frame") + "\n";
    text += "Voiced Thres =" + real_text(voiced_threshold, "voiced_threshold") + "\n";
    text += "Ampl. Thres  =" + integer_text(amplitude_threshold, "amplitude_threshold") + "\n";
    text += "LPC Order    =" + integer_text(lpc_order, "lpc_order") + "\n";
    // The stream reads straight from the string's own storage. text must therefore stay alive and
    // unchanged until the stream is closed.
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    if (file == nullptr) {
        throw std::runtime_error("quelda.Conditions: no memory for the condition text");
    }
    conditions result;
    try {
        // Declared inside the try block so that the caller's locale is back before the catch block
        // runs. Python objects are then made and exceptions raised under the caller's own
        // settings.
        const c_locale_scope c_locale;
        result.c = quelda::read_conditions(file, "quelda.Conditions");
    } catch (const quelda::fatal_error& error) {
        // Closed here as well as on the normal way out, because raise_condition_error does not
        // return and the fclose after the block would be skipped.
        std::fclose(file);
        raise_condition_error(error);
    }
    std::fclose(file);
    return result;
}

// A path as the bytes the operating system is given: os.fsencode of a str, bytes or
// os.PathLike, so that a name that is not UTF-8 is the file's own name. A NUL would end the
// name early, and another file would be read: it is refused.
std::string path_bytes(py::handle path, const char* function) {
    // The object returned by os.fsencode is held in encoded for the whole function, because data
    // points into it until the bytes have been copied into name.
    const py::object encoded = py::module_::import("os").attr("fsencode")(path);
    char* data = nullptr;
    py::ssize_t size = 0;
    // Passing a size pointer makes Python accept bytes with a NUL inside and report their full
    // length. Without it Python would raise its own error, and the message below that names the
    // calling function could not be given.
    if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &size) != 0) {
        throw py::error_already_set();
    }
    std::string name(data, static_cast<std::size_t>(size));
    if (name.find('\0') != std::string::npos) {
        throw py::value_error(std::string(function) + ": the path has a NUL character in it");
    }
    return name;
}

// Each note of the condition reader as a quelda.ConditionWarning.
void warn_notes(text_lines& notes) {
    // PyErr_WarnEx returns nonzero when the user's warning filters turn the warning into an
    // exception. That exception is passed on at once, so the notes after it are not given and the
    // read as a whole fails.
    for (const std::string& line : notes.lines()) {
        if (PyErr_WarnEx(errors().condition_warning.ptr(), line.c_str(), 1) != 0) {
            throw py::error_already_set();
        }
    }
}

conditions read_conditions_file(py::handle path) {
    // Done before the locale scope and outside the try block, since it calls into Python and
    // raises Python errors, not fatal_error.
    const std::string name = path_bytes(path, "quelda.Conditions.read");
    text_lines notes;
    conditions result;
    try {
        const c_locale_scope c_locale;
        result.c = quelda::read_condition_file(name, notes.stream());
    } catch (const quelda::fatal_error& error) {
        raise_condition_error(error);
    }
    // Reached only after a successful read: a file that is refused raises ConditionError and its
    // notes are dropped. The warnings are given after the locale scope has ended, because a Python
    // warning handler may run at this point.
    warn_notes(notes);
    return result;
}

bool operator==(const quelda::analysis_condition& a, const quelda::analysis_condition& b) {
    // Compares both forms of the threshold. conditions_state holds just the double, from which the
    // float follows, so equal conditions also have equal states and therefore equal hashes. A new
    // setting must be added here and in conditions_state together.
    return a.sampling_frequency == b.sampling_frequency && a.min_pitch == b.min_pitch &&
           a.max_pitch == b.max_pitch && a.frame_length == b.frame_length &&
           a.window_length == b.window_length && a.pixels_per_frame == b.pixels_per_frame &&
           a.voiced_threshold == b.voiced_threshold && a.voicing_threshold == b.voicing_threshold &&
           a.amplitude_threshold == b.amplitude_threshold && a.lpc_order == b.lpc_order;
}

// The conditions of the sample condition file that comes with quelda (samples/quelda.cfg).
conditions sample_conditions() {
    // A private, writable copy, because fmemopen takes a non-const buffer. The stream reads from
    // it until it is closed.
    std::string text(quelda::sample_condition_text);
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    if (file == nullptr) {
        throw std::runtime_error("quelda.Conditions: no memory for the condition text");
    }
    const c_locale_scope c_locale;
    conditions result{quelda::read_conditions(file, "quelda.cfg")};
    std::fclose(file);
    return result;
}

// The stored values, which equality, hashing and pickling see: the lengths in samples, and
// the voicing threshold as the double it was given (voiced_threshold is that as a float).
py::tuple conditions_state(const conditions& c) {
    // The order is a contract with conditions_from_state, which reads the entries by index: 0 is
    // the sampling frequency, 3 and 4 are the lengths in samples, and 6 is the threshold. Changing
    // it changes the pickle format and the hashes.
    return py::make_tuple(c.c.sampling_frequency, c.c.min_pitch, c.c.max_pitch, c.c.frame_length,
                          c.c.window_length, c.c.pixels_per_frame, c.c.voicing_threshold,
                          c.c.amplitude_threshold, c.c.lpc_order);
}

// The conditions of a state, read by the condition file's reader: the lengths written in
// milliseconds that give the same samples again. A state that is not conditions is refused.
conditions conditions_from_state(const py::tuple& state) {
    const auto refused = [] {
        return py::value_error("quelda.Conditions: the pickled state is not conditions");
    };
    if (state.size() != 9) {
        throw refused();
    }
    int fs = 0;
    // Checks the three entries that the arithmetic below needs as integers. The other six go to
    // make_conditions as they are, and it does its own type and range checks.
    try {
        fs = state[0].cast<int>();
        static_cast<void>(state[3].cast<int>());
        static_cast<void>(state[4].cast<int>());
    } catch (const py::cast_error&) {
        throw refused();
    }
    // The frequency is a divisor in ms() below, so zero or less is refused here and not left to
    // the reader's range check.
    if (fs <= 0) {
        throw refused();
    }
    // Turns samples back into milliseconds. At 10000 Hz a frame of 100 samples gives 100 * 1000 /
    // 10000 = 10 ms, and a window of 256 samples gives 25.6 ms, from which the reader computes the
    // sample counts anew.
    const auto ms = [&](int i) { return py::float_(state[i].cast<int>() * 1000.0 / fs); };
    conditions made = make_conditions(state[0], state[1], state[2], ms(3), ms(4), state[5],
                                      state[6], state[7], state[8]);
    // The proof of the round trip: the state of the new conditions must equal the one given. A
    // length that came back one sample off, or a number that was clamped to 32 bits on the way,
    // ends here and does not yield slightly different conditions.
    if (!conditions_state(made).equal(state)) {
        throw refused();
    }
    return made;
}

// ---------------------------------------------------------------------------------------
// Results

template <typename T> py::array_t<T> column(std::size_t n) {
    // The cells are not initialised. Callers have to write every one before the array is handed
    // out.
    return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// An array of n values, value(i) the i-th.
template <typename T, typename F> py::array_t<T> filled(std::size_t n, const F& value) {
    auto a = column<T>(n);
    for (std::size_t i = 0; i < n; ++i) {
        // value is called once for each index, from 0 upward. Python's lock must be held
        // throughout, since the array is a Python object.
        a.mutable_data()[i] = value(i);
    }
    return a;
}

void freeze(py::array& a) {
    // Sets numpy's own writeable flag. The arrays of a Result are handed out by reference, so
    // without this a write through one property would change what every later reader of that
    // Result sees.
    a.attr("flags").attr("writeable") = false;
}

// A column's cells as numpy values of its type: an empty cell is NaN for numbers held as
// floats and False for a flag; a time is in seconds.
template <typename T> T value_of(const quelda::table_cell& cell) {
    using quelda::table_cell;
    // The kind of the cell, not T, decides which member is read and how it is scaled, so one cell
    // can be put into any numpy type. The cases that hold a value return from the switch, and only
    // an empty cell goes on to the code after it.
    switch (cell.what) {
    case table_cell::kind::integer:
        return static_cast<T>(cell.integer);
    case table_cell::kind::real:
        return static_cast<T>(cell.real);
    case table_cell::kind::microseconds:
        // Times are kept as whole microseconds and scaled only here: 25600 becomes 0.0256 s.
        return static_cast<T>(static_cast<double>(cell.integer) / 1e6);
    case table_cell::kind::fixed: {
        // The value as the table writes it.
        double unit = 1.0;
        // Builds the power of ten for the column's decimals. With decimals = 2 the unit is 100, so
        // a stored 12345 gives 123.45, and with decimals = 0 the number stays as it is.
        for (int i = 0; i < cell.decimals; ++i) {
            unit *= 10.0;
        }
        return static_cast<T>(static_cast<double>(cell.integer) / unit);
    }
    case table_cell::kind::empty:
        break;
    }
    // Only floating types can hold NaN. For the others an empty cell becomes T{}, that is 0 or
    // False, so a caller that must tell empty from False has to look at the cell's kind itself, as
    // result::table does for flags.
    if constexpr (std::is_floating_point_v<T>) {
        return std::numeric_limits<T>::quiet_NaN();
    }
    return T{};
}

// The array of one column over the frames, in the numpy type of its column type.
py::array column_array(const quelda::memory_run& run, const quelda::table_column& column) {
    const std::vector<quelda::frame_record>& frames = run.frames();
    const quelda::table_layout layout = quelda::table_layout_of(run.description());
    // The argument's value is not used: it only carries the type, so fill(float{}) makes a float32
    // array. All uses share one loop, which keeps the cells in frame order.
    const auto fill = [&]<typename T>(T) {
        py::array_t<T> a(static_cast<py::ssize_t>(frames.size()));
        T* out = a.mutable_data();
        for (const quelda::frame_record& f : frames) {
            *out++ = value_of<T>(column.cell(f, layout, column.entry));
        }
        return py::array(a);
    };
    switch (column.type) {
    case quelda::column_type::count:
        return fill(std::int64_t{});
    case quelda::column_type::whole:
        return fill(std::int32_t{});
    case quelda::column_type::real:
        return fill(float{});
    case quelda::column_type::seconds:
    case quelda::column_type::optional_whole:
    case quelda::column_type::fixed:
        // These three column types go into doubles because their cells may be empty or scaled, and
        // an integer array would have no way to show an empty cell as NaN.
        return fill(double{});
    case quelda::column_type::flag:
        return fill(bool{});
    }
    return fill(double{});
}

// The frames x (p/2) array of a group of formant columns.
py::array formant_array(const quelda::memory_run& run, quelda::column_group group) {
    const std::vector<quelda::frame_record>& frames = run.frames();
    const int order = run.description().condition.lpc_order;
    // Half the order, rounded down: order 10 gives 5 formants, order 14 gives 7, and orders 0 and
    // 1 give an array with no columns but still one row for each frame.
    const std::size_t half = order > 0 ? static_cast<std::size_t>(order / 2) : 0;
    py::array_t<float> a({static_cast<py::ssize_t>(frames.size()), static_cast<py::ssize_t>(half)});
    // The array is stored row by row, so one running pointer fills it. That relies on the column
    // list naming the entries of a group once each and in ascending order. A missing or repeated
    // entry would shift all the values after it.
    float* out = a.mutable_data();
    const quelda::table_layout layout = quelda::table_layout_of(run.description());
    for (const quelda::frame_record& f : frames) {
        for (const quelda::table_column& column : quelda::table_column_list()) {
            // The table lists the formant columns of the largest order whatever the run used.
            // Entries from half upward are left out, as they lie beyond the width of the array.
            if (column.group == group && static_cast<std::size_t>(column.entry) < half) {
                *out++ = value_of<float>(column.cell(f, layout, column.entry));
            }
        }
    }
    return a;
}

struct result {
    // Shared and const: copies of a result refer to the same frames and pages, and nothing reached
    // through a result can change them. For a failed run, analyse makes the partial result from
    // the same record.
    std::shared_ptr<const quelda::memory_run> record;
    // Keyed by the table's column names, which are also the names of the Python properties. The
    // track columns are present only when the run had tracks, and their properties test for that.
    std::map<std::string, py::array, std::less<>> arrays; // the columns of their own
    py::array formant_hz, bandwidth_hz;
    py::list warnings;

    // Makes all arrays at once, so later property reads hand out the same objects. It creates
    // numpy arrays and must therefore run with Python's lock held, which is why analyse builds the
    // result after its unlocked block.
    explicit result(std::shared_ptr<const quelda::memory_run> from) : record(std::move(from)) {
        for (const quelda::table_column& column :
             quelda::table_column_list(record->description().tracks)) {
            // The formant groups are passed over here, because they are gathered into the two
            // frames x (p/2) arrays below and not kept as one array for each column.
            if (column.group == quelda::column_group::own ||
                column.group == quelda::column_group::track) {
                py::array a = column_array(*record, column);
                freeze(a);
                arrays.emplace(column.name, std::move(a));
            }
        }
        formant_hz = formant_array(*record, quelda::column_group::formant_frequency);
        bandwidth_hz = formant_array(*record, quelda::column_group::formant_bandwidth);
        freeze(formant_hz);
        freeze(bandwidth_hz);
        for (const std::string& warning : record->warnings()) {
            warnings.append(warning);
        }
    }

    // The table's columns for pandas: name, values and, for a flag, where a cell is empty.
    py::list table() const {
        // Computes its arrays anew on each call and does not freeze them, so the caller may change
        // them without touching the arrays that the properties share.
        py::list columns;
        for (const quelda::table_column& column :
             quelda::table_column_list(record->description().tracks)) {
            py::object empty = py::none();
            // Only flags need the extra mask. An empty cell in a bool array reads as False, the
            // same as a real False, whereas the floating columns already show it as NaN.
            if (column.type == quelda::column_type::flag) {
                const quelda::table_layout layout = quelda::table_layout_of(record->description());
                py::array_t<bool> where(static_cast<py::ssize_t>(record->frames().size()));
                bool* out = where.mutable_data();
                for (const quelda::frame_record& f : record->frames()) {
                    *out++ = column.cell(f, layout, column.entry).what ==
                             quelda::table_cell::kind::empty;
                }
                empty = where;
            }
            columns.append(py::make_tuple(column.name, column_array(*record, column), empty));
        }
        return columns;
    }

    py::list pages() const {
        const quelda::screen_size size = record->page_size();
        py::list list;
        for (std::size_t g = 0; g < record->page_count(); ++g) {
            const std::vector<std::uint8_t> rgb = record->page_rgb(g);
            // The shape is rows, columns, colour, so the height comes first. The copy fills the
            // array from the start of its buffer, which needs rgb to hold height * width * 3 bytes
            // in that order.
            py::array_t<std::uint8_t> page({size.height, size.width, 3});
            std::copy(rgb.begin(), rgb.end(), page.mutable_data());
            list.append(page);
        }
        return list;
    }

    // The web page into path; a path that is the speech file is refused, as the program
    // refuses it, and a file that cannot be written raises OSError.
    void html(const py::object& path, bool audio) const {
        // Taken before the lock is released below, because encoding the path calls into Python.
        const std::string name = path_bytes(path, "quelda.Result.html");
        quelda::output_plan plan;
        // analyse names the record of an array run "(array)". Such a run has no speech file that
        // the page could overwrite, so the plan then lists no input.
        if (record->speech_file_name() != "(array)") {
            plan.inputs.push_back({record->speech_file_name(), "speech file"});
        }
        plan.outputs.push_back({quelda::output_kind::web_page, name, name});
        try {
            // Checked before anything is written, and inside the try block so that a refusal is
            // raised as OSError, just as a failed write is.
            quelda::refuse_clashing_outputs(plan);
            // Ends with the try block, so when write_page throws, the lock is taken back before
            // the handler touches Python. Moving this line above the try would make the handler
            // create Python objects without the lock.
            const py::gil_scoped_release unlocked;
            const c_locale_scope c_locale;
            record->write_page(name, name, audio);
        } catch (const quelda::fatal_error& error) {
            PyErr_SetObject(PyExc_OSError, text_of(message_of(error)).ptr());
            throw py::error_already_set();
        }
    }

    py::object png(std::size_t g) const {
        // Gives None and no exception, because _repr_png_ calls this with page 0 even for a run
        // without pages. The page_png method does its own range check first and raises IndexError.
        if (g >= record->page_count()) {
            return py::none();
        }
        const std::vector<unsigned char> png = record->page_png(g);
        return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
    }
};

// ---------------------------------------------------------------------------------------
// Pickling a result: its record, the plain values as their bytes. A pickle is read by the
// same build of the module that wrote it (the sizes of the values are checked).

template <typename T> py::bytes bytes_of(const T* values, std::size_t n) {
    // Copying raw bytes is valid only for trivially copyable types. Giving frame_record, run_state
    // or source_info a member such as std::string stops the compile here, before a pickle could
    // hold dead pointers.
    static_assert(std::is_trivially_copyable_v<T>);
    return py::bytes(reinterpret_cast<const char*>(values), n * sizeof(T));
}

std::string bytes_text(py::handle bytes) {
    // Checked first because reinterpret_borrow below takes the object's type on trust. Each text
    // and each block of values in a pickled result is read through here.
    if (!PyBytes_Check(bytes.ptr())) {
        throw py::value_error("quelda.Result: the pickled state is not a result");
    }
    return std::string(py::reinterpret_borrow<py::bytes>(bytes));
}

template <typename T> std::vector<T> values_of(py::handle bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    // The bytes are copied out and then moved into a vector<T> with memcpy, so T's alignment does
    // not depend on where Python placed them.
    const std::string text = bytes_text(bytes);
    // A length that is not a whole number of values cannot have come from bytes_of with the same
    // T: 3 bytes are refused for int16, while 4 bytes give two samples and an empty block gives
    // none.
    if (text.size() % sizeof(T) != 0) {
        throw py::value_error("quelda.Result: the pickled state is not a result");
    }
    std::vector<T> values(text.size() / sizeof(T));
    std::memcpy(values.data(), text.data(), text.size());
    return values;
}

// For the parts that bytes_of wrote with n = 1. No value or more than one is refused, which also
// catches a structure whose size differs from the one that was pickled.
template <typename T> T value_of(py::handle bytes) {
    const std::vector<T> values = values_of<T>(bytes);
    if (values.size() != 1) {
        throw py::value_error("quelda.Result: the pickled state is not a result");
    }
    return values[0];
}

py::tuple result_state(const result& r) {
    // Takes the record's plain contents. The numpy arrays of the result are not stored, since the
    // result constructor rebuilds them from the frames when the pickle is read.
    const quelda::memory_run::kept rec = r.record->contents();
    py::list pages;
    for (const std::vector<unsigned char>& page : rec.pages.deflated) {
        pages.append(bytes_of(page.data(), page.size()));
    }
    // Notes, warnings and file names travel as bytes and not as str, because a file name in them
    // need not be valid UTF-8 and would then fail to convert.
    const auto lines = [](const std::vector<std::string>& texts) {
        py::list list;
        for (const std::string& line : texts) {
            list.append(py::bytes(line));
        }
        return list;
    };
    // Fourteen entries, which result_from_state reads by index. A new entry must be added at the
    // same place in both functions, and the expected size there raised with it.
    return py::make_tuple(
        py::bytes(rec.speech_file_name), rec.begun, py::bytes(rec.description.speech_file_name),
        conditions_state(conditions{rec.description.condition}),
        bytes_of(&rec.description.state, 1), bytes_of(&rec.description.source, 1),
        rec.description.frames_as_they_come, bytes_of(rec.frames.data(), rec.frames.size()),
        py::make_tuple(rec.pages.size.width, rec.pages.size.height), pages, lines(rec.notes),
        lines(rec.warnings), bytes_of(rec.samples.data(), rec.samples.size()),
        rec.description.tracks);
}

result result_from_state(const py::tuple& state) {
    if (state.size() != 14) {
        throw py::value_error("quelda.Result: the pickled state is not a result");
    }
    quelda::memory_run::kept rec;
    rec.speech_file_name = bytes_text(state[0]);
    rec.begun = state[1].cast<bool>();
    rec.description.speech_file_name = bytes_text(state[2]);
    // The conditions go back through the condition reader and its equality check, so altered
    // conditions are refused here before any frame is read.
    rec.description.condition = conditions_from_state(state[3].cast<py::tuple>()).c;
    rec.description.state = value_of<quelda::run_state>(state[4]);
    rec.description.source = value_of<quelda::source_info>(state[5]);
    rec.description.frames_as_they_come = state[6].cast<bool>();
    rec.frames = values_of<quelda::frame_record>(state[7]);
    const auto size = state[8].cast<py::tuple>();
    rec.pages.size = {size[0].cast<int>(), size[1].cast<int>()};
    // The size must be known to be sensible before the pages are used, because pages() makes
    // arrays of height x width x 3 from it. Zero is allowed, while -1 or 5000 is refused.
    if (rec.pages.size.width < 0 || rec.pages.size.width > 4096 || rec.pages.size.height < 0 ||
        rec.pages.size.height > 4096) {
        throw py::value_error("quelda.Result: the pickled state is not a result");
    }
    for (const py::handle page : state[9].cast<py::list>()) {
        rec.pages.deflated.push_back(values_of<unsigned char>(page));
    }
    for (const py::handle line : state[10].cast<py::list>()) {
        rec.notes.push_back(bytes_text(line));
    }
    for (const py::handle line : state[11].cast<py::list>()) {
        rec.warnings.push_back(bytes_text(line));
    }
    rec.samples = values_of<std::int16_t>(state[12]);
    rec.description.tracks = state[13].cast<bool>();
    // The record is rebuilt first, then the result constructor derives all arrays from it just as
    // it does after a fresh analysis. The tracks flag must be set by then, as it decides which
    // columns are made.
    return result(std::make_shared<quelda::memory_run>(std::move(rec)));
}

// ---------------------------------------------------------------------------------------
// The analysis

// AnalysisError with the program's message, its status and the frames before it.
[[noreturn]] void raise_analysis_error(const quelda::fatal_error& error, result partial) {
    // As with ConditionError, the instance is made first so that its attributes can be set.
    // partial is taken by value and moved into a Python object, and the exception then keeps it
    // alive.
    py::object exception = errors().analysis_error(text_of(message_of(error)));
    exception.attr("partial") = py::cast(std::move(partial));
    exception.attr("status") = error.status();
    exception.attr("explanation") = explanation_of(error);
    PyErr_SetObject(errors().analysis_error.ptr(), exception.ptr());
    throw py::error_already_set();
}

std::string type_name(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// An integer argument from lowest to highest, or none; out of that range (however large)
// it is refused with what it must be.
std::optional<int> integer_argument(const py::object& value, const char* name, int lowest,
                                    int highest, const std::string& must_be) {
    // None means that the caller did not give the argument. What follows from that is left to the
    // caller: a default for jobs, the file's usual treatment for channel, and an error for an
    // array's sample_rate.
    if (value.is_none()) {
        return std::nullopt;
    }
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string("quelda.analyse: ") + name + " must be an integer, not " +
                             type_name(value));
    }
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    // overflow is tested as well because v is then just -1. For channel, 0 is refused by the lower
    // bound 1, and 10**30 is refused by the flag. The message prints the Python number itself, so
    // it shows all the digits the caller gave.
    if (overflow != 0 || v < lowest || v > highest) {
        throw py::value_error(std::string("quelda.analyse: ") + name + " must be " + must_be +
                              ", not " + std::string(py::str(number)));
    }
    return static_cast<int>(v);
}

// The source of a run's samples: a file the run opens itself, or samples held in memory.
struct samples {
    // The sources are given spans over this array's memory and not a copy made here, so held has
    // to outlive them. At most one of the two optionals is filled, and none for a file.
    py::array held; // the caller's array, kept while the run reads it
    std::optional<quelda::memory_source> as_given;
    std::optional<quelda::array_source> converted;
    // The pointer leads into this object, so the samples object must neither move nor end before
    // the run does. Null tells the run that no samples are held in memory, and it opens the file
    // itself.
    quelda::sample_source* source() {
        if (as_given) {
            return &*as_given;
        }
        return converted ? &*converted : nullptr;
    }
};

// int16 samples at the analysis rate are taken as they are; others go through the audio
// reader as the file of the same samples would.
void array_samples(const py::array& array, const conditions& c, const py::object& sample_rate,
                   const py::object& channel, const quelda::input_options& options, samples& into) {
    // Also refuses an array of shape (n, 1): the caller has to pick the channel, and the samples
    // are not flattened here.
    if (array.ndim() != 1) {
        throw py::value_error("quelda.analyse: the samples must be a 1-D array (one channel), "
                              "not an array of " +
                              std::to_string(array.ndim()) + " dimensions");
    }
    // Samples in the other byte order are the same numbers: made native first.
    const py::array native =
        array.dtype().attr("isnative").cast<bool>()
            ? array
            : py::array(array.attr("astype")(array.dtype().attr("newbyteorder")("=")));
    // The type is compared by its name, which is why the byte order was settled first: a
    // big-endian int16 array on a little-endian machine is named ">i2" and would be refused.
    const std::string kind = py::str(native.dtype());
    if (kind != "int16" && kind != "float32" && kind != "float64") {
        throw py::type_error("quelda.analyse: the samples must be int16, float32 or float64, "
                             "not " +
                             kind);
    }
    const std::optional<int> rate = integer_argument(
        sample_rate, "sample_rate", 1, std::numeric_limits<int>::max(),
        "a rate in Hz above 0 (at most " + std::to_string(std::numeric_limits<int>::max()) + ")");
    if (!rate) {
        throw py::type_error("quelda.analyse: an array needs sample_rate, the rate of its "
                             "samples in Hz");
    }
    if (!channel.is_none()) {
        throw py::value_error("quelda.analyse: an array is one channel; channel is for files");
    }
    const int rate_hz = *rate;
    // Counted from the native array before it is made contiguous, which does not change the number
    // of samples.
    const auto n = static_cast<std::size_t>(native.size());
    if (kind == "int16") {
        // The spans below need the samples side by side in memory. ensure returns a contiguous
        // array as it is and copies one with strides, such as x[::2].
        auto x = py::array_t<std::int16_t, py::array::c_style>::ensure(native);
        into.held = x;
        const std::span<const std::int16_t> samples(x.data(), n);
        // With equal rates the samples go to the analysis without a conversion. Otherwise, for
        // instance 16000 Hz samples with conditions at 10000 Hz, they take the converting source,
        // as float samples do at every rate.
        if (rate_hz == c.c.sampling_frequency) {
            into.as_given.emplace(samples, rate_hz);
        } else {
            into.converted.emplace(samples, rate_hz, options);
        }
    } else if (kind == "float32") {
        // Floats use the converting source even when the rates agree, since they still have to
        // become 16-bit integers.
        auto x = py::array_t<float, py::array::c_style>::ensure(native);
        into.held = x;
        into.converted.emplace(std::span<const float>(x.data(), n), rate_hz, options);
    } else {
        auto x = py::array_t<double, py::array::c_style>::ensure(native);
        into.held = x;
        into.converted.emplace(std::span<const double>(x.data(), n), rate_hz, options);
    }
}

// The tracks' settings of analyse(): pitch_range (MIN, MAX) in Hz, 40 <= MIN < MAX <= 1000,
// and formant_ceiling None or a whole number of Hz from 3000 to 8000.
quelda::track_settings track_settings_of(const py::object& pitch_range,
                                         const py::object& formant_ceiling) {
    quelda::track_settings settings;
    const char* const range_must =
        "quelda.analyse: pitch_range must be (MIN, MAX) in Hz with 40 <= MIN < MAX <= 1000";
    // A string is a sequence as well, so it is excluded by name: "ab" has length 2 and would
    // otherwise get as far as the bounds.
    if (!py::isinstance<py::sequence>(pitch_range) || py::isinstance<py::str>(pitch_range) ||
        py::len(pitch_range) != 2) {
        throw py::type_error(range_must);
    }
    const auto range = pitch_range.cast<py::sequence>();
    double bounds[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const py::object v = range[static_cast<std::size_t>(i)];
        // A bool counts as a number in Python, so True would pass as 1 Hz without the second test.
        if (!PyNumber_Check(v.ptr()) || py::isinstance<py::bool_>(v)) {
            throw py::type_error(range_must);
        }
        bounds[i] = v.cast<double>();
    }
    // Written as the negation of the wanted order so that NaN is refused too: each comparison with
    // NaN is false. (60, 600) passes, while (100, 100) and (30, 300) do not.
    if (!(bounds[0] >= quelda::track_pitch_lowest_hz && bounds[0] < bounds[1] &&
          bounds[1] <= quelda::track_pitch_highest_hz)) {
        throw py::value_error(std::string(range_must) + ", not (" +
                              py::str(range[0]).cast<std::string>() + ", " +
                              py::str(range[1]).cast<std::string>() + ")");
    }
    settings.f0_min_hz = bounds[0];
    settings.f0_max_hz = bounds[1];
    // None leaves formant_ceiling_hz at 0, which track_settings defines as a ceiling fitted to the
    // data.
    if (const std::optional<int> hz = integer_argument(
            formant_ceiling, "formant_ceiling", quelda::track_ceiling_lowest_hz,
            quelda::track_ceiling_highest_hz, "None or a whole number of Hz from 3000 to 8000")) {
        settings.formant_ceiling_hz = *hz;
    }
    return settings;
}

result analyse(const py::object& source, const conditions& c, const py::object& sample_rate,
               const py::object& channel, const py::object& jobs, bool keep_going, bool tracks,
               const py::object& pitch_range, const py::object& formant_ceiling) {
    // The arguments that do not depend on the source are checked first, so a wrong jobs or
    // pitch_range is reported before a file is opened or an array converted.
    const std::optional<int> workers =
        integer_argument(jobs, "jobs", 1, quelda::max_jobs,
                         "a number of workers from 1 to " + std::to_string(quelda::max_jobs));
    const quelda::track_settings track_settings = track_settings_of(pitch_range, formant_ceiling);
    const quelda::track_settings defaults;
    // Compares with a default-made track_settings to find out whether the caller asked for
    // something that would have no effect. Giving the default range explicitly without tracks is
    // therefore accepted.
    if (!tracks && (track_settings.f0_min_hz != defaults.f0_min_hz ||
                    track_settings.f0_max_hz != defaults.f0_max_hz ||
                    track_settings.formant_ceiling_hz != defaults.formant_ceiling_hz)) {
        throw py::value_error("quelda.analyse: pitch_range and formant_ceiling need tracks=True");
    }
    const bool is_array = py::isinstance<py::array>(source);
    if (!is_array && !py::isinstance<py::str>(source) && !py::isinstance<py::bytes>(source) &&
        !py::hasattr(source, "__fspath__")) {
        throw py::type_error("quelda.analyse: source must be a path or a 1-D numpy array, not " +
                             type_name(source));
    }
    // Made before the source is set up, because the readers write their notes into this record's
    // stream, and because an error while an array is converted needs a record for its partial
    // result.
    auto record = std::make_shared<quelda::memory_run>(
        is_array ? "(array)" : path_bytes(source, "quelda.analyse"));
    quelda::input_options options;
    options.notes = record->notes_stream();
    samples x;
    if (is_array) {
        try {
            // Wrong arguments leave array_samples as TypeError or ValueError and pass straight
            // through. Only a fatal_error from the converting source becomes AnalysisError, with a
            // partial result that has no frames.
            array_samples(source.cast<py::array>(), c, sample_rate, channel, options, x);
        } catch (const quelda::fatal_error& error) {
            raise_analysis_error(error, result(record));
        }
    } else {
        // A file carries its own rate or is read at the analysis rate, so a rate given here would
        // be ignored. It is refused instead, in the same way that channel is refused for arrays.
        if (!sample_rate.is_none()) {
            throw py::value_error("quelda.analyse: sample_rate is for arrays; a file's samples "
                                  "are read at the file's rate");
        }
        if (const std::optional<int> n =
                integer_argument(channel, "channel", 1, std::numeric_limits<int>::max(),
                                 "a channel's number (channels count from 1)")) {
            options.channel = *n;
        }
    }

    quelda::run_request request;
    request.condition = c.c;
    request.input = options;
    // Points into x, or is null for a file. x is a local of this function and so outlives the run
    // below.
    request.source = x.source();
    // 0 stands for a number that was not given and leaves the choice to the run.
    request.jobs = workers ? static_cast<int>(*workers) : 0;
    request.keep_going = keep_going;
    if (tracks) {
        // Set only for a run with tracks. An empty request.tracks means that no tracks are
        // followed.
        request.tracks = track_settings;
    }
    // Ctrl+C in the interpreter ends the run: asked every 1024 frames, with the lock held.
    bool python_error = false;
    std::int64_t asked = 0;
    // Holds references to two locals of this function, which is sound because run() is finished
    // with the callback before they go. Asking on every 1024th call spares the frames in between
    // the cost of taking the lock.
    request.interrupted = [&python_error, &asked] {
        if (++asked % 1024 != 0) {
            return false;
        }
        const py::gil_scoped_acquire locked;
        // PyErr_CheckSignals runs Python's signal handlers and leaves the resulting exception
        // pending, for example KeyboardInterrupt. The flag remembers this, so the code after the
        // run can tell a Python error from a failure of the analysis.
        python_error = PyErr_CheckSignals() != 0;
        return python_error;
    };
    {
        // No Python object may be touched until this block ends, apart from inside the callback,
        // which takes the lock itself. All arguments were therefore turned into plain C++ values
        // above.
        const py::gil_scoped_release unlocked;
        const c_locale_scope c_locale;
        record->run(std::move(request));
    }
    // Comes before the look at failure(), because the stopped run may have recorded a failure of
    // its own, and the pending Python exception is the one the user has to see.
    if (python_error) {
        throw py::error_already_set();
    }
    // Built for failed runs too, from whatever frames the record holds. It then becomes the
    // partial attribute of the AnalysisError.
    result done(record);
    if (record->failure()) {
        raise_analysis_error(*record->failure(), std::move(done));
    }
    return done;
}

py::object new_error(py::module_& m, const char* name, PyObject* base, const char* doc) {
    const std::string qualified = std::string("quelda.") + name;
    // The name has to include "quelda.", as Python takes the part before the last dot for the
    // type's __module__. That is what users see in a traceback.
    auto type = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr));
    if (!type) {
        throw py::error_already_set();
    }
    // The module gets one reference and the returned object keeps another, so the raise helpers
    // still have the type if Python code deletes or replaces the module's attribute.
    m.attr(name) = type;
    return type;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TextGrids: the program's reader, its interval measures and its values at a time

[[noreturn]] void raise_value_error(const quelda::fatal_error& error) {
    // For TextGrid faults, which are reported as a plain ValueError. It does not return, and
    // functions with a result can therefore end in a catch block that calls it.
    PyErr_SetObject(PyExc_ValueError, text_of(message_of(error)).ptr());
    throw py::error_already_set();
}

quelda::textgrid read_grid(const py::object& path) {
    const std::string name = path_bytes(path, "quelda.TextGrid.read");
    try {
        return quelda::read_textgrid(name);
    } catch (const quelda::fatal_error& error) {
        raise_value_error(error);
    }
}

// (xmin, xmax, [(name, is_point, xmin, xmax, [(start_s, end_s, label), ...]), ...]).
py::tuple textgrid_tuple(const py::object& path) {
    const quelda::textgrid grid = read_grid(path);
    py::list tiers;
    for (const quelda::textgrid_tier& tier : grid.tiers) {
        py::list items;
        for (const quelda::textgrid_item& item : tier.items) {
            // The label is UTF-8 and becomes a Python str. A point appears with its time twice, as
            // start and as end, so all items have the same shape.
            items.append(py::make_tuple(item.start_s, item.end_s, item.label));
        }
        tiers.append(py::make_tuple(tier.name, tier.points, tier.xmin, tier.xmax, items));
    }
    return py::make_tuple(grid.xmin, grid.xmax, tiers);
}

// The grid a TextGrid object holds, (path, xmin, xmax, [(name, is_point, xmin, xmax,
// [(start_s, end_s, label), ...]), ...]), held to the rules the reader holds a file to: the
// intervals of a tier each end after they start and do not overlap, its points come in time
// order, every time finite. A fault raises ValueError naming the item and its tier.
quelda::textgrid grid_of(const py::tuple& held, std::string& name) {
    quelda::textgrid grid;
    try {
        // Stored before the other entries are read, and handed back through the reference
        // parameter, because the messages here and the choice of tiers in interval_columns_of both
        // name the grid by it.
        name = held[0].cast<std::string>();
        grid.xmin = held[1].cast<double>();
        grid.xmax = held[2].cast<double>();
        for (const py::handle tier_tuple : held[3].cast<py::list>()) {
            const auto t = tier_tuple.cast<py::tuple>();
            quelda::textgrid_tier& tier = grid.tiers.emplace_back();
            tier.name = t[0].cast<std::string>();
            tier.points = t[1].cast<bool>();
            tier.xmin = t[2].cast<double>();
            tier.xmax = t[3].cast<double>();
            for (const py::handle item_tuple : t[4].cast<py::list>()) {
                const auto i = item_tuple.cast<py::tuple>();
                tier.items.push_back(
                    {i[0].cast<double>(), i[1].cast<double>(), i[2].cast<std::string>()});
            }
        }
    } catch (const py::cast_error&) {
        // One TypeError stands for all wrong types inside the nested tuples. The values themselves
        // are checked afterwards, in a second pass over the finished grid.
        throw py::type_error("quelda.Result.intervals: the TextGrid's tiers must each be a "
                             "Tier(name, kind, xmin, xmax, [(start_s, end_s, label), ...])");
    }
    for (std::size_t t = 0; t < grid.tiers.size(); ++t) {
        quelda::textgrid_tier& tier = grid.tiers[t];
        // Counts items and tiers from 1 in the message, so index 0 is reported as the first. It
        // throws, and the checks below can therefore rely on the earlier ones having passed.
        const auto refuse = [&](std::size_t item, const std::string& fault) {
            PyErr_SetObject(PyExc_ValueError,
                            text_of("quelda: the TextGrid of " + name + ": " +
                                    (tier.points ? "point " : "interval ") +
                                    std::to_string(item + 1) + " of tier " + std::to_string(t + 1) +
                                    " (\"" + tier.name + "\") " + fault)
                                .ptr());
            throw py::error_already_set();
        };
        for (std::size_t i = 0; i < tier.items.size(); ++i) {
            quelda::textgrid_item& item = tier.items[i];
            if (tier.points) {
                // A point has one time. Whatever end the caller gave is overwritten, so the finite
                // check and later users see the same time in both fields.
                item.end_s = item.start_s;
            }
            // Must come before the comparisons: NaN compares false with everything, and a point at
            // NaN would slip through the order test below.
            if (!std::isfinite(item.start_s) || !std::isfinite(item.end_s)) {
                refuse(i, "is not at a finite time");
            }
            if (tier.points) {
                // Only a point earlier than the one before it is refused. Two points at the same
                // time are accepted.
                if (i > 0 && item.start_s < tier.items[i - 1].start_s) {
                    refuse(i, "comes before the point ahead of it");
                }
            } else if (!(item.end_s > item.start_s)) {
                refuse(i, "does not end after it starts");
            } else if (i > 0 && item.start_s < tier.items[i - 1].end_s) {
                // Intervals may touch but not overlap: (0.0, 0.5) followed by (0.5, 0.9) passes,
                // while (0.0, 0.5) followed by (0.4, 0.9) is refused. Gaps between intervals are
                // allowed.
                refuse(i, "starts before the interval ahead of it ends");
            }
        }
    }
    return grid;
}

// The interval table of the run's frames as columns: the measures of --intervals, each
// float cell the 32-bit float that the table's text reads back to (NaN for an empty cell).
// The grid is a TextGrid object's (a tuple, as grid_of reads it), or read from a path.
py::dict interval_columns_of(const std::vector<quelda::frame_record>& frames,
                             const quelda::run_description& run, const py::object& textgrid,
                             const std::vector<std::string>& tier_names) {
    std::string name;
    const quelda::textgrid grid = py::isinstance<py::tuple>(textgrid)
                                      ? grid_of(textgrid.cast<py::tuple>(), name)
                                      : read_grid(textgrid);
    if (!py::isinstance<py::tuple>(textgrid)) {
        // grid_of sets name itself for a tuple. For a path it is still empty at this point and is
        // filled in for the messages of chosen_tiers.
        name = path_bytes(textgrid, "quelda.TextGrid.read");
    }
    // Holds pointers into grid, so grid must stay unchanged and alive until the measurer has
    // finished.
    std::vector<const quelda::textgrid_tier*> tiers;
    try {
        tiers = quelda::chosen_tiers(grid, tier_names, name);
    } catch (const quelda::fatal_error& error) {
        raise_value_error(error);
    }
    quelda::interval_measurer measurer(tiers);
    // The measurer is driven as a receiver of a live run would be: begin with the run's
    // description, then every frame in order, then finish. Its rows are read only after that.
    measurer.begin(run);
    for (const quelda::frame_record& frame : frames) {
        measurer.receive(frame);
    }
    measurer.finish();
    std::vector<const quelda::interval_measurer::row*> rows;
    for (const auto& row : measurer.rows()) {
        // Rows not marked done are left out. All columns are built from the rows gathered here, so
        // they have the same length and entry i belongs to the same interval in each.
        if (row.done) {
            rows.push_back(&row);
        }
    }
    const std::size_t n = rows.size();
    py::dict out;
    for (const quelda::interval_column& c : quelda::interval_column_list()) {
        const auto cell = [&c, &rows](std::size_t i) { return c.cell(*rows[i], c.entry); };
        py::object values;
        switch (c.type) {
        case quelda::interval_column_type::text: {
            py::list texts;
            for (std::size_t i = 0; i < n; ++i) {
                // Copied into a string of its own before it becomes a Python str, so nothing in
                // the list refers back to the cell.
                texts.append(std::string(cell(i).text));
            }
            values = texts;
            break;
        }
        case quelda::interval_column_type::count:
            values = filled<std::int64_t>(n, [&cell](std::size_t i) { return cell(i).count; });
            break;
        case quelda::interval_column_type::seconds:
            values = filled<double>(n, [&cell](std::size_t i) { return cell(i).value; });
            break;
        case quelda::interval_column_type::real:
            // The 32-bit float that the table's text reads back to; NaN for an empty cell.
            values = filled<float>(n, [&cell](std::size_t i) {
                // The cell is narrowed first and tested afterwards, so a NaN or a value that is
                // infinite as a 32-bit float becomes NaN and no infinity reaches the caller.
                const auto f = static_cast<float>(cell(i).value);
                return std::isfinite(f) ? f : std::numeric_limits<float>::quiet_NaN();
            });
            break;
        }
        out[py::str(c.name)] = values;
    }
    return out;
}

// f0, F1..F4, B1..B4 and amplitude_db at each time, read as the interval table reads them.
py::dict values_at(const std::vector<quelda::frame_record>& frames,
                   const quelda::run_description& run, const py::array_t<double>& times) {
    const quelda::table_layout layout = quelda::table_layout_of(run);
    // The distance between two frames in seconds: 100 samples at 10000 Hz give 0.01 s. L is
    // converted to double first, which keeps the division from being cut to an integer.
    const double dx = static_cast<double>(layout.L) / layout.fs;
    std::vector<quelda::frame_values> values;
    values.reserve(frames.size());
    for (const quelda::frame_record& frame : frames) {
        // The values of each frame are worked out once, before the loop over the times, so that
        // asking for many times does not repeat this work.
        values.push_back(quelda::values_of(frame, layout));
    }
    // Throws when times is not one-dimensional. Afterwards its elements are read without bounds
    // checks, which the loops keep valid by staying below n.
    const auto t = times.unchecked<1>();
    const auto n = static_cast<std::size_t>(t.shape(0));
    const auto time = [&t](std::size_t i) { return t(static_cast<py::ssize_t>(i)); };
    std::vector<py::array_t<double>> columns;
    for (int k = 0; k < quelda::frame_values::count; ++k) {
        columns.push_back(column<double>(n));
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Qualified with quelda:: because this function has the same name. Each of the returned
        // values goes to the column of its index, so their order has to match frame_value_names.
        const auto at = quelda::values_at(values, time(i), dx);
        for (std::size_t k = 0; k < at.size(); ++k) {
            columns[k].mutable_data()[i] = at[k];
        }
    }
    py::dict out;
    out["time_s"] = filled<double>(n, time);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        out[py::str(quelda::frame_value_names[k])] = columns[k];
    }
    return out;
}

PYBIND11_MODULE(_quelda, m) {
    // As the program does at its start: the resampler's engine must not depend on the
    // processor. Done at import, before the module starts any analysis.
    quelda::pin_scalar_resampler_engine();
    // pybind11 finds numpy's C interface once, behind a static guard, importing numpy with the
    // interpreter's lock held: done here, while importing, and not by the first of several
    // threads that make arrays at once, which would wait on each other for ever.
    py::array_t<double> numpy_found(0);
    m.doc() = "quelda: frame-by-frame speech analysis (amplitude, pitch, formants by LPC) with the "
              "program's own code, its numbers bit for bit.";

    // The exception types are made before the functions that raise them are registered, so no call
    // from Python can meet an empty type.
    errors().condition_error =
        new_error(m, "ConditionError", PyExc_ValueError,
                  "A condition the condition file's rules refuse. str() is the program's message "
                  "(\"** Illegal file data #4 **\"); .number is the value's number, 1 to 9 in the "
                  "order of the file, or None when the fault is not one value (the file cannot be "
                  "opened, or holds fewer than five values). .explanation says what the program "
                  "adds on standard error: the line, the value read and its range (\"quelda.cfg "
                  "line 3: Max. Pitch = 600 is out of range (above Min. Pitch, at most 500 Hz)\"), "
                  "or why the file cannot be used.");
    errors().condition_warning = new_error(
        m, "ConditionWarning", PyExc_UserWarning,
        "What Conditions.read() notes of a condition file that it reads as it is but a user would "
        "not expect: a decimal comma (\"25,6\" is read as 25), a label of another value's "
        "position, a line longer than a chunk, a line beginning with \"#\". Given with "
        "warnings.warn, one warning a note, in the words the program writes on standard error.");
    m.attr("__version__") = QUELDA_VERSION;
    errors().analysis_error = new_error(
        m, "AnalysisError", PyExc_RuntimeError,
        "The run ended with the program's error message (str()), such as "
        "\"** Error!  ww[i] <= 0.0 **\" or \"** Error to open speech.wav **\". .partial is the "
        "Result of the frames analysed before it (no frames when the samples could not be "
        "read); .status the program's exit status; .explanation what the program adds on "
        "standard error (the frame and its time of \"** Error!  vvv <= 0.0 **\"), or None.");

    py::class_<conditions>(
        m, "Conditions", R"doc(The nine analysis conditions, checked by the condition file's rules.

Conditions(sample_freq, min_pitch, max_pitch, frame_ms, window_ms,
           pixels_per_frame=2, voiced_threshold=0.8, amplitude_threshold=0,
           lpc_order=10)
Conditions()  the conditions of the sample condition file that comes with
              quelda, samples/quelda.cfg: 10000 Hz, pitch 80 to 400 Hz, frames
              of 10 ms, windows of 25.6 ms, 2 pixels a frame, voiced threshold
              0.8, amplitude threshold 100, LPC order 10

The numbers are written as the text of a condition file (integers as their
digits, reals in the shortest form that reads back to the same float) and read
by the program's own reader, so they give exactly the values the same numbers
in a condition file give: frame_ms and window_ms become frame_length and
window_length in samples, fs * t / 1000 rounded with halves upward, t as a
32-bit float. A value out of its range raises ConditionError with its number.
The stored values are read-only attributes: a Conditions does not change, so
it is hashable, equal Conditions having equal hashes, and can be pickled.)doc")
        .def(py::init([] { return sample_conditions(); }))
        .def(py::init([](const py::object& sample_freq, const py::object& min_pitch,
                         const py::object& max_pitch, const py::object& frame_ms,
                         const py::object& window_ms, const py::object& pixels_per_frame,
                         const py::object& voiced_threshold, const py::object& amplitude_threshold,
                         const py::object& lpc_order) {
                 return make_conditions(sample_freq, min_pitch, max_pitch, frame_ms, window_ms,
                                        pixels_per_frame, voiced_threshold, amplitude_threshold,
                                        lpc_order);
             }),
             py::arg("sample_freq"), py::arg("min_pitch"), py::arg("max_pitch"),
             py::arg("frame_ms"), py::arg("window_ms"), py::arg("pixels_per_frame") = 2,
             py::arg("voiced_threshold") = 0.8, py::arg("amplitude_threshold") = 0,
             py::arg("lpc_order") = 10)
        .def_static(
            "read", [](const py::object& path) { return read_conditions_file(path); },
            py::arg("path"),
            "Conditions.read(path): the conditions of a condition file, read and checked as the "
            "program reads them. Raises ConditionError with the program's message; what the reader "
            "notes of the file (a decimal comma, a label of another position, a long line) is "
            "given as a ConditionWarning.")
        .def_property_readonly(
            "sample_freq", [](const conditions& c) { return c.c.sampling_frequency; },
            "The sampling frequency of the analysis in Hz (6400 to 32000).")
        .def_property_readonly(
            "min_pitch", [](const conditions& c) { return c.c.min_pitch; },
            "The lowest pitch in Hz (80 to 500); the pitch of an unvoiced frame.")
        .def_property_readonly(
            "max_pitch", [](const conditions& c) { return c.c.max_pitch; },
            "The highest pitch in Hz (above min_pitch, up to 500).")
        .def_property_readonly(
            "frame_length", [](const conditions& c) { return c.c.frame_length; },
            "The frame length L in samples (10 to 640).")
        .def_property_readonly(
            "window_length", [](const conditions& c) { return c.c.window_length; },
            "The analysis window length N in samples (80 to 1280).")
        .def_property_readonly(
            "pixels_per_frame", [](const conditions& c) { return c.c.pixels_per_frame; },
            "The width of a frame column on the pages (1 to 10).")
        .def_property_readonly(
            "voiced_threshold",
            [](const conditions& c) { return static_cast<double>(c.c.voiced_threshold); },
            "The voiced threshold as stored, a 32-bit float (0.0 to 1.5).")
        .def_property_readonly(
            "amplitude_threshold", [](const conditions& c) { return c.c.amplitude_threshold; },
            "Frames whose amplitude is not above this are not analysed (0 or more).")
        .def_property_readonly(
            "lpc_order", [](const conditions& c) { return c.c.lpc_order; },
            "The LPC order p (0 to 14); p // 2 formants are reported.")
        .def(
            "__eq__", [](const conditions& a, const conditions& b) { return a.c == b.c; },
            py::is_operator())
        .def("__hash__", [](const conditions& c) { return py::hash(conditions_state(c)); })
        .def(py::pickle([](const conditions& c) { return conditions_state(c); },
                        [](const py::tuple& state) { return conditions_from_state(state); }))
        .def("__repr__", [](const conditions& c) {
            // printf takes its decimal mark from LC_NUMERIC, so without this scope a threshold
            // could appear as 0,8. Nine significant digits are enough to tell any two 32-bit
            // floats apart.
            const c_locale_scope c_locale;
            char text[256];
            std::snprintf(text, sizeof text,
                          "<quelda.Conditions sample_freq=%d min_pitch=%d max_pitch=%d "
                          "frame_length=%d window_length=%d pixels_per_frame=%d "
                          "voiced_threshold=%.9g amplitude_threshold=%d lpc_order=%d>",
                          c.c.sampling_frequency, c.c.min_pitch, c.c.max_pitch, c.c.frame_length,
                          c.c.window_length, c.c.pixels_per_frame,
                          static_cast<double>(c.c.voiced_threshold), c.c.amplitude_threshold,
                          c.c.lpc_order);
            return std::string(text);
        });

    py::class_<result> result_class(m, "Result",
                                    R"doc(The values of every frame column of a run, in frame order.

Arrays, one entry per frame (read-only):
  frame         int64    the report's frame number, from 1
  time_s        float64  ((frame + r) L - N / 2) / fs in whole microseconds, as
                         the table has it: the centre of the frame's analysis
                         window (r = read_ahead, 0 when L > N)
  amplitude     int32    rounded RMS of the frame read last (r frames ahead)
  amplitude_db  float32  20 log10(amplitude), 0.0 for amplitude 0
  analysed      bool     amplitude above the threshold: pitch, C_MAX, k1, formants
  voiced        bool     judged voiced (False where not analysed)
  pitch_hz      int32    the report's pitch: 0 when not analysed, min_pitch when
                         unvoiced
  f0_hz         float64  the pitch of a voiced frame, NaN otherwise
  c_max, k1     float32  C_MAX and k1 as stored
  converged     bool     the root finder converged (False where not analysed)
  formant_hz, bandwidth_hz  float32, frames x (p // 2): the first p // 2
                         frequencies and bandwidths, as the report orders them
  track_...     with tracks only (analyse(..., tracks=True)): the table's track
                         columns, float64 (track_voiced bool)
warnings: "frame n: *** NOT CONVERGED ***" for each frame whose roots did not
converge (the program prints "*** NOT CONVERGED ***" on standard output), and,
with keep_going, "*** frame n: vvv <= 0.0, not analysed ***" for each frame
left unanalysed (the program's note on standard error); the module prints
nothing. A Result pickles, to be read back by the same build of the module
(so that multiprocessing workers can return it).)doc");
    // The arrays of the table's columns of their own, under the columns' names.
    for (const quelda::table_column& column : quelda::table_column_list(true)) {
        // The list is asked for with tracks, so the class has the track properties whether or not
        // a given run followed them. The column's name is copied into each getter, as the getter
        // lives on long after this loop.
        if (column.group == quelda::column_group::own) {
            const std::string name = column.name;
            result_class.def_property_readonly(
                column.name, [name](const result& r) { return r.arrays.find(name)->second; });
        } else if (column.group == quelda::column_group::track) {
            const std::string name = column.name;
            result_class.def_property_readonly(column.name, [name](const result& r) {
                const auto found = r.arrays.find(name);
                // Raised as AttributeError, so that hasattr and getattr with a default treat a run
                // without tracks as simply not having the attribute.
                if (found == r.arrays.end()) {
                    throw py::attribute_error("quelda.Result: " + name +
                                              " is for runs with tracks: "
                                              "analyse(..., tracks=True)");
                }
                return found->second;
            });
        }
    }
    result_class.def_readonly("formant_hz", &result::formant_hz)
        .def_readonly("bandwidth_hz", &result::bandwidth_hz)
        .def_readonly("warnings", &result::warnings)
        .def_property_readonly(
            "notes",
            [](const result& r) {
                py::list notes;
                for (const std::string& line : r.record->notes()) {
                    // Converted with text_of and not by pybind11's own string conversion, which
                    // would raise UnicodeDecodeError for a note that names a file whose name is
                    // not UTF-8.
                    notes.append(text_of(line));
                }
                return notes;
            },
            "What the reader said of the samples, as the program says it on standard error: "
            "the channels mixed or taken, a resampling, a file that ended early.")
        .def_property_readonly(
            "conditions",
            [](const result& r) { return conditions{r.record->description().condition}; },
            "The conditions of the run.")
        .def_property_readonly(
            "read_ahead", [](const result& r) { return r.record->description().state.read_ahead; },
            "r = (N // L) // 2: how many frames the analysis window reaches past a frame.")
        .def_property_readonly(
            "speech_file", [](const result& r) { return text_of(r.record->speech_file_name()); },
            "The speech file's path as given (as os.fsdecode gives it), or \"(array)\".")
        .def_property_readonly(
            "table_columns",
            [](const result& r) { return quelda::table_columns(r.record->description().tracks); },
            "The names of the table's columns, in order (as --table writes them): the same for "
            "every run, with the seven formant pairs of the largest order, and with tracks the "
            "track columns after them.")
        .def_property_readonly(
            "tracks", [](const result& r) { return r.record->description().tracks; },
            "True when the run followed the tracks (analyse(..., tracks=True)).")
        .def("__len__", [](const result& r) { return r.record->frames().size(); })
        .def(py::pickle([](const result& r) { return result_state(r); },
                        [](const py::tuple& state) { return result_from_state(state); }))
        .def("_table", &result::table,
             "The table's columns as (name, values, where empty or None), for to_pandas().")
        .def(
            "report",
            [](const result& r, const std::optional<py::object>& result_file) {
                return text_of(r.record->report(
                    result_file ? path_bytes(*result_file, "quelda.Result.report") : "(none)"));
            },
            py::arg("result_file") = py::none(),
            R"doc(The text report, byte for byte as the program writes it.

The header names the speech file as given (or "(array)") and, on its
"Result File:" line, result_file: "(none)" when it is not given, so that
r.report("out.txt") is exactly the file `quelda speech cfg out.txt` writes.)doc")
        .def("pages", &result::pages,
             "Every page as the screen shows it at its prompt: a list of H x W x 3 uint8 "
             "arrays (RGB), page 1 first; the pixels of the PNG pages that --pages writes.")
        .def(
            "page_png",
            [](const result& r, long long g) {
                const auto count = static_cast<long long>(r.record->page_count());
                // The index is taken as a signed number so that -1 arrives here and gets this
                // IndexError. Negative indexes do not count from the end, and the cast to an
                // unsigned index below needs this check first.
                if (g < 0 || g >= count) {
                    throw py::index_error(
                        "quelda.Result.page_png: no page of index " + std::to_string(g) +
                        (count == 0 ? std::string(": the run has no pages")
                                    : ": the run has " + std::to_string(count) +
                                          (count == 1 ? " page (index 0)"
                                                      : " pages (index 0 to " +
                                                            std::to_string(count - 1) + ")")));
                }
                return r.png(static_cast<std::size_t>(g));
            },
            py::arg("index") = 0,
            "Page index + 1 as the bytes of its PNG file (index from 0); IndexError when the "
            "run has no such page.")
        .def("html", &result::html, py::arg("path"), py::kw_only(), py::arg("audio") = true,
             R"doc(Writes the run as the web page `quelda --html` writes, into path.

One self-contained file that opens from disk in a browser with no network:
the waveform, the spectrogram with the formants and the pitch over it, the
cursor's readout, zoom, and (with audio) playback of the samples the run read.
A run that ended with an error has a page of the frames there are and the
message. A path that is the speech file is refused; a file that cannot be
written raises OSError. In a notebook the Result shows this page inline.)doc")
        .def(
            "_repr_png_", [](const result& r) { return r.png(0); },
            "Page 1 as PNG bytes, so that a notebook shows it.")
        .def(
            "_intervals",
            [](const result& r, const py::object& path, const std::vector<std::string>& tiers) {
                return interval_columns_of(r.record->frames(), r.record->description(), path,
                                           tiers);
            },
            py::arg("textgrid"), py::arg("tiers"))
        .def(
            "_at",
            [](const result& r,
               const py::array_t<double, py::array::c_style | py::array::forcecast>& times) {
                // times has already been converted by the argument's type: forcecast turns a list
                // or an integer array into doubles, and c_style makes them contiguous.
                return values_at(r.record->frames(), r.record->description(), times);
            },
            py::arg("times"));
    m.def("_read_textgrid", &textgrid_tuple, py::arg("path"));
    m.def("_interval_columns", [] { return quelda::interval_columns(); });

    // The default pitch_range of (60, 600) must stay equal to the defaults of track_settings.
    // analyse compares the two, so if only one were changed, every plain call without tracks would
    // be refused.
    m.def("analyse", &analyse, py::arg("source"), py::arg("conditions"), py::kw_only(),
          py::arg("sample_rate") = py::none(), py::arg("channel") = py::none(),
          py::arg("jobs") = py::none(), py::arg("keep_going") = false, py::arg("tracks") = false,
          py::arg("pitch_range") = py::make_tuple(60, 600), py::arg("formant_ceiling") = py::none(),
          R"doc(Analyses speech frame by frame as the program does; returns a Result.

source: a path to a speech file of any format the program reads (raw samples,
WAV, FLAC, ...), read as the program reads it; or a 1-D numpy array of samples
with sample_rate, their rate in Hz: int16 taken as they are, float32 and
float64 converted as float files are (x32768, then halves upward and clipped
to 16 bits, once). Samples at another rate than the conditions' sample_freq
are resampled as a file's are. conditions: a Conditions. channel: the channel
of a file to analyse, from 1 (default: the mean of the channels).
jobs: the number of workers that analyse frames (default: the cores this
process may use); every number gives the same values. keep_going: a frame
whose prediction error vvv is not above zero is left unanalysed (and named in
Result.warnings) instead of ending the run with AnalysisError.
tracks: also follow f0 and F1..F4 across frames, as --tracks does: the Result
gains the arrays track_f0_hz (NaN when unvoiced), track_voiced, track_strength,
track_f1_hz..track_f4_hz and track_b1_hz..track_b4_hz (NaN where the tracks
give none), float64 as the table writes them. pitch_range: the f0 track's
(MIN, MAX) in Hz, 40 <= MIN < MAX <= 1000, whatever the conditions say.
formant_ceiling: None (chosen from the data) or 3000 to 8000 Hz.

The interpreter's lock is released while the analysis runs: several analyses
may run at once in threads. Ctrl+C interrupts the run (KeyboardInterrupt).
An error of the run raises AnalysisError with the program's message and the
Result of the frames before it as .partial.)doc");
}
