# Types of the compiled module protseq._protseq.
import os
from typing import Iterable, Iterator, Optional, SupportsIndex, Tuple, Union

import Bio.Seq
import Bio.SeqRecord

import numpy
import numpy.typing
import pandas

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Text = Union[str, bytes]

__version__: str
COLUMNS: Tuple[str, ...]

class ProtseqWarning(UserWarning): ...

class TailCutIterator(Iterator[Tuple[str, str]]):
    def __iter__(self) -> TailCutIterator: ...
    def __next__(self) -> Tuple[str, str]: ...

# A thread count or a length: int, or any integer with __index__ (NumPy's).
_Int = SupportsIndex
# Biopython's Seq and SeqRecord (its .seq) are taken beside str and bytes.
_Seq = Union[_Text, "Bio.Seq.Seq", "Bio.SeqRecord.SeqRecord"]

def motif_bits(path: _Path, threads: Optional[_Int] = None, *, accession: bool = False,
               id_regexp: Optional[_Text] = None) -> Tuple[list[str], numpy.typing.NDArray[numpy.uint8]]: ...
def motif_bits_frame(path: _Path, threads: Optional[_Int] = None, *, accession: bool = False,
                     id_regexp: Optional[_Text] = None) -> pandas.DataFrame: ...
def tail_cut(path: _Path, n: _Int, threads: Optional[_Int] = None, *, fill: Optional[_Text] = None,
             no_fill: bool = False, trim_stop: bool = False) -> TailCutIterator: ...
def motif_bits_of(seqs: Iterable[_Seq], threads: Optional[_Int] = None) -> numpy.typing.NDArray[numpy.uint8]: ...
def tail_of(seqs: Iterable[_Seq], n: _Int, fill: Optional[_Text] = None, *, no_fill: bool = False,
            trim_stop: bool = False) -> list[str]: ...
