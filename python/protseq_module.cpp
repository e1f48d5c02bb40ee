// protseq: the per-record feature table and the C-terminal fragments of a
// FASTA file for Python, from the library the MotifBits and TailCut programs
// are built on. The tables are taken a batch at a time with the
// interpreter's lock released; it is taken only to make Python objects.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protseq.h"

using namespace protseq;

namespace py = pybind11;

namespace {

// Bytes back as str, any byte kept: invalid UTF-8 becomes lone surrogates,
// which os.fsencode() and .encode("utf-8", "surrogateescape") turn back.
py::str decodeBytes(std::string_view bytes) {
    // Identifiers are nearly always ASCII: copied straight into a new str.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127);
        if (!text) throw py::error_already_set();
        std::memcpy(PyUnicode_DATA(text), bytes.data(), bytes.size());
        return py::reinterpret_steal<py::str>(text);
    }
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// str, bytes or os.PathLike, as the file system sees it. A NUL would end
// the path early, so it is refused as open() refuses it.
std::string pathBytes(const py::object& path) {
    py::object encoded = py::module_::import("os").attr("fsencode")(path);
    std::string bytes = encoded.cast<std::string>();
    if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return bytes;
}

// OSError (FileNotFoundError, PermissionError, ... by errno) naming the file.
[[noreturn]] void raiseFileError(int err, const py::object& path) {
    py::object filename = py::module_::import("os").attr("fsdecode")(path);
    PyErr_SetObject(PyExc_OSError, py::make_tuple(err, std::strerror(err), filename).ptr());
    throw py::error_already_set();
}

// A read that failed part way: an I/O error with its errno, or a broken
// compressed stream, which has none.
// A broken compressed stream is named with its format and what went wrong
// ("broken gzip stream: the compressed stream ends early (truncated?)").
[[noreturn]] void raiseReadError(const seqFileReader& reader, const py::object& path) {
    const char* format = inputFormatName(reader);
    const char* failure = inputFailure(reader);
    if (!failure) raiseFileError(inputErrno(reader) != 0 ? inputErrno(reader) : EIO, path);
    std::string message = std::string("broken ") + (format ? format : "compressed") + " stream: " + failure;
    py::object filename = py::module_::import("os").attr("fsdecode")(path);
    PyErr_SetObject(PyExc_OSError, py::make_tuple(inputErrno(reader), message, filename).ptr());
    throw py::error_already_set();
}

std::string typeName(const py::handle& value) { return Py_TYPE(value.ptr())->tp_name; }

// The thread that runs Python's signal handlers (Ctrl-C's KeyboardInterrupt
// among them), found when the module is loaded.
unsigned long mainThread = 0;

// Asked by the library, with the lock released, on the thread that called
// into it: between blocks, every few milliseconds while it waits, and when
// a signal interrupts its read. The handlers run under the lock, so it is
// taken; on any other thread than the main one they would not run, so it
// is not. An exception a handler raises stays set for the call to raise.
bool signalHandlerRaised(void*) {
    if (PyThread_get_thread_ident() != mainThread) return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(state);
    return raised;
}

constexpr stopCheck onSignals{signalHandlerRaised, nullptr};

// Back under the lock after a call that asked signalHandlerRaised: what a
// handler raised meanwhile, or since.
void raiseIfSignalled() {
    if (PyErr_Occurred() || PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// protseq.ProtseqWarning, made when the module is loaded.
PyObject* protseqWarning = nullptr;

// A warning through Python's warnings module (an exception when the filters
// make it one). `stackLevel` 1: the Python line that called the function.
void warnUser(const std::string& message, int stackLevel) {
    if (PyErr_WarnEx(protseqWarning, message.c_str(), stackLevel) != 0) throw py::error_already_set();
}

// The bytes of an argument given as str (UTF-8, surrogateescape surrogates
// as their bytes) or bytes; false for any other type.
bool textBytes(const py::object& value, std::string& bytes) {
    if (PyUnicode_Check(value.ptr())) {
        py::object encoded =
            py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape"));
        if (!encoded) throw py::error_already_set();
        bytes = encoded.cast<std::string>();
        return true;
    }
    if (!PyBytes_Check(value.ptr())) return false;
    bytes = value.cast<std::string>();
    return true;
}

// The identifier rule of accession= and id_regexp=, as MotifBits' --accession
// and --id-regexp, with their words.
identifierRule idRuleArg(const py::object& accession, const py::object& idRegexp) {
    identifierRule rule;
    rule.accession = py::cast<bool>(accession);
    if (idRegexp.is_none()) return rule;
    std::string pattern;
    if (!textBytes(idRegexp, pattern))
        throw py::type_error("id_regexp must be str, bytes or None, not " + typeName(idRegexp));
    if (rule.accession) throw py::value_error("id_regexp and accession cannot be used together");
    std::string error;
    rule.pattern = compileIdPattern(pattern, error);
    if (!rule.pattern) throw py::value_error("bad value '" + pattern + "' for id_regexp: " + error);
    return rule;
}

// Counts past this are mistakes (a wrapped-around or mistyped value), not
// machines: the tables use a few dozen threads at most, and a machine that
// could run more than this is never refused its own count.
constexpr long long mostThreads = 4096;

// An int, or any integer that says so (__index__: NumPy's too), into
// `value`: false when it is outside [least, most]. Not an integer:
// TypeError, "NAME must be KIND, not TYPE".
bool integerIn(const py::object& given, const char* name, const char* kind, long long least, long long most,
               long long& value) {
    if (!PyIndex_Check(given.ptr()))
        throw py::type_error(std::string(name) + " must be " + kind + ", not " + typeName(given));
    py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(given.ptr()));
    if (!whole) throw py::error_already_set();
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow == 0 && value >= least && value <= most;
}

unsigned threadsArg(const py::object& threads) {
    if (threads.is_none()) return 0;  // all processors: the thread plan counts them
    const long long most = std::max<long long>(mostThreads, usableProcessors());
    long long value = 0;
    if (!integerIn(threads, "threads", "an int or None", 1, most, value))
        throw py::value_error("threads must be from 1 to " + std::to_string(most) + ", not " +
                              py::repr(threads).cast<std::string>());
    return static_cast<unsigned>(value);
}

py::tuple columnTuple() {
    py::list names;
    for (std::string_view name : columnNames()) names.append(py::str(std::string(name)));
    return py::tuple(names);
}

// Each byte value spread over eight bytes of 0 or 1, lowest bit first: a
// row's 43 values in six copies rather than 43 shifts.
// Made at compile time: no guard of a static to wait on.
struct spreadTable {
    std::array<std::array<std::uint8_t, 8>, 256> bytes{};
};

constexpr spreadTable makeSpreadTable() {
    spreadTable table;
    for (unsigned value = 0; value < 256; ++value)
        for (unsigned bit = 0; bit < 8; ++bit) table.bytes[value][bit] = static_cast<std::uint8_t>((value >> bit) & 1);
    return table;
}

constexpr spreadTable spread = makeSpreadTable();

// A row's 43 values, 0 or 1, at `row`.
void spreadRow(std::uint8_t* row, featureBits bits) {
    constexpr std::size_t whole = tableColumns / 8;  // copies of eight; the rest after
    for (std::size_t piece = 0; piece < whole; ++piece)
        std::memcpy(row + 8 * piece, spread.bytes[(bits >> (8 * piece)) & 0xFF].data(), 8);
    std::memcpy(row + 8 * whole, spread.bytes[(bits >> (8 * whole)) & 0xFF].data(), tableColumns - 8 * whole);
}

// The rows as a C-contiguous uint8 array, one row of 43 values per entry.
py::array_t<std::uint8_t> bitsArray(const std::vector<featureBits>& bits) {
    const std::size_t count = bits.size();
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(tableColumns)});
    std::uint8_t* cells = array.mutable_data();
    py::gil_scoped_release unlocked;
    for (std::size_t row = 0; row < count; ++row) spreadRow(cells + row * tableColumns, bits[row]);
    return array;
}

// The identifiers of batch entries [first, last) appended to `ids` as str objects.
void appendIds(py::list& ids, const tableBatch& batch, std::size_t first, std::size_t last) {
    std::size_t from = first == 0 ? 0 : batch.ends[first - 1];
    for (std::size_t i = first; i < last; ++i) {
        py::str id = decodeBytes(std::string_view(batch.text).substr(from, batch.ends[i] - from));
        if (PyList_Append(ids.ptr(), id.ptr()) != 0) throw py::error_already_set();
        from = batch.ends[i];
    }
}

// ---- Files read one after another ----------------------------------------------

// One file to read: its path as given (for errors) and as bytes; with
// `part`, only its part [from, to) (openSeqInputPart).
struct fileToRead {
    py::object path;
    std::string bytes;
    bool part = false;
    std::uint64_t from = 0, to = 0;
};

bool isPathLike(const py::handle& value) {
    return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || py::hasattr(value, "__fspath__");
}

// One path (str, bytes, os.PathLike) or a list or tuple of them, in order.
std::vector<fileToRead> pathsArg(const py::object& paths, const char* function) {
    std::vector<fileToRead> files;
    if (isPathLike(paths)) {
        files.push_back({paths, pathBytes(paths)});
        return files;
    }
    if (!PyList_Check(paths.ptr()) && !PyTuple_Check(paths.ptr()))
        throw py::type_error(std::string(function) +
                             ": path must be str, bytes, os.PathLike or a list or tuple of them, not " +
                             typeName(paths));
    for (py::handle item : paths) {
        if (!isPathLike(item))
            throw py::type_error(std::string(function) + ": path[" + std::to_string(files.size()) + "] is " +
                                 typeName(item) + ", not str, bytes or os.PathLike");
        py::object path = py::reinterpret_borrow<py::object>(item);
        files.push_back({path, pathBytes(path)});
    }
    if (files.empty())
        throw py::value_error(std::string(function) + ": no path given (an empty " + typeName(paths) + ")");
    return files;
}

// The files of a table read one after another, each as the programs read
// it alone (a record never runs on into the next file), as one table. The
// reading stops when it is dropped.
struct filesRun {
    std::vector<fileToRead> files;
    bool tails = false;  // TailCut's cutting, else the record table
    std::uint64_t fragLen = 0;
    tableSettings settings;
    tableNotes notes;  // of every file read so far
    std::size_t nextFile = 0;
    seqInput input;
    tablePullPtr pull;
    // A failure is told again on every later call: nothing after it is read.
    std::size_t failedFile = SIZE_MAX;
    int openErr = 0;  // the failure was opening the file

    filesRun() = default;
    filesRun(const filesRun&) = delete;
    filesRun& operator=(const filesRun&) = delete;
    ~filesRun() {
        // Stopped without the lock: the reading may wait on a Python
        // thread that writes into a pipe.
        py::gil_scoped_release unlocked;
        pull.reset();
        input.reset();
    }
};

[[noreturn]] void raiseFilesFailure(const filesRun& run) {
    const py::object& path = run.files[run.failedFile].path;
    if (run.openErr != 0) raiseFileError(run.openErr, path);
    raiseReadError(*run.input, path);
}

// The next file of the run opened and its table started; OSError naming it
// when it cannot be opened.
void openNextFile(filesRun& run) {
    const fileToRead& file = run.files[run.nextFile++];
    int openErr = 0;
    {
        py::gil_scoped_release unlocked;
        // A FIFO waits for its writer: Ctrl-C reaches the open too.
        run.input = file.part ? openSeqInputPart(file.bytes.c_str(), file.from, file.to, openErr)
                              : openSeqInput(file.bytes.c_str(), openErr, onSignals);
        if (run.input)
            run.pull = run.tails ? pullTailCut(*run.input, run.fragLen, run.settings)
                                 : pullRecordTable(*run.input, run.settings);
    }
    if (!run.input) {
        run.failedFile = run.nextFile - 1;
        run.openErr = openErr;
        // Ctrl-C while the open waited: KeyboardInterrupt now, the file's
        // EINTR if the run is asked for more.
        if (PyErr_Occurred()) throw py::error_already_set();
        raiseFilesFailure(run);
    }
    // Ctrl-C while the table read its first block: KeyboardInterrupt now,
    // the file's EINTR if the run is asked for more.
    raiseIfSignalled();
}

// The next batch of the run into `batch`, with the lock held and released
// for the reading: true while more may follow, false at the end of the last
// file (the batch then empty). A failure raises OSError naming its file.
bool nextFilesBatch(filesRun& run, tableBatch& batch) {
    batch.text.clear();
    batch.ends.clear();
    batch.bits.clear();
    for (;;) {
        if (run.failedFile != SIZE_MAX) raiseFilesFailure(run);
        if (!run.pull) {
            if (run.nextFile == run.files.size()) return false;
            openNextFile(run);
        }
        readErr status = readErr::more;
        {
            py::gil_scoped_release unlocked;
            status = nextBatch(*run.pull, batch);
            if (status != readErr::more) run.pull.reset();
        }
        if (status == readErr::failed) {
            run.failedFile = run.nextFile - 1;
            // Stopped by Ctrl-C: KeyboardInterrupt now, the file's EINTR if
            // the run is asked for more.
            raiseIfSignalled();
            raiseFilesFailure(run);
        }
        if (status == readErr::end) {
            py::gil_scoped_release unlocked;
            run.input.reset();
        }
        if (!batch.ends.empty() || status == readErr::more) return true;
    }
}

std::unique_ptr<filesRun> recordRun(std::vector<fileToRead> files, const py::object& threads,
                                    const py::object& accession, const py::object& idRegexp) {
    auto run = std::make_unique<filesRun>();
    run->settings = tableSettings{.threads = threadsArg(threads),
                                  .progName = "protseq",
                                  .ids = idRuleArg(accession, idRegexp),
                                  .notes = &run->notes,
                                  .stop = onSignals};
    run->files = std::move(files);
    return run;
}

py::tuple motifBitsOfFiles(std::vector<fileToRead> files, const py::object& threads, const py::object& accession,
                           const py::object& idRegexp) {
    std::unique_ptr<filesRun> run = recordRun(std::move(files), threads, accession, idRegexp);
    py::list ids;
    std::vector<featureBits> bits;
    // The table is made ahead while this thread makes the identifiers' str
    // objects of the batches already taken.
    tableBatch batch;
    while (nextFilesBatch(*run, batch)) {
        // A signal whose handler raised while the batch was made.
        raiseIfSignalled();
        appendIds(ids, batch, 0, batch.ends.size());
        bits.insert(bits.end(), batch.bits.begin(), batch.bits.end());
    }
    const bool lowerCase = run->notes.lowerCase;
    run.reset();
    if (lowerCase) warnUser(lowerCaseRowsNote, 1);
    return py::make_tuple(ids, bitsArray(bits));
}

py::tuple motifBits(const py::object& path, const py::object& threads, const py::object& accession,
                    const py::object& idRegexp) {
    return motifBitsOfFiles(pathsArg(path, "motif_bits"), threads, accession, idRegexp);
}

py::object pandasModule(const char* function) {
    try {
        return py::module_::import("pandas");
    } catch (py::error_already_set& missing) {
        if (!missing.matches(PyExc_ImportError)) throw;
        throw py::import_error(std::string("protseq.") + function +
                               " needs pandas (Debian: python3-pandas); "
                               "protseq.motif_bits gives the same table as a NumPy array without it");
    }
}

py::object tableFrame(const py::object& pandas, const py::tuple& table) {
    py::object index = pandas.attr("Index")(table[0], py::arg("name") = "prot", py::arg("dtype") = "object");
    return pandas.attr("DataFrame")(table[1], py::arg("index") = index, py::arg("columns") = columnTuple(),
                                    py::arg("copy") = false);
}

py::object motifBitsFrame(const py::object& path, const py::object& threads, const py::object& accession,
                          const py::object& idRegexp) {
    py::object pandas = pandasModule("motif_bits_frame");
    return tableFrame(pandas, motifBits(path, threads, accession, idRegexp));
}

// The record table a batch of at most `rows` rows at a time. Threads that
// share it take turns, as tailCutRun's do.
struct motifBitsBatches {
    std::unique_ptr<filesRun> run;
    std::size_t rows = 0;
    tableBatch batch;
    std::size_t next = 0;  // the next entry of `batch`
    bool over = false;
    bool warned = false;
    std::mutex turn;
};

std::size_t rowsArg(const py::object& rows) {
    // A batch's array must fit in memory: no more rows than an address space holds.
    constexpr long long mostRows = std::numeric_limits<std::ptrdiff_t>::max() / static_cast<long long>(tableColumns);
    long long value = 0;
    if (!integerIn(rows, "rows", "an int", 1, mostRows, value))
        throw py::value_error("rows must be at least 1, not " + py::repr(rows).cast<std::string>());
    return static_cast<std::size_t>(value);
}

std::shared_ptr<motifBitsBatches> motifBitsBatchesOf(const py::object& paths, const py::object& rows,
                                                     const py::object& threads, const py::object& accession,
                                                     const py::object& idRegexp) {
    auto batches = std::make_shared<motifBitsBatches>();
    batches->rows = rowsArg(rows);
    batches->run = recordRun(pathsArg(paths, "motif_bits_batches"), threads, accession, idRegexp);
    return batches;
}

py::tuple nextRowBatch(motifBitsBatches& batches) {
    std::unique_lock<std::mutex> turn(batches.turn, std::defer_lock);
    {
        py::gil_scoped_release unlocked;
        turn.lock();
    }
    py::list ids;
    std::vector<featureBits> bits;
    while (!batches.over && bits.size() < batches.rows) {
        tableBatch& batch = batches.batch;
        if (batches.next >= batch.ends.size()) {
            batches.next = 0;  // the batch is emptied first, also when reading fails
            batches.over = !nextFilesBatch(*batches.run, batch);
            raiseIfSignalled();
            continue;
        }
        const std::size_t take = std::min(batches.rows - bits.size(), batch.ends.size() - batches.next);
        appendIds(ids, batch, batches.next, batches.next + take);
        bits.insert(bits.end(), batch.bits.begin() + static_cast<std::ptrdiff_t>(batches.next),
                    batch.bits.begin() + static_cast<std::ptrdiff_t>(batches.next + take));
        batches.next += take;
    }
    if (bits.empty()) {
        if (batches.run->notes.lowerCase && !batches.warned) {
            batches.warned = true;
            warnUser(lowerCaseRowsNote, 1);
        }
        throw py::stop_iteration();
    }
    return py::make_tuple(ids, bitsArray(bits));
}

// TailCut's records as (header, fragment) pairs, taken from the cutting a
// batch at a time; reading stops when the iterator is dropped. Threads that
// share it take turns: `turn` is held from a pair asked for to the pair
// given (taken with the interpreter's lock released, so that the thread
// holding it can take that lock back).
struct tailCutRun {
    std::unique_ptr<filesRun> run;
    tableBatch batch;
    std::size_t next = 0;  // the next pair's first end in batch.ends
    bool over = false;
    bool warned = false;
    std::mutex turn;
};

py::object nextPair(tailCutRun& pairs) {
    std::unique_lock<std::mutex> turn(pairs.turn, std::defer_lock);
    {
        py::gil_scoped_release unlocked;
        turn.lock();
    }
    while (pairs.next >= pairs.batch.ends.size()) {
        pairs.next = 0;  // the batch is emptied first, also when reading fails
        if (pairs.over || !nextFilesBatch(*pairs.run, pairs.batch)) {
            pairs.over = true;
            if (pairs.run->notes.lowerCase && !pairs.warned) {
                pairs.warned = true;
                warnUser(lowerCaseFragmentsNote, 1);
            }
            throw py::stop_iteration();
        }
    }
    const std::string_view text = pairs.batch.text;
    const std::size_t start = pairs.next == 0 ? 0 : pairs.batch.ends[pairs.next - 1];
    const std::size_t headerEnd = pairs.batch.ends[pairs.next], fragEnd = pairs.batch.ends[pairs.next + 1];
    pairs.next += 2;
    return py::make_tuple(decodeBytes(text.substr(start, headerEnd - start)),
                          decodeBytes(text.substr(headerEnd, fragEnd - headerEnd)));
}

std::uint64_t fragLenArg(const py::object& n) {
    long long value = 0;
    if (!integerIn(n, "n", "an int", 0, std::numeric_limits<long long>::max(), value))
        throw py::value_error("n must be between 0 and 9223372036854775807, the range TailCut takes");
    return static_cast<std::uint64_t>(value);
}

fragmentRule fragmentRuleArg(const py::object& fill, const py::object& noFill, const py::object& trimStop);

std::shared_ptr<tailCutRun> tailCutOfFiles(std::vector<fileToRead> files, const py::object& n,
                                           const py::object& threads, const py::object& fill, const py::object& noFill,
                                           const py::object& trimStop) {
    auto pairs = std::make_shared<tailCutRun>();
    pairs->run = std::make_unique<filesRun>();
    filesRun& run = *pairs->run;
    run.tails = true;
    run.fragLen = fragLenArg(n);
    run.settings = tableSettings{.threads = threadsArg(threads),
                                 .progName = "protseq",
                                 .fragments = fragmentRuleArg(fill, noFill, trimStop),
                                 .notes = &run.notes,
                                 .stop = onSignals};
    run.files = std::move(files);
    // The first file is opened now, so that a path that cannot be opened is
    // told by the call; its first batch is not waited for.
    openNextFile(run);
    return pairs;
}

std::shared_ptr<tailCutRun> tailCutPairs(const py::object& path, const py::object& n, const py::object& threads,
                                         const py::object& fill, const py::object& noFill, const py::object& trimStop) {
    return tailCutOfFiles(pathsArg(path, "tail_cut"), n, threads, fill, noFill, trimStop);
}

// The texts of `seqs` as bytes, each kept alive by its owner while the
// lock is released: a str as its UTF-8 bytes (the surrogates of
// surrogateescape turned back into the bytes they stand for), bytes as
// they are. Mutable buffers are refused: they could change meanwhile.
struct heldTexts {
    std::vector<py::object> owners;
    std::vector<std::string_view> views;
};

// Biopython's Seq (and MutableSeq), or a SeqRecord's .seq, as its bytes (a
// copy, which nothing else can change); None for anything else. Told by the
// class's module, so that Biopython is not imported for str and bytes.
py::object biopythonBytes(py::handle item) {
    py::handle seq = item;
    py::object held;
    const auto fromBio = [](py::handle value) {
        const py::object module = py::getattr(py::type::handle_of(value), "__module__", py::none());
        return PyUnicode_Check(module.ptr()) && module.cast<std::string>().starts_with("Bio.");
    };
    if (!fromBio(item)) return py::none();
    if (!py::hasattr(item, "__bytes__")) {
        if (!py::hasattr(item, "seq")) return py::none();
        held = item.attr("seq");  // a SeqRecord
        seq = held;
        if (!fromBio(seq) || !py::hasattr(seq, "__bytes__")) return py::none();
    }
    py::object bytes = py::reinterpret_steal<py::object>(PyObject_Bytes(seq.ptr()));
    if (!bytes) throw py::error_already_set();
    return bytes;
}

heldTexts textsArg(const py::object& seqs, const char* function) {
    if (PyUnicode_Check(seqs.ptr()) || PyBytes_Check(seqs.ptr()))
        throw py::type_error(std::string(function) +
                             ": seqs must be an iterable of sequences (a list of str), not one " + typeName(seqs));
    heldTexts held;
    const Py_ssize_t hint = PyObject_LengthHint(seqs.ptr(), 0);
    if (hint < 0) throw py::error_already_set();
    held.owners.reserve(static_cast<std::size_t>(hint));
    held.views.reserve(static_cast<std::size_t>(hint));
    for (py::handle item : py::iter(seqs)) {
        py::object owner = py::reinterpret_borrow<py::object>(item);
        const char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyUnicode_Check(item.ptr())) {
            data = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
            if (!data) {
                if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
                PyErr_Clear();
                owner = py::reinterpret_steal<py::object>(
                    PyUnicode_AsEncodedString(item.ptr(), "utf-8", "surrogateescape"));
                if (!owner) throw py::error_already_set();
                data = PyBytes_AS_STRING(owner.ptr());
                size = PyBytes_GET_SIZE(owner.ptr());
            }
        } else if (PyBytes_Check(item.ptr())) {
            data = PyBytes_AS_STRING(item.ptr());
            size = PyBytes_GET_SIZE(item.ptr());
        } else if (py::object seq = biopythonBytes(item); !seq.is_none()) {
            owner = seq;
            data = PyBytes_AS_STRING(owner.ptr());
            size = PyBytes_GET_SIZE(owner.ptr());
        } else {
            throw py::type_error(std::string(function) + ": seqs[" + std::to_string(held.views.size()) + "] is " +
                                 typeName(item) + ", not str, bytes, Bio.Seq.Seq or Bio.SeqRecord.SeqRecord");
        }
        held.views.emplace_back(data, static_cast<std::size_t>(size));
        held.owners.push_back(std::move(owner));
    }
    return held;
}

py::array_t<std::uint8_t> motifBitsOf(const py::object& seqs, const py::object& threads) {
    const unsigned threadCount = threadsArg(threads);
    const heldTexts texts = textsArg(seqs, "motif_bits_of");
    std::vector<featureBits> bits(texts.views.size());
    bool lowerCase = false;
    {
        py::gil_scoped_release unlocked;
        motifBitsOfTexts(texts.views, bits.data(), threadCount, &lowerCase);
    }
    if (lowerCase) warnUser(lowerCaseRowsNote, 1);
    return bitsArray(bits);
}

// One character that is one byte, as str or bytes.
char fillArg(const py::object& fill) {
    std::string bytes;
    if (!textBytes(fill, bytes)) throw py::type_error("fill must be str or bytes, not " + typeName(fill));
    if (bytes.size() != 1 || !fillByteAllowed(bytes[0]))
        throw py::value_error("bad value " + py::repr(fill).cast<std::string>() + " for fill: " + fillByteRule +
                              " (one byte, such as \"A\")");
    return bytes[0];
}

fragmentRule fragmentRuleArg(const py::object& fill, const py::object& noFill, const py::object& trimStop) {
    fragmentRule rule;
    rule.noFill = py::cast<bool>(noFill);
    rule.trimStop = py::cast<bool>(trimStop);
    if (!fill.is_none()) {
        if (rule.noFill) throw py::value_error("fill and no_fill cannot be used together");
        rule.fill = fillArg(fill);
    }
    return rule;
}

py::list tailOf(const py::object& seqs, const py::object& n, const py::object& fill, const py::object& noFill,
                const py::object& trimStop) {
    const std::uint64_t fragLen = fragLenArg(n);
    const fragmentRule rule = fragmentRuleArg(fill, noFill, trimStop);
    const heldTexts texts = textsArg(seqs, "tail_of");
    bool lowerCase = false;
    py::list tails(texts.views.size());
    std::string frag;
    for (std::size_t i = 0; i < texts.views.size(); ++i) {
        frag.clear();
        try {
            // The residues first, looked at without the fill, then the fill.
            appendTailOf(frag, texts.views[i], fragLen, fragmentRule{.noFill = true, .trimStop = rule.trimStop});
            if (!lowerCase) lowerCase = hasLowerCase(frag);
            if (!rule.noFill && frag.size() < fragLen)
                frag.insert(0, static_cast<std::size_t>(fragLen - frag.size()), rule.fill);
        } catch (const std::length_error&) {
            // As a str of that size would fail.
            PyErr_Format(PyExc_MemoryError, "tail_of: a fragment of %llu bytes does not fit in memory",
                         static_cast<unsigned long long>(fragLen));
            throw py::error_already_set();
        }
        PyList_SET_ITEM(tails.ptr(), static_cast<Py_ssize_t>(i), decodeBytes(frag).release().ptr());
    }
    if (lowerCase) warnUser(lowerCaseFragmentsNote, 1);
    return tails;
}

// ---- Keywords ---------------------------------------------------------------------

// Python's own words for a keyword a function does not take, rather than
// the binding's list of the argument types it supports: every function
// takes any keyword (**kwargs) and refuses those left over.
void refuseKeywords(const char* function, const py::kwargs& extra) {
    for (const auto& item : extra)
        throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" +
                             py::str(item.first).cast<std::string>() + "'");
}

template <class Result, class... Args>
auto keywordsChecked(const char* function, Result (*call)(Args...)) {
    return [function, call](Args... args, const py::kwargs& extra) -> Result {
        refuseKeywords(function, extra);
        return call(std::forward<Args>(args)...);
    };
}

// ---- Parts of files, for work shared out (protseq.dask) ------------------------

// A list of (path, from, to): the part [from, to) of a plain file
// (openSeqInputPart), or with None for both the whole file.
std::vector<fileToRead> partsArg(const py::object& parts) {
    std::vector<fileToRead> files;
    for (py::handle item : py::iter(parts)) {
        const py::tuple part = py::reinterpret_borrow<py::object>(item).cast<py::tuple>();
        if (part.size() != 3) throw py::value_error("a part is (path, from, to)");
        fileToRead file{part[0], pathBytes(part[0])};
        if (!part[1].is_none() || !part[2].is_none()) {
            file.part = true;
            file.from = part[1].cast<std::uint64_t>();
            file.to = part[2].cast<std::uint64_t>();
        }
        files.push_back(std::move(file));
    }
    if (files.empty()) throw py::value_error("no part given");
    return files;
}

py::tuple motifBitsParts(const py::object& parts, const py::object& threads, const py::object& accession,
                         const py::object& idRegexp) {
    return motifBitsOfFiles(partsArg(parts), threads, accession, idRegexp);
}

std::shared_ptr<tailCutRun> tailCutParts(const py::object& parts, const py::object& n, const py::object& threads,
                                         const py::object& fill, const py::object& noFill, const py::object& trimStop) {
    return tailCutOfFiles(partsArg(parts), n, threads, fill, noFill, trimStop);
}

// The size of a plain file, which can be read in parts; None for any other
// (compressed, not a regular file); OSError when it cannot be opened.
py::object plainSize(const py::object& path) {
    const std::string bytes = pathBytes(path);
    std::uint64_t size = 0;
    int err = 0;
    bool plain = false;
    {
        py::gil_scoped_release unlocked;
        plain = plainFileSize(bytes.c_str(), size, err);
    }
    if (plain) return py::int_(size);
    if (err != 0) raiseFileError(err, path);
    return py::none();
}

}  // namespace

PYBIND11_MODULE(_protseq, module) {
    // Each docstring starts with its signature in CPython's own form
    // ("NAME(ARGS)" and a "--" line), which inspect.signature and help() read.
    py::options options;
    options.disable_function_signatures();
    module.doc() =
        "The compiled part of the package protseq: feature tables and C-terminal fragments of protein "
        "FASTA files, from the code of the MotifBits and TailCut programs. Compressed files (gzip, "
        "BGZF, zstd, xz, bzip2) are read as the programs read them.";
    module.attr("__version__") = PROTSEQ_VERSION_STRING;
    // pybind11 takes NumPy's function table on first use, in a C++ static
    // whose guard a second thread would wait on holding the interpreter's
    // lock while the first imports NumPy, which needs that lock: threads
    // whose first calls meet would hang. So it is taken here, once, by the
    // import.
    static_cast<void>(py::dtype::of<std::uint8_t>());
    mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    module.attr("COLUMNS") = columnTuple();
    protseqWarning = PyErr_NewExceptionWithDoc(
        "protseq.ProtseqWarning",
        "What the programs warn of on standard error: sequence residues in lower case, which no test "
        "takes (the tests are case-sensitive). Filter it as any warning (warnings.simplefilter).",
        PyExc_UserWarning, nullptr);
    if (!protseqWarning) throw py::error_already_set();
    module.attr("ProtseqWarning") = py::reinterpret_borrow<py::object>(protseqWarning);
    module.def("motif_bits", keywordsChecked("motif_bits", &motifBits), py::arg("path"),
               py::arg("threads") = py::none(), py::kw_only(), py::arg("accession") = false,
               py::arg("id_regexp") = py::none(),
               "motif_bits(path, threads=None, *, accession=False, id_regexp=None)\n--\n\n"
               "The table of `MotifBits --records path...`, one entry per record (a header line and the "
               "sequence lines up to the next, joined; residues before the first header line make a "
               "record with the identifier \"\"). Returns (ids, bits).\n\n"
               "ids: the identifiers (str): by default the header line with every \">\" removed, up to "
               "its first space, decoded as UTF-8 with surrogateescape, so that every byte comes back.\n"
               "bits: a C-contiguous numpy.uint8 array of shape (len(ids), 43), 0 or 1, in the order of "
               "COLUMNS.\n\n"
               "path: str, bytes or os.PathLike, plain or compressed, or a list or tuple of them: the files "
               "are read in that order into one table, each as MotifBits reads it (a record ends with its "
               "file). threads: None (the processors "
               "this process may run on) or an integer from 1 to 4096 (int, NumPy integers). "
               "accession=True: the identifier is the accession of UniProt (sp|, tr|) and NCBI (ref|, "
               "after gi|N|) identifiers, others the usual one (MotifBits --accession). id_regexp: a "
               "regular expression (RE2 syntax, str or bytes, matched on bytes): the identifier is its "
               "first capture group where it first matches the header line without its \">\" (it sees "
               "the first MiB of the line), else the usual one (MotifBits --id-regexp).\n\n"
               "Warns (protseq.ProtseqWarning, through the warnings module) when a row of 43 zeros has "
               "residues in lower case, as MotifBits warns. Raises FileNotFoundError, PermissionError or another "
               "OSError (errno, path) when a "
               "file cannot be opened; OSError when a read fails or a compressed stream is broken; its "
               "filename is the file's, and no table is returned (as the program's run ends there); "
               "ValueError for a path with a NUL byte, a thread count out of range, a bad id_regexp "
               "(\"bad value 'RE' for id_regexp: REASON\", the words of MotifBits) or id_regexp with "
               "accession, an empty list; TypeError for a thread count that is not an integer, a path of "
               "another type, or a keyword it does not take.");
    module.def("motif_bits_frame", keywordsChecked("motif_bits_frame", &motifBitsFrame), py::arg("path"),
               py::arg("threads") = py::none(), py::kw_only(), py::arg("accession") = false,
               py::arg("id_regexp") = py::none(),
               "motif_bits_frame(path, threads=None, *, accession=False, id_regexp=None)\n--\n\n"
               "The table of motif_bits (the same arguments) as a pandas.DataFrame: index `prot` (the "
               "identifiers), columns COLUMNS, uint8. Warns and raises what motif_bits does, and "
               "ImportError without pandas.");
    module.def("motif_bits_of", keywordsChecked("motif_bits_of", &motifBitsOf), py::arg("seqs"),
               py::arg("threads") = py::none(),
               "motif_bits_of(seqs, threads=None)\n--\n\n"
               "The rows of sequences held in memory: a C-contiguous numpy.uint8 array of shape "
               "(len(seqs), 43), in the order of COLUMNS. Each row is what `MotifBits --records` gives "
               "a record whose sequence is that text on one line: CR and LF bytes at its ends removed, "
               "every other byte a residue (an inner LF or \">\" too); an empty text gives zeros.\n\n"
               "seqs: a list, tuple, NumPy array, pandas Series or other iterable of str (taken as "
               "UTF-8, surrogateescape surrogates as their bytes), bytes, or Biopython's Seq and "
               "SeqRecord (its .seq). threads: None or an integer from 1 to 4096; the rows are made with "
               "the interpreter's lock released.\n\n"
               "Warns (protseq.ProtseqWarning) when a row of 43 zeros has residues in lower case. Raises "
               "TypeError for one "
               "str or bytes given as seqs, an item of another type, or a thread count that is not an "
               "integer; ValueError for a thread count out of range.");
    module.def("tail_of", keywordsChecked("tail_of", &tailOf), py::arg("seqs"), py::arg("n"),
               py::arg("fill") = py::none(), py::kw_only(), py::arg("no_fill") = false, py::arg("trim_stop") = false,
               "tail_of(seqs, n, fill=None, *, no_fill=False, trim_stop=False)\n--\n\n"
               "For each of seqs (as motif_bits_of takes them) the fragment `TailCut FILE n` writes for "
               "a record with that sequence: CR and LF bytes at its ends removed, its last n bytes, "
               "filled on the left up to exactly n (an empty text, which TailCut drops, gives n fill "
               "bytes); decoded as UTF-8 with surrogateescape. n: an integer (int, NumPy integers).\n\n"
               "fill: the fill character (str or bytes of one byte; None: \"A\"), not \">\", CR or LF, "
               "as TailCut --fill. no_fill=True: no fill, a text shorter than n gives all its bytes "
               "(TailCut --no-fill). trim_stop=True: \"*\" bytes at the end are removed before cutting "
               "(TailCut --trim-stop).\n\n"
               "Warns (protseq.ProtseqWarning) when a fragment holds residues in lower case. Raises "
               "ValueError for n below 0 or past 9223372036854775807, a fill TailCut refuses, or fill "
               "with no_fill; TypeError for an n that is not an integer, a fill that is neither str nor "
               "bytes, or seqs as motif_bits_of; MemoryError for fragments too large to hold.");
    py::class_<tailCutRun, std::shared_ptr<tailCutRun>>(module, "TailCutIterator",
                                                        "The (header, fragment) pairs of tail_cut, read as "
                                                        "they are taken. Threads may share one: each pair "
                                                        "goes to one of them.")
        .def("__iter__", [](std::shared_ptr<tailCutRun> run) { return run; })
        .def("__next__", [](tailCutRun& run) { return nextPair(run); });
    module.def("tail_cut", keywordsChecked("tail_cut", &tailCutPairs), py::arg("path"), py::arg("n"),
               py::arg("threads") = py::none(), py::kw_only(), py::arg("fill") = py::none(), py::arg("no_fill") = false,
               py::arg("trim_stop") = false,
               "tail_cut(path, n, threads=None, *, fill=None, no_fill=False, trim_stop=False)\n--\n\n"
               "An iterator of (header, fragment) pairs, one per record that `TailCut -n n path...` writes "
               "(a record without residues writes none): the header line as read, without its line "
               "end (\"\" for residues before the first header line), and the last n residues of the "
               "record's joined lines, filled on the left up to exactly n; both decoded as UTF-8 with "
               "surrogateescape. path: as motif_bits takes it, one file or a list or tuple of them, cut in "
               "that order. fill, no_fill and trim_stop as tail_of takes them (TailCut --fill, "
               "--no-fill, --trim-stop). The files are read as the iterator is taken (the first is opened "
               "by the call, each other one when it is reached); dropping it stops the reading. Threads "
               "may share the iterator: every pair goes to exactly one of them.\n\n"
               "Warns (protseq.ProtseqWarning) at the end when a fragment of a record that starts in the "
               "first MiB held residues in lower case, as TailCut warns. "
               "Raises what motif_bits raises (OSError naming the file, of a file that cannot be opened "
               "or read, when the pair after the last good one is asked for, and again on every later "
               "call), and ValueError for n below 0 or past 9223372036854775807 or a "
               "fill as tail_of, TypeError for an n that is not an integer.");
    py::class_<motifBitsBatches, std::shared_ptr<motifBitsBatches>>(
        module, "MotifBitsBatches",
        "The (ids, bits) batches of motif_bits_batches, read as they are taken. Threads may share one: "
        "each batch goes to one of them.")
        .def("__iter__", [](std::shared_ptr<motifBitsBatches> batches) { return batches; })
        .def("__next__", [](motifBitsBatches& batches) { return nextRowBatch(batches); });
    module.def("motif_bits_batches", keywordsChecked("motif_bits_batches", &motifBitsBatchesOf), py::arg("paths"),
               py::arg("rows") = 65536, py::arg("threads") = py::none(), py::kw_only(), py::arg("accession") = false,
               py::arg("id_regexp") = py::none(),
               "motif_bits_batches(paths, rows=65536, threads=None, *, accession=False, id_regexp=None)\n--\n\n"
               "The table of motif_bits(paths) as an iterator of (ids, bits) batches of `rows` rows (the "
               "last one fewer), in file order: their ids joined and their bits stacked are motif_bits' "
               "table. Memory holds a few batches, however large the files: the files are read as the "
               "batches are taken, and dropping the iterator stops the reading. Threads may share it: "
               "every batch goes to exactly one of them.\n\n"
               "paths, threads, accession and id_regexp as motif_bits takes them. rows: an integer of at "
               "least 1 (int, NumPy integers).\n\n"
               "Warns (protseq.ProtseqWarning) at the end when a row of 43 zeros had residues in lower "
               "case. Raises what motif_bits raises: a file that cannot be opened or read raises "
               "OSError naming it when the batch that would hold its rows is asked for (the rows "
               "gathered for that batch are dropped), and again on every later call; ValueError for rows "
               "below 1, TypeError for rows that is not an integer.");
    // For protseq.dask: parts of files, a task each.
    module.def("_motif_bits_parts", &motifBitsParts, py::arg("parts"), py::arg("threads"), py::arg("accession"),
               py::arg("id_regexp"),
               "_motif_bits_parts(parts, threads, accession, id_regexp)\n--\n\n"
               "motif_bits over parts: a list of (path, from, to), the part [from, to) of a plain file cut "
               "at header lines, or (path, None, None) for a whole file.");
    module.def("_tail_cut_parts", &tailCutParts, py::arg("parts"), py::arg("n"), py::arg("threads"), py::arg("fill"),
               py::arg("no_fill"), py::arg("trim_stop"),
               "_tail_cut_parts(parts, n, threads, fill, no_fill, trim_stop)\n--\n\n"
               "tail_cut over parts as _motif_bits_parts takes them.");
    module.def("_plain_size", &plainSize, py::arg("path"),
               "_plain_size(path)\n--\n\n"
               "The size of a plain file, which can be read in parts cut at header lines; None for a "
               "compressed file or one that is not a regular file. OSError when it cannot be opened.");
}
