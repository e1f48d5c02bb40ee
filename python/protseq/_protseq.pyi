# Types of the compiled module protseq._protseq.
import os
from typing import Iterable, Iterator, Optional, Tuple, Union

import numpy
import numpy.typing

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Text = Union[str, bytes]

__version__: str
COLUMNS: Tuple[str, ...]

class TailCutIterator(Iterator[Tuple[str, str]]):
    def __iter__(self) -> TailCutIterator: ...
    def __next__(self) -> Tuple[str, str]: ...

def motif_bits(path: _Path, threads: Optional[int] = None) -> Tuple[list[str], numpy.typing.NDArray[numpy.uint8]]: ...
def motif_bits_frame(path: _Path, threads: Optional[int] = None) -> "pandas.DataFrame": ...  # type: ignore[name-defined]
def tail_cut(path: _Path, n: int, threads: Optional[int] = None) -> TailCutIterator: ...
def motif_bits_of(seqs: Iterable[_Text], threads: Optional[int] = None) -> numpy.typing.NDArray[numpy.uint8]: ...
def tail_of(seqs: Iterable[_Text], n: int, fill: _Text = "A") -> list[str]: ...
