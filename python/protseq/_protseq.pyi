# Types of the compiled module protseq._protseq.
import os
from typing import Iterable, Iterator, Optional, SupportsIndex, Tuple, Union

import Bio.Seq
import Bio.SeqRecord

import numpy
import numpy.typing
import pandas

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# One file, or several read in order into one table.
_Paths = Union[_Path, list[_Path], Tuple[_Path, ...]]
# A part of a file for protseq.dask: (path, from, to), or (path, None, None) for all of it.
_Part = Tuple[_Path, Optional[int], Optional[int]]
_Text = Union[str, bytes]

__version__: str
COLUMNS: Tuple[str, ...]

class ProtseqWarning(UserWarning): ...

class TailCutIterator(Iterator[Tuple[str, str]]):
    def __iter__(self) -> TailCutIterator: ...
    def __next__(self) -> Tuple[str, str]: ...

_Batch = Tuple[list[str], numpy.typing.NDArray[numpy.uint8]]

class MotifBitsBatches(Iterator[_Batch]):
    def __iter__(self) -> MotifBitsBatches: ...
    def __next__(self) -> _Batch: ...

# A thread count or a length: int, or any integer with __index__ (NumPy's).
_Int = SupportsIndex
# Biopython's Seq and SeqRecord (its .seq) are taken beside str and bytes.
_Seq = Union[_Text, "Bio.Seq.Seq", "Bio.SeqRecord.SeqRecord"]

def motif_bits(path: _Paths, threads: Optional[_Int] = None, *, accession: bool = False,
               id_regexp: Optional[_Text] = None) -> Tuple[list[str], numpy.typing.NDArray[numpy.uint8]]: ...
def motif_bits_frame(path: _Paths, threads: Optional[_Int] = None, *, accession: bool = False,
                     id_regexp: Optional[_Text] = None) -> pandas.DataFrame: ...
def motif_bits_batches(paths: _Paths, rows: _Int = 65536, threads: Optional[_Int] = None, *, accession: bool = False,
                       id_regexp: Optional[_Text] = None) -> MotifBitsBatches: ...
def tail_cut(path: _Paths, n: _Int, threads: Optional[_Int] = None, *, fill: Optional[_Text] = None,
             no_fill: bool = False, trim_stop: bool = False) -> TailCutIterator: ...
def motif_bits_of(seqs: Iterable[_Seq], threads: Optional[_Int] = None) -> numpy.typing.NDArray[numpy.uint8]: ...
def tail_of(seqs: Iterable[_Seq], n: _Int, fill: Optional[_Text] = None, *, no_fill: bool = False,
            trim_stop: bool = False) -> list[str]: ...
def _motif_bits_parts(parts: Iterable[_Part], threads: Optional[_Int], accession: bool,
                      id_regexp: Optional[_Text]) -> Tuple[list[str], numpy.typing.NDArray[numpy.uint8]]: ...
def _tail_cut_parts(parts: Iterable[_Part], n: _Int, threads: Optional[_Int], fill: Optional[_Text], no_fill: bool,
                    trim_stop: bool) -> TailCutIterator: ...
def _plain_size(path: _Path) -> Optional[int]: ...
