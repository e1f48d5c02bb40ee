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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protseq.h"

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
    if (inputErrno(reader) != 0) raiseFileError(inputErrno(reader), path);
    py::object filename = py::module_::import("os").attr("fsdecode")(path);
    PyErr_SetObject(PyExc_OSError, py::make_tuple(0, "cannot read file: the input is broken", filename).ptr());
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
    constexpr std::size_t whole = tableColumns / 8;  // copies of eight; the rest after
    for (std::size_t piece = 0; piece < whole; ++piece)
        std::memcpy(row + 8 * piece, spread.bytes[(bits >> (8 * piece)) & 0xFF].data(), 8);
    std::memcpy(row + 8 * whole, spread.bytes[(bits >> (8 * whole)) & 0xFF].data(), tableColumns - 8 * whole);
}

// The identifiers of `batch` appended to `ids` as str objects.
void appendIds(py::list& ids, const tableBatch& batch) {
    std::size_t from = 0;
    for (std::size_t end : batch.ends) {
        py::str id = decodeBytes(std::string_view(batch.text).substr(from, end - from));
        if (PyList_Append(ids.ptr(), id.ptr()) != 0) throw py::error_already_set();
        from = end;
    }
}

// The file opened with the lock released; OSError when it cannot be.
seqInput openPath(const py::object& path) {
    const std::string pathText = pathBytes(path);
    seqInput input;
    int openErr = 0;
    {
        py::gil_scoped_release unlocked;
        input = openSeqInput(pathText.c_str(), openErr);
    }
    if (!input) raiseFileError(openErr, path);
    return input;
}

py::tuple motifBits(const py::object& path, const py::object& threads) {
    const unsigned threadCount = threadsArg(threads);
    seqInput input = openPath(path);
    py::list ids;
    std::vector<featureBits> bits;
    readErr status = readErr::more;
    {
        // The table is made ahead while this thread makes the identifiers'
        // str objects of the batches already taken.
        tablePullPtr pull;
        tableBatch batch;
        {
            py::gil_scoped_release unlocked;
            pull = pullRecordTable(*input, tableSettings{.threads = threadCount, .progName = "protseq"});
        }
        while (status == readErr::more) {
            {
                py::gil_scoped_release unlocked;
                status = nextBatch(*pull, batch);
            }
            appendIds(ids, batch);
            bits.insert(bits.end(), batch.bits.begin(), batch.bits.end());
        }
        py::gil_scoped_release unlocked;
        pull.reset();
    }
    if (status == readErr::failed) raiseReadError(*input, path);

    const std::size_t count = bits.size();
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(tableColumns)});
    std::uint8_t* cells = array.mutable_data();
    {
        py::gil_scoped_release unlocked;
        for (std::size_t row = 0; row < count; ++row) spreadRow(cells + row * tableColumns, bits[row]);
    }
    return py::make_tuple(ids, array);
}

py::object motifBitsFrame(const py::object& path, const py::object& threads) {
    py::module_ pandas;
    try {
        pandas = py::module_::import("pandas");
    } catch (py::error_already_set& missing) {
        if (!missing.matches(PyExc_ImportError)) throw;
        throw py::import_error(
            "protseq.motif_bits_frame needs pandas (Debian: python3-pandas); "
            "protseq.motif_bits gives the same table as a NumPy array without it");
    }
    py::tuple table = motifBits(path, threads);
    py::object index = pandas.attr("Index")(table[0], py::arg("name") = "prot", py::arg("dtype") = "object");
    return pandas.attr("DataFrame")(table[1], py::arg("index") = index, py::arg("columns") = columnNames(),
                                    py::arg("copy") = false);
}

// TailCut's records as (header, fragment) pairs, taken from the cutting a
// batch at a time; reading stops when the iterator is dropped.
struct tailCutRun {
    seqInput input;
    tablePullPtr pull;
    tableBatch batch;
    std::size_t next = 0;  // the next pair's first end in batch.ends
    readErr status = readErr::more;
    py::object path;

    ~tailCutRun() {
        py::gil_scoped_release unlocked;
        pull.reset();
    }
};

py::object nextPair(tailCutRun& run) {
    while (run.next >= run.batch.ends.size()) {
        if (run.status != readErr::more) {
            if (run.status == readErr::failed) raiseReadError(*run.input, run.path);
            throw py::stop_iteration();
        }
        py::gil_scoped_release unlocked;
        run.status = nextBatch(*run.pull, run.batch);
        run.next = 0;
    }
    const std::string_view text = run.batch.text;
    const std::size_t start = run.next == 0 ? 0 : run.batch.ends[run.next - 1];
    const std::size_t headerEnd = run.batch.ends[run.next], fragEnd = run.batch.ends[run.next + 1];
    run.next += 2;
    return py::make_tuple(decodeBytes(text.substr(start, headerEnd - start)),
                          decodeBytes(text.substr(headerEnd, fragEnd - headerEnd)));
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
    const std::uint64_t fragLen = fragLenArg(n);
    const unsigned threadCount = threadsArg(threads);
    run->path = path;
    run->input = openPath(path);
    py::gil_scoped_release unlocked;
    run->pull = pullTailCut(*run->input, fragLen, tableSettings{.threads = threadCount, .progName = "protseq"});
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
