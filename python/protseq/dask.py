"""The tables of protseq as Dask collections, for a cluster (``distributed``)
or the processes of one machine; imported only when asked for
(``import protseq.dask``), as it imports Dask.

motif_bits_frame gives MotifBits' record table as a ``dask.dataframe``
(index ``prot``, the 43 columns of COLUMNS as uint8) and tail_cut TailCut's
(header, fragment) pairs as a ``dask.bag``. Computed, each equals one run
of the program over the same files in the same order.

The files are shared out into partitions, each one task: a file at least
``blocksize`` bytes long is a partition of its own when it is compressed
(a compressed stream is read from its start) and is cut into byte ranges of
about ``blocksize`` when it is plain, each range starting at a header line,
so that a record never spans two partitions (each task finds its edges from
the bytes near two offsets, as the workflow's ranges are cut); smaller
files are grouped, in order, up to ``blocksize`` bytes a partition. Every
worker must reach the files by the same paths.
"""
import errno
import glob
import os

import dask
import dask.bag
import dask.dataframe
import dask.utils

from . import COLUMNS, _protseq
from . import motif_bits as _motifBits
from . import tail_cut as _tailCut

__all__ = ["motif_bits_frame", "tail_cut"]

DEFAULT_BLOCKSIZE = "64 MiB"


def _expand(paths_or_glob):
    """The files, in order: each item a path, or a glob pattern (matches
    sorted) when it names no file and holds *, ? or [."""
    items = [paths_or_glob] if isinstance(paths_or_glob, (str, bytes, os.PathLike)) else list(paths_or_glob)
    if not items:
        raise ValueError("no path given (an empty %s)" % type(paths_or_glob).__name__)
    files = []
    for item in items:
        path = os.fspath(item)
        pattern = os.fsdecode(path)
        if not os.path.lexists(path) and any(c in pattern for c in "*?["):
            matches = sorted(glob.glob(path))
            if not matches:
                raise FileNotFoundError(errno.ENOENT, "no file matches the pattern", pattern)
            files += matches
        else:
            files.append(path)
    return files


def _blocksizeArg(blocksize):
    size = dask.utils.parse_bytes(blocksize) if isinstance(blocksize, str) else blocksize
    if not isinstance(size, int) or isinstance(size, bool) or size < 1:
        raise ValueError("blocksize must be a count of bytes of at least 1 (or such as \"64 MiB\"), not %r"
                         % (blocksize,))
    return size


def partitions(paths_or_glob, blocksize=DEFAULT_BLOCKSIZE):
    """How the files are shared out: a list of partitions, each a list of
    (path, from, to), the part [from, to) of a plain file cut at header
    lines, or (path, None, None) for a whole file. Raises OSError naming a
    file that cannot be opened."""
    size = _blocksizeArg(blocksize)
    plan, group, grouped = [], [], 0
    for path in _expand(paths_or_glob):
        plainSize = _protseq._plain_size(path)
        fileSize = plainSize if plainSize is not None else os.stat(path).st_size
        if fileSize < size:
            if group and grouped + fileSize > size:
                plan.append(group)
                group, grouped = [], 0
            group.append((path, None, None))
            grouped += fileSize
            continue
        if group:
            plan.append(group)
            group, grouped = [], 0
        if plainSize is None:
            plan.append([(path, None, None)])
            continue
        count = -(-plainSize // size)
        plan += [[(path, plainSize * i // count, plainSize * (i + 1) // count)] for i in range(count)]
    if group:
        plan.append(group)
    return plan


def _emptyFrame():
    import numpy
    import pandas
    return pandas.DataFrame(numpy.zeros((0, len(COLUMNS)), dtype=numpy.uint8),
                            index=pandas.Index([], name="prot", dtype="object"), columns=list(COLUMNS))


def _framePart(parts, threads, accession, id_regexp):
    import pandas
    ids, bits = _protseq._motif_bits_parts(parts, threads, accession, id_regexp)
    return pandas.DataFrame(bits, index=pandas.Index(ids, name="prot", dtype="object"), columns=list(COLUMNS),
                            copy=False)


def motif_bits_frame(paths_or_glob, blocksize=DEFAULT_BLOCKSIZE, threads=1, *, accession=False, id_regexp=None):
    """MotifBits' record table of the files as a dask.dataframe.DataFrame:
    index ``prot`` (the identifiers, str), the columns of COLUMNS as uint8;
    its meta is known without reading, its divisions are not. Computed, it
    is ``motif_bits_frame(files)``, the table of ``MotifBits --records
    FILE...``.

    paths_or_glob: a path or a glob pattern (its matches in sorted order),
    or a list or tuple of them, in order. blocksize: the bytes of a
    partition (an int, or a string such as "64 MiB"). threads: the threads
    each task uses (1: the workers' own parallelism; None: the processors of
    the worker's machine). accession and id_regexp as protseq.motif_bits
    takes them, checked here.

    Raises here OSError for a file that cannot be opened and what
    motif_bits raises for a bad argument; on computing, OSError naming the
    file that cannot be read or whose compressed stream is broken.
    """
    plan = partitions(paths_or_glob, blocksize)
    _motifBits(os.devnull, threads, accession=accession, id_regexp=id_regexp)  # the arguments, checked here
    return dask.dataframe.from_map(_framePart, plan, meta=_emptyFrame(), label="protseq-motif-bits",
                                   enforce_metadata=False, threads=threads, accession=accession,
                                   id_regexp=id_regexp)


def _tailPart(parts, n, threads, fill, no_fill, trim_stop):
    return list(_protseq._tail_cut_parts(parts, n, threads, fill, no_fill, trim_stop))


def tail_cut(paths_or_glob, n, blocksize=DEFAULT_BLOCKSIZE, threads=1, *, fill=None, no_fill=False,
             trim_stop=False):
    """TailCut's (header, fragment) pairs of the files as a dask.bag.Bag, in
    file order: computed, it is ``list(protseq.tail_cut(files, n))``, the
    records of ``TailCut -n N FILE...``. The files and blocksize as
    motif_bits_frame takes them; n, fill, no_fill and trim_stop as
    protseq.tail_cut, checked here; threads as motif_bits_frame."""
    plan = partitions(paths_or_glob, blocksize)
    for _ in _tailCut(os.devnull, n, threads, fill=fill, no_fill=no_fill, trim_stop=trim_stop):
        pass  # the arguments, checked here
    task = dask.delayed(_tailPart, pure=True)
    return dask.bag.from_delayed([task(parts, n, threads, fill, no_fill, trim_stop) for parts in plan])
