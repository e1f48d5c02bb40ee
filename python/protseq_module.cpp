// protseq: the per-record feature table and the C-terminal fragments of a
// FASTA file for Python, made by the same reading, feature and record code as
// the MotifBits and TailCut programs. Files are read with the interpreter's
// lock released; it is taken only to make Python objects.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "codes/TailCut.h"

#include "features/features.h"
#include "features/records.h"
#include "seqio/options.h"
#include "seqio/progress.h"
#include "seqio/seqio.h"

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

// str, bytes or os.PathLike, as the file system sees it.
std::string pathBytes(const py::object& path) {
    py::object encoded = py::module_::import("os").attr("fsencode")(path);
    return encoded.cast<std::string>();
}

// OSError (FileNotFoundError, PermissionError, ... by errno) naming the file.
[[noreturn]] void raiseFileError(int err, const py::object& path) {
    py::object filename = py::module_::import("os").attr("fsdecode")(path);
    PyErr_SetObject(PyExc_OSError, py::make_tuple(err, std::strerror(err), filename).ptr());
    throw py::error_already_set();
}

// A read that failed part way: an I/O error with its errno, or a broken
// compressed stream, which has none.
[[noreturn]] void raiseReadError(const seqFileReader& reader, const py::object& path) {
    if (reader.readErrno != 0) raiseFileError(reader.readErrno, path);
    py::object filename = py::module_::import("os").attr("fsdecode")(path);
    PyErr_SetObject(PyExc_OSError,
                    py::make_tuple(0, "cannot read file: the input is broken", filename).ptr());
    throw py::error_already_set();
}

unsigned threadsArg(const py::object& threads) {
    if (threads.is_none()) return usableProcessors();
    const long count = threads.cast<long>();
    if (count < 1) throw py::value_error("threads must be at least 1");
    return static_cast<unsigned>(count);
}

py::tuple columnNames() {
    std::string_view row = headerRow();
    row.remove_suffix(1);                  // its LF
    row.remove_prefix(row.find(',') + 1);  // "prot"
    py::list names;
    for (std::size_t comma; (comma = row.find(',')) != std::string_view::npos; row.remove_prefix(comma + 1))
        names.append(py::str(std::string(row.substr(0, comma))));
    names.append(py::str(std::string(row)));
    return py::tuple(names);
}

// Each byte value spread over eight bytes of 0 or 1, lowest bit first: a
// row's 43 values in six copies rather than 43 shifts.
struct spreadTable {
    std::array<std::array<std::uint8_t, 8>, 256> bytes{};
    spreadTable() {
        for (unsigned value = 0; value < 256; ++value)
            for (unsigned bit = 0; bit < 8; ++bit) bytes[value][bit] = static_cast<std::uint8_t>((value >> bit) & 1);
    }
};

// A row's 43 values, 0 or 1, at `row`.
void spreadRow(std::uint8_t* row, featureBits bits) {
    static const spreadTable spread;
    constexpr int whole = featureCount / 8;  // copies of eight; the rest after
    for (int piece = 0; piece < whole; ++piece)
        std::memcpy(row + 8 * piece, spread.bytes[(bits >> (8 * piece)) & 0xFF].data(), 8);
    std::memcpy(row + 8 * whole, spread.bytes[(bits >> (8 * whole)) & 0xFF].data(), featureCount - 8 * whole);
}

// Rows of the table in the order they come, a batch at a time.
struct rowBatch {
    std::string ids;  // the identifiers, one after another
    std::vector<std::size_t> idEnds;
    std::vector<featureBits> bits;
};

constexpr std::size_t rowsPerBatch = 16384;

// The table read on a thread of its own while this one, holding the
// interpreter's lock only for that, makes the identifiers' str objects of
// the batches already read: making 43 values is cheap, making a Python
// object per record is not, and the two then overlap.
struct tableRead {
    seqFileReader reader;
    unsigned threads = 1;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<rowBatch> ready;
    bool finished = false;
    bool abandoned = false;  // the caller stopped taking batches
    readErr status = readErr::end;
};

void readTable(tableRead& read) {
    const FeatureSet featureSet = buildFeatureSet();
    rowBatch batch;
    auto handOver = [&read, &batch] {
        std::lock_guard<std::mutex> held(read.lock);
        if (!read.abandoned) read.ready.push_back(std::move(batch));
        read.changed.notify_all();
        batch = rowBatch{};
    };
    recordOutput output;
    output.sink = [&](std::string_view id, featureBits bits) {
        batch.ids.append(id);
        batch.idEnds.push_back(batch.ids.size());
        batch.bits.push_back(bits);
        if (batch.bits.size() == rowsPerBatch) handOver();
    };
    const readErr status = recordTable(featureSet, read.reader, read.threads, output);
    handOver();
    std::lock_guard<std::mutex> held(read.lock);
    read.status = status;
    read.finished = true;
    read.changed.notify_all();
}

// The identifiers of `batch` appended to `ids` as str objects.
void appendIds(py::list& ids, const rowBatch& batch) {
    std::size_t from = 0;
    for (std::size_t end : batch.idEnds) {
        py::str id = decodeBytes(std::string_view(batch.ids).substr(from, end - from));
        if (PyList_Append(ids.ptr(), id.ptr()) != 0) throw py::error_already_set();
        from = end;
    }
}

py::tuple motifBits(const py::object& path, const py::object& threads) {
    const std::string pathText = pathBytes(path);
    const unsigned threadCount = threadsArg(threads);
    tableRead read;
    bool opened;
    int openErr = 0;
    {
        py::gil_scoped_release unlocked;
        opened = openSeqFile(pathText.c_str(), read.reader);
        if (!opened) openErr = errno != 0 ? errno : EIO;
    }
    if (!opened) raiseFileError(openErr, path);
    // One thread reads the table and this one makes the str objects, within
    // the budget; with one thread this one does both, in turn.
    read.threads = threadCount > 1 ? threadCount - 1 : 1;
    read.reader.threads = readerShare(read.threads, recordWorkersAtMost);
    py::list ids;
    std::vector<featureBits> bits;
    std::thread reading;
    auto stopReading = [&] {
        {
            std::lock_guard<std::mutex> held(read.lock);
            read.abandoned = true;
            read.ready.clear();
        }
        py::gil_scoped_release unlocked;
        if (reading.joinable()) reading.join();
        closeSeqFile(read.reader);
    };
    try {
        if (threadCount > 1) {
            reading = std::thread(readTable, std::ref(read));
        } else {
            py::gil_scoped_release unlocked;
            readTable(read);
        }
        for (;;) {
            rowBatch batch;
            bool done;
            {
                py::gil_scoped_release unlocked;
                std::unique_lock<std::mutex> held(read.lock);
                read.changed.wait(held, [&] { return read.finished || !read.ready.empty(); });
                done = read.ready.empty();
                if (!done) {
                    batch = std::move(read.ready.front());
                    read.ready.pop_front();
                }
            }
            if (done) break;
            appendIds(ids, batch);
            bits.insert(bits.end(), batch.bits.begin(), batch.bits.end());
        }
    } catch (...) {
        stopReading();
        throw;
    }
    stopReading();
    if (read.status == readErr::failed) raiseReadError(read.reader, path);

    const std::size_t count = bits.size();
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(featureCount)});
    std::uint8_t* cells = array.mutable_data();
    {
        py::gil_scoped_release unlocked;
        for (std::size_t row = 0; row < count; ++row) spreadRow(cells + row * featureCount, bits[row]);
    }
    return py::make_tuple(ids, array);
}

py::object motifBitsFrame(const py::object& path, const py::object& threads) {
    py::module_ pandas;
    try {
        pandas = py::module_::import("pandas");
    } catch (py::error_already_set& missing) {
        if (!missing.matches(PyExc_ImportError)) throw;
        throw py::import_error("protseq.motif_bits_frame needs pandas (Debian: python3-pandas); "
                               "protseq.motif_bits gives the same table as a NumPy array without it");
    }
    py::tuple table = motifBits(path, threads);
    py::object index = pandas.attr("Index")(table[0], py::arg("name") = "prot", py::arg("dtype") = "object");
    return pandas.attr("DataFrame")(table[1], py::arg("index") = index, py::arg("columns") = columnNames(),
                                    py::arg("copy") = false);
}

// TailCut's output as (header, fragment) pairs, as it is made: the program's
// own cutting runs on a thread of its own and hands its output over in
// chunks, a few at a time, so memory stays that of a few chunks whatever the
// file. Its output is lines of two kinds only: header lines, which hold ">",
// and fragment lines, which never do (their bytes come from sequence lines).
struct tailCutRun {
    seqFileReader reader;
    std::uint64_t fragLen = 0;
    cutSettings settings;
    std::thread cutter;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> chunks;
    bool finished = false;  // the cutter has handed over its last chunk
    bool abandoned = false; // the iterator is gone: the rest is dropped
    readErr status = readErr::end;
    // The consumer's side, under the interpreter's lock.
    std::string pending;  // bytes not yet split into lines
    std::size_t parsedTo = 0;
    bool haveHeader = false;
    std::string header;
    py::object path;

    ~tailCutRun() {
        {
            std::lock_guard<std::mutex> held(lock);
            abandoned = true;
        }
        changed.notify_all();
        if (cutter.joinable()) {
            py::gil_scoped_release unlocked;
            cutter.join();
        }
        closeSeqFile(reader);
    }
};

constexpr std::size_t chunksAhead = 8;

void cutInBackground(tailCutRun& run) {
    outWriter out = makeOutWriter("protseq", -1);
    out.sink = [&run](std::string_view bytes) {
        std::unique_lock<std::mutex> held(run.lock);
        run.changed.wait(held, [&] { return run.abandoned || run.chunks.size() < chunksAhead; });
        if (run.abandoned) return;
        run.chunks.emplace_back(bytes);
        run.changed.notify_all();
    };
    progressLine noProgress = startProgress(false, "protseq", run.reader);
    const readErr status = cutRecords(run.reader, run.fragLen, run.settings, out, noProgress);
    flushOut(out);
    std::lock_guard<std::mutex> held(run.lock);
    run.status = status;
    run.finished = true;
    run.changed.notify_all();
}

// The text of a header line without its line end (the CR and LF bytes at
// its end).
std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

py::object nextPair(tailCutRun& run) {
    for (;;) {
        // Whole lines already here first.
        const std::size_t lf = run.pending.find('\n', run.parsedTo);
        if (lf != std::string::npos) {
            std::string_view line(run.pending.data() + run.parsedTo, lf - run.parsedTo);
            run.parsedTo = lf + 1;
            if (line.find('>') != std::string_view::npos) {
                run.header.assign(withoutLineEnd(line));
                run.haveHeader = true;
                continue;
            }
            py::tuple pair = py::make_tuple(decodeBytes(run.haveHeader ? std::string_view(run.header) : ""),
                                            decodeBytes(line));
            run.haveHeader = false;
            return pair;
        }
        run.pending.erase(0, run.parsedTo);
        run.parsedTo = 0;
        std::string chunk;
        bool ended = false;
        readErr status;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> held(run.lock);
            run.changed.wait(held, [&] { return run.finished || !run.chunks.empty(); });
            if (!run.chunks.empty()) {
                chunk = std::move(run.chunks.front());
                run.chunks.pop_front();
                run.changed.notify_all();
            } else {
                ended = true;
            }
            status = run.status;
        }
        if (ended) {
            if (status == readErr::failed) raiseReadError(run.reader, run.path);
            throw py::stop_iteration();
        }
        run.pending += chunk;
    }
}

std::uint64_t fragLenArg(const py::object& n) {
    if (!PyLong_Check(n.ptr())) throw py::type_error("n must be an int");
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || value < 0)
        throw py::value_error("n must be between 0 and 9223372036854775807, the range TailCut takes");
    return static_cast<std::uint64_t>(value);
}

std::shared_ptr<tailCutRun> tailCutPairs(const py::object& path, const py::object& n, const py::object& threads) {
    auto run = std::make_shared<tailCutRun>();
    run->fragLen = fragLenArg(n);
    run->settings.threads = threadsArg(threads);
    run->path = path;
    const std::string pathText = pathBytes(path);
    bool opened;
    int openErr = 0;
    {
        py::gil_scoped_release unlocked;
        opened = openSeqFile(pathText.c_str(), run->reader);
        if (!opened) openErr = errno != 0 ? errno : EIO;
    }
    if (!opened) raiseFileError(openErr, path);
    run->reader.threads = run->settings.threads;
    run->cutter = std::thread(cutInBackground, std::ref(*run));
    return run;
}

}  // namespace

PYBIND11_MODULE(protseq, module) {
    module.doc() =
        "Feature tables and C-terminal fragments of protein FASTA files, from the code of the "
        "MotifBits and TailCut programs. Compressed files (gzip, zstd, xz, bzip2) are read as the "
        "programs read them.";
    module.attr("COLUMNS") = columnNames();
    module.def("motif_bits", &motifBits, py::arg("path"), py::arg("threads") = py::none(),
               "(ids, bits): the table of `MotifBits --records path`: one identifier (str) and one "
               "row of 43 uint8 values (0 or 1) per record, bits a C-contiguous array of shape "
               "(len(ids), 43).");
    module.def("motif_bits_frame", &motifBitsFrame, py::arg("path"), py::arg("threads") = py::none(),
               "The table of motif_bits as a pandas DataFrame: index `prot`, columns COLUMNS.");
    py::class_<tailCutRun, std::shared_ptr<tailCutRun>>(module, "TailCutIterator")
        .def("__iter__", [](std::shared_ptr<tailCutRun> run) { return run; })
        .def("__next__", [](tailCutRun& run) { return nextPair(run); });
    module.def("tail_cut", &tailCutPairs, py::arg("path"), py::arg("n"), py::arg("threads") = py::none(),
               "An iterator of (header, fragment) pairs, one per record that `TailCut path n` writes: "
               "the header line without its line end (\"\" for residues before the first header line) "
               "and the last n residues, filled on the left with \"A\" up to n.");
}
